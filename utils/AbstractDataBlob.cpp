// The flat form of an abstract-data tree (see AbstractDataTree.h). The
// reader trusts no count or length: each one is checked against the bytes
// left before anything is read or allocated for it.
#include <cstring>

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"
#include "utils/AbstractDataTree.h"
#include "win/core.h"
#include "win/errors.h"

namespace nq2utils {

namespace {

bool HasReal(uint32_t type) { return type == kAdDouble || type == kAdDate; }

// Writes the fields in the order ReadRecord takes them back, so the two must change together. A
// type that is neither text nor real, kAdEmpty included, still gets a 64-bit integer payload.
void PutRecord(CByteWriter& out, const std::u16string& path, const std::u16string& name,
               const AbstractDataValue& value) {
  out.Text(path);
  out.Text(name);
  out.U32(value.Type);
  if (value.Type == kAdString) {
    out.Text(value.Text);
  } else if (HasReal(value.Type)) {
    out.F64(value.Real);
  } else {
    out.U64(static_cast<uint64_t>(value.Integer));
  }
}

bool ReadRecord(CByteReader& reader, std::u16string* path, std::u16string* name, AbstractDataValue* value) {
  // A failure here can leave the outputs partly filled; Deserialize then drops the whole tree.
  if (!reader.Text(path) || !reader.Text(name) || !reader.U32(&value->Type)) return false;
  if (value->Type == kAdString) return reader.Text(&value->Text);
  // Non-text payloads share one 64-bit read. An unknown type keeps its bits in Integer, so
  // PutRecord can write them out again unchanged.
  uint64_t bits = 0;
  if (!reader.U64(&bits)) return false;
  if (HasReal(value->Type)) {
    std::memcpy(&value->Real, &bits, sizeof bits);
  } else {
    value->Integer = static_cast<int64_t>(bits);
  }
  return true;
}

}  // namespace

// Lists the root first, then the other nodes in creation order. Nodes without values are skipped,
// so an empty leaf does not survive a round trip.
std::vector<uint8_t> CAbstractDataTree::Serialize() const {
  std::vector<const AbstractDataNode*> listed;
  uint32_t count = 0;
  if (!m_root.Values.empty()) listed.push_back(&m_root);
  for (const auto& node : m_nodes)
    if (!node->Values.empty()) listed.push_back(node.get());
  // The count is of values, not nodes: two on the root and three on a child give 5.
  for (const AbstractDataNode* node : listed) count += static_cast<uint32_t>(node->Values.size());

  std::vector<uint8_t> bytes;
  CByteWriter out(bytes);
  out.U32(count);
  for (const AbstractDataNode* node : listed) {
    const std::u16string path = NodePath(node);
    for (const auto& [name, value] : node->Values) PutRecord(out, path, name, value);
  }
  return bytes;
}

HRESULT CAbstractDataTree::Deserialize(const uint8_t* bytes, std::size_t size) {
  ClearTree();
  CByteReader reader(bytes, size);
  uint32_t raw_count = 0;
  // No bytes at all means an empty tree, but one to three bytes cannot hold the count and are an
  // error.
  if (!reader.U32(&raw_count)) return size == 0 ? S_OK : HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  const int32_t count = static_cast<int32_t>(raw_count);
  for (int32_t i = 0; i < count; ++i) {
    std::u16string path, name;
    AbstractDataValue value;
    AbstractDataNode* node = nullptr;
    // The node is looked up only after the record was read whole, so a truncated record creates
    // none.
    if (!ReadRecord(reader, &path, &name, &value) || !(node = FindOrCreateNode(path))) {
      ClearTree();
      return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    }
    // A later record with the same path and name replaces the earlier value.
    node->Values[name] = std::move(value);
  }
  return S_OK;
}

}  // namespace nq2utils
