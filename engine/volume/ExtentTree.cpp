// CExtentTree: insert, remove and look up extents by LCN. The search on every
// level moves right while the next node's first LCN is not above the key,
// then goes down; on the lowest level it walks the global list.
#include "engine/volume/ExtentTree.h"

CExtentTree::CExtentTree() { EnsureRoot(); }

CExtentTree::~CExtentTree() = default;

// Insert calls this again, so a root that could not be allocated earlier gets another try.
bool CExtentTree::EnsureRoot() {
  if (m_root == nullptr) m_root = m_indexPool.Allocate();
  return m_root != nullptr;
}

// Reads the head of each right neighbour, so no node with a left neighbour may be empty; RemoveAt
// unlinks emptied nodes for this reason. With first LCNs 10, 50 and 90, key 60 stops at the node
// of 50.
CTopNode* CExtentTree::MoveRight(CTopNode* node, std::uint64_t lcn) {
  while (node->right != nullptr && FirstLcn(node->right) <= lcn) node = node->right;
  return node;
}

CExtent* CExtentTree::Insert(const CExtent& extent) {
  if (!EnsureRoot()) return nullptr;
  EInsert result = EInsert::NoMemory;
  CLinkedListNode* stored = InsertAt(m_root, nullptr, extent, result);
  // Splits relink index nodes only, so the stored extent keeps its address until it is removed or
  // the tree is reset.
  return result == EInsert::Stored ? &stored->extent : nullptr;
}

// Goes down recursively and splits on the way back up. The move right on the upper level ensures
// that the node reached below is a child of `parent`, so a split raises the right count.
CLinkedListNode* CExtentTree::InsertAt(CTopNode* node, CTopNode* parent, const CExtent& extent, EInsert& result) {
  const std::uint64_t lcn = extent.Lcn();
  node = MoveRight(node, lcn);
  CLinkedListNode* stored = nullptr;
  if (node->down != nullptr) {
    stored = InsertAt(node->down, node, extent, result);
    // An LCN below all others changes the first list node, and each level above has to take over
    // the new head.
    node->head = node->down->head;
  } else {
    CLinkedListNode* last = nullptr;
    CLinkedListNode* item = node->head;
    for (; item != nullptr && item->extent.Lcn() <= lcn; item = item->next) {
      if (item->extent.Lcn() == lcn) {
        result = EInsert::Duplicate;
        return nullptr;
      }
      last = item;
    }
    stored = m_listPool.Allocate();
    if (stored == nullptr) {
      result = EInsert::NoMemory;
      return nullptr;
    }
    stored->extent = extent;
    if (node->head == nullptr) {
      node->head = stored;  // the tree was empty
    } else if (last != nullptr) {
      stored->previous = last;
      stored->next = last->next;
      if (last->next != nullptr) last->next->previous = stored;
      // `last` may be the segment's final node; the new one then still belongs to this segment, as
      // its count goes up here.
      last->next = stored;
    } else {
      CLinkedListNode* head = node->head;
      stored->previous = head->previous;
      stored->next = head;
      if (head->previous != nullptr) head->previous->next = stored;
      head->previous = stored;
      node->head = stored;
    }
    ++node->count;
    ++m_count;
    result = EInsert::Stored;
  }
  SplitIfFull(node, parent);
  return stored;
}

void CExtentTree::SplitIfFull(CTopNode* node, CTopNode* parent) {
  // A node with 51 entries keeps 25 and gives 26 to its new right sibling. One left over-full is
  // tried again when a later insert passes through it.
  if (node->count <= kMaxEntries) return;
  // Take every node the split needs before changing anything: without memory
  // the node simply stays over-full, which costs time but not correctness.
  CTopNode* sibling = m_indexPool.Allocate();
  if (sibling == nullptr) return;
  if (parent == nullptr) {
    CTopNode* root = m_indexPool.Allocate();
    if (root == nullptr) {
      m_indexPool.Free(sibling);
      return;
    }
    root->down = node;
    // Counts only the old root; the increment at the end adds the sibling and makes it 2.
    root->count = 1;
    root->head = node->head;
    m_root = root;
    parent = root;
  }
  const std::uint32_t keep = node->count / 2;
  if (node->down != nullptr) {
    CTopNode* child = node->down;
    for (std::uint32_t i = 0; i < keep; ++i) child = child->right;
    sibling->down = child;
    sibling->head = child->head;
  } else {
    // The list itself is not cut: a segment is just a head and a count, so the sibling starts at
    // the entry after the first `keep`.
    CLinkedListNode* item = node->head;
    for (std::uint32_t i = 0; i < keep; ++i) item = item->next;
    sibling->head = item;
  }
  sibling->count = node->count - keep;
  node->count = keep;
  sibling->left = node;
  sibling->right = node->right;
  if (node->right != nullptr) node->right->left = sibling;
  node->right = sibling;
  // The parent may now be over-full itself; InsertAt checks it when the recursion returns there.
  ++parent->count;
}

bool CExtentTree::Remove(const CExtent& extent) { return Remove(extent.Lcn()); }

bool CExtentTree::Remove(std::uint64_t lcn) {
  if (m_root == nullptr || m_root->head == nullptr) return false;
  return RemoveAt(m_root, nullptr, lcn);
}

bool CExtentTree::RemoveAt(CTopNode* node, CTopNode* parent, std::uint64_t lcn) {
  node = MoveRight(node, lcn);
  if (node->down != nullptr) {
    if (!RemoveAt(node->down, node, lcn)) return false;
    node->head = node->down != nullptr ? node->down->head : nullptr;
  } else {
    CLinkedListNode* item = node->head;
    while (item != nullptr && item->extent.Lcn() < lcn) item = item->next;
    if (item == nullptr || item->extent.Lcn() != lcn) return false;
    --node->count;
    // With no entries left, item->next would already belong to the next segment, so the head
    // becomes none instead.
    if (item == node->head) node->head = node->count != 0 ? item->next : nullptr;
    if (item->previous != nullptr) item->previous->next = item->next;
    if (item->next != nullptr) item->next->previous = item->previous;
    m_listPool.Free(item);
    --m_count;
  }
  if (node->count > 0) return true;

  // The node is empty: it leaves its level.
  if (parent != nullptr) {
    --parent->count;
    // Once the parent has no children left, node->right is a child of the parent's neighbour and
    // must not be taken over.
    if (parent->down == node) parent->down = parent->count != 0 ? node->right : nullptr;
  }
  if (node->left != nullptr) node->left->right = node->right;
  if (node->right != nullptr) node->right->left = node->left;
  m_indexPool.Free(node);
  // Levels are given up only when the whole tree empties; a root with a single child stays.
  if (parent == nullptr) {
    m_root = nullptr;
    EnsureRoot();
  }
  return true;
}

CLinkedListNode* CExtentTree::FindAtOrBefore(std::uint64_t cluster) const {
  const CTopNode* node = m_root;
  if (node == nullptr || node->head == nullptr) return nullptr;
  for (;;) {
    while (node->right != nullptr && FirstLcn(node->right) <= cluster) node = node->right;
    if (node->down == nullptr) break;
    node = node->down;
  }
  CLinkedListNode* last = nullptr;
  for (CLinkedListNode* item = node->head; item != nullptr && item->extent.Lcn() <= cluster; item = item->next)
    last = item;
  // None when `cluster` lies below the first LCN. The extent found need not cover it: with extents
  // at 10 and 50, cluster 49 gives the one at 10, whatever its length.
  return last;
}

CLinkedListNode* CExtentTree::First() const { return m_root != nullptr ? m_root->head : nullptr; }

// `node` must not be null. It moves on before the extent is answered, so a caller may remove that
// extent and continue the walk.
CExtent* CExtentTree::Next(CLinkedListNode*& node) {
  CExtent* extent = &node->extent;
  node = node->next;
  return extent;
}

void CExtentTree::Reset() {
  m_root = nullptr;
  m_count = 0;
  m_listPool.Reset();
  m_indexPool.Reset();
  EnsureRoot();
}
