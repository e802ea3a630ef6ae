// CExtentTree: the volume model's extents in one structure ordered by LCN.
//
// All extents sit in list nodes that form one doubly linked list in ascending
// LCN order. Above the list are levels of index nodes: each lowest-level index
// node covers a segment of the list (its head and count), each higher one a run
// of index nodes of the level below (its down pointer and count); the nodes of
// one level are linked left and right. An index node that grows beyond 50
// entries splits in two, and a split of the root adds a level, so a lookup
// touches about log50(n) index nodes and then a short walk along the list.
//
// Every index node also keeps in `head` the first list node of everything
// below it, so the first LCN of a node is one pointer away at any level.
// List and index nodes come from two block pools.
#pragma once

#include <cstdint>

#include "engine/volume/Extent.h"
#include "engine/volume/FixedSizeBlockMemManager.h"

struct CLinkedListNode {
  CLinkedListNode* next = nullptr;
  CLinkedListNode* previous = nullptr;
  CExtent extent;
};

struct CTopNode {
  CTopNode* down = nullptr;         // first child index node; none on the lowest level
  CTopNode* right = nullptr;        // next node of the same level
  CTopNode* left = nullptr;         // previous node of the same level
  std::uint32_t count = 0;          // children, or list nodes of the segment on the lowest level
  CLinkedListNode* head = nullptr;  // first list node below this node
};

class CExtentTree {
 public:
  static constexpr std::uint32_t kMaxEntries = 50;

  CExtentTree();
  ~CExtentTree();
  CExtentTree(const CExtentTree&) = delete;
  CExtentTree& operator=(const CExtentTree&) = delete;

  // Stores a copy of the extent (its file links included) and answers the
  // stored extent; none when an extent with the same LCN is present or no
  // memory can be had, and the tree is then unchanged.
  CExtent* Insert(const CExtent& extent);
  // Removes the extent with the given extent's LCN; false when there is none.
  bool Remove(const CExtent& extent);
  bool Remove(std::uint64_t lcn);
  // The list node of the extent with the greatest LCN <= cluster, or none.
  CLinkedListNode* FindAtOrBefore(std::uint64_t cluster) const;
  // The list node with the smallest LCN, or none.
  CLinkedListNode* First() const;
  // The node's extent; the node moves on to its successor (none at the end).
  static CExtent* Next(CLinkedListNode*& node);
  // Frees every node and starts again empty.
  void Reset();

  std::uint64_t GetCount() const { return m_count; }
  // The top index node (for inspection; may be none only after a failed allocation).
  const CTopNode* Root() const { return m_root; }

 private:
  enum class EInsert { Stored, Duplicate, NoMemory };

  static std::uint64_t FirstLcn(const CTopNode* node) { return node->head->extent.Lcn(); }
  static CTopNode* MoveRight(CTopNode* node, std::uint64_t lcn);
  bool EnsureRoot();
  CLinkedListNode* InsertAt(CTopNode* node, CTopNode* parent, const CExtent& extent, EInsert& result);
  void SplitIfFull(CTopNode* node, CTopNode* parent);
  bool RemoveAt(CTopNode* node, CTopNode* parent, std::uint64_t lcn);

  CFixedSizeBlockMemManager<CLinkedListNode> m_listPool;
  CFixedSizeBlockMemManager<CTopNode> m_indexPool;
  CTopNode* m_root = nullptr;
  std::uint64_t m_count = 0;
};
