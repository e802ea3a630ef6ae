// PassList: the boot-time pass core's doubly linked list of untyped items
// (a file's extents, the zone list, the free runs of a search, the placement
// order of a zone pass), with its nodes on the pass heap. An owning list
// frees an item on the pass heap when it removes it; PopFront and PopBack
// never free the item.
#pragma once

#include <cstdint>

#include "win/types.h"

struct PassListNode {
  void* item;
  PassListNode* next;
  PassListNode* previous;

  void* Item() const { return item; }
  PassListNode* Next() const { return next; }
  PassListNode* Previous() const { return previous; }
};

class PassList {
 public:
  PassList() = default;
  PassList(const PassList&) = delete;
  PassList& operator=(const PassList&) = delete;

  void SetUp(HANDLE heap, bool owns_items);

  // 1 when added, 0 when no node could be allocated.
  int PushBack(void* item);
  int PushFront(void* item);
  // Inserts after `cursor` (at the front when the cursor is none) and makes
  // the new node the cursor. 1 when added, 0 when no node could be allocated.
  int InsertAfter(void* item, PassListNode*& cursor);
  // Remove the first or last node and return its item (never freed); none when empty.
  void* PopFront();
  void* PopBack();
  // 1 when a node held the item (the item is freed in an owning list), else 0.
  int RemoveItem(void* item);
  // Unlinks and frees the node (and, in an owning list, its item); the new count.
  std::uint32_t RemoveNode(PassListNode* node);
  void Clear(bool free_items);

  void* FirstItem() const { return m_first ? m_first->item : nullptr; }
  void* LastItem() const { return m_last ? m_last->item : nullptr; }
  PassListNode* First() const { return m_first; }
  PassListNode* Last() const { return m_last; }
  std::uint32_t Count() const { return m_count; }
  bool Empty() const { return m_count == 0; }

 private:
  PassListNode* NewNode(void* item);
  void Unlink(PassListNode* node);

  HANDLE m_heap = nullptr;
  bool m_owns = false;
  std::uint32_t m_count = 0;
  PassListNode* m_first = nullptr;
  PassListNode* m_last = nullptr;
};
