// PassList: node handling on the pass heap.
#include "engine/volume/PassList.h"

#include "win/core.h"

void PassList::SetUp(HANDLE heap, bool owns_items) {
  m_heap = heap;
  m_owns = owns_items;
  m_count = 0;
  m_first = m_last = nullptr;
}

PassListNode* PassList::NewNode(void* item) {
  auto* node = static_cast<PassListNode*>(HeapAlloc(m_heap, HEAP_ZERO_MEMORY, sizeof(PassListNode)));
  if (node != nullptr) node->item = item;
  return node;
}

int PassList::PushBack(void* item) {
  PassListNode* cursor = m_last;
  return InsertAfter(item, cursor);
}

int PassList::PushFront(void* item) {
  PassListNode* cursor = nullptr;
  return InsertAfter(item, cursor);
}

int PassList::InsertAfter(void* item, PassListNode*& cursor) {
  PassListNode* node = NewNode(item);
  if (node == nullptr) return 0;
  node->previous = cursor;
  node->next = cursor ? cursor->next : m_first;
  if (node->next != nullptr)
    node->next->previous = node;
  else
    m_last = node;
  if (cursor != nullptr)
    cursor->next = node;
  else
    m_first = node;
  cursor = node;
  ++m_count;
  return 1;
}

void PassList::Unlink(PassListNode* node) {
  if (node->previous != nullptr)
    node->previous->next = node->next;
  else
    m_first = node->next;
  if (node->next != nullptr)
    node->next->previous = node->previous;
  else
    m_last = node->previous;
  HeapFree(m_heap, 0, node);
  --m_count;
}

void* PassList::PopFront() {
  if (m_first == nullptr) return nullptr;
  void* item = m_first->item;
  Unlink(m_first);
  return item;
}

void* PassList::PopBack() {
  if (m_last == nullptr) return nullptr;
  void* item = m_last->item;
  Unlink(m_last);
  return item;
}

int PassList::RemoveItem(void* item) {
  for (PassListNode* node = m_first; node != nullptr; node = node->next) {
    if (node->item == item) {
      RemoveNode(node);
      return 1;
    }
  }
  return 0;
}

std::uint32_t PassList::RemoveNode(PassListNode* node) {
  void* item = node->item;
  Unlink(node);
  if (m_owns) HeapFree(m_heap, 0, item);
  return m_count;
}

void PassList::Clear(bool free_items) {
  PassListNode* node = m_first;
  while (node != nullptr) {
    PassListNode* next = node->next;
    if (free_items) HeapFree(m_heap, 0, node->item);
    HeapFree(m_heap, 0, node);
    node = next;
  }
  m_first = m_last = nullptr;
  m_count = 0;
}
