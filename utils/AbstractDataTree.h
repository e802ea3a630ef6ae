// The abstract-data tree behind NQ2AbstractData: nodes addressed by
// "/"-separated paths, each holding named scalar values (ordered by the
// UTF-16 code units of their names) and its children in creation order;
// and its flat form, the blob (u32 value count, then one record per value:
// node path, value name, type and payload, all little-endian).
//
// Plain C++ without COM, so that the blob reader can be exercised on its
// own (tests and fuzzing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/types.h"

struct VARIANT;

namespace nq2utils {

// Stored type codes: the VARTYPE numbers of the stored kinds.
enum AbstractDataType : uint32_t {
  kAdEmpty = 0,
  kAdInt32 = 3,
  kAdDouble = 5,
  kAdDate = 7,
  kAdString = 8,
  kAdBool = 11,
  kAdUInt32 = 19,
  kAdInt64 = 20,
  kAdUInt64 = 21,
};

struct AbstractDataValue {
  uint32_t Type = kAdEmpty;
  int64_t Integer = 0;  // types 3, 11, 19, 20, 21 (and unknown types read from a blob)
  double Real = 0;      // types 5 and 7
  std::u16string Text;  // type 8

  static AbstractDataValue OfInteger(uint32_t type, int64_t value) {
    AbstractDataValue v;
    v.Type = type;
    v.Integer = value;
    return v;
  }
  static AbstractDataValue OfReal(uint32_t type, double value) {
    AbstractDataValue v;
    v.Type = type;
    v.Real = value;
    return v;
  }
  static AbstractDataValue OfText(std::u16string text) {
    AbstractDataValue v;
    v.Type = kAdString;
    v.Text = std::move(text);
    return v;
  }

  // VARIANT conversions (KvAbstractData.cpp). FromVariant: E_INVALIDARG for
  // a vt without a stored form. ToVariant: E_INVALIDARG for a type without a
  // VARIANT form.
  HRESULT FromVariant(const VARIANT& value);
  HRESULT ToVariant(VARIANT* value) const;
};

struct AbstractDataNode {
  AbstractDataNode* Parent = nullptr;
  std::u16string Name;
  std::map<std::u16string, AbstractDataValue> Values;  // std::u16string orders by code unit
  std::vector<AbstractDataNode*> Children;
  // Children by name, so that a wide blob does not make every look-up a walk.
  std::map<std::u16string, AbstractDataNode*> ChildByName;
};

class CAbstractDataTree {
 public:
  CAbstractDataTree();
  CAbstractDataTree(const CAbstractDataTree&) = delete;
  CAbstractDataTree& operator=(const CAbstractDataTree&) = delete;

  // The node a path names, or null (empty path, no leading "/", a missing
  // piece). Empty pieces are dropped: "/a//b/" is "/a/b".
  AbstractDataNode* FindNode(const std::u16string& path);
  // As FindNode, creating missing nodes on the way.
  AbstractDataNode* FindOrCreateNode(const std::u16string& path);
  AbstractDataNode* CreateNode(const std::u16string& name, AbstractDataNode* parent);
  void ClearTree();
  // "/" for the root, else "/a/b/" (each name followed by "/").
  static std::u16string NodePath(const AbstractDataNode* node);

  bool IsEmpty() const { return m_nodes.empty() && m_root.Values.empty(); }
  AbstractDataNode& Root() { return m_root; }

  // The blob of the whole tree.
  std::vector<uint8_t> Serialize() const;
  // Replaces the tree by the blob's content. Every count and length is
  // checked against the bytes that are there: a blob that ends inside a
  // record, or a record whose path cannot be placed, gives
  // HRESULT_FROM_WIN32(ERROR_INVALID_DATA) and leaves the tree empty.
  HRESULT Deserialize(const uint8_t* bytes, std::size_t size);

 private:
  AbstractDataNode m_root;
  std::vector<std::unique_ptr<AbstractDataNode>> m_nodes;  // every node but the root, in creation order
};

}  // namespace nq2utils
