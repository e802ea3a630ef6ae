// PassSkipList: search, insertion and removal on the pass heap.
#include "engine/volume/PassSkipList.h"

#include <cstddef>

#include "win/core.h"

namespace {
// Lehmer generator: multiplier 48271, modulus 2^31 - 1. Its states are spread
// evenly over 1 .. 2^31 - 2, so the number of trailing zero bits of a state is
// k with probability about 2^-(k+1).
constexpr std::uint64_t kMultiplier = 48271;
constexpr std::uint64_t kModulus = 2147483647;
}  // namespace

void PassSkipList::SetUp(HANDLE heap, Compare compare, bool owns_items) {
  m_heap = heap;
  m_compare = compare;
  m_owns = owns_items;
  m_count = 0;
  m_last = nullptr;
  for (auto& f : m_forward) f = nullptr;
  m_levels = 0;
  const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(this));
  m_random = address % (kModulus - 1) + 1;
}

int PassSkipList::RandomLevel() {
  m_random = static_cast<std::uint32_t>(m_random * kMultiplier % kModulus);
  // One level above the highest in use is as far as a new node needs to go.
  const int cap = m_levels < kMaxLevels ? m_levels + 1 : kMaxLevels;
  int level = 1;
  for (std::uint32_t s = m_random; s > 0 && (s & 1) == 0 && level < cap; s >>= 1) ++level;
  return level;
}

PassSkipNode* PassSkipList::Search(const void* key, PassSkipNode** update) const {
  PassSkipNode* x = nullptr;  // none stands for the header
  for (int level = m_levels - 1; level >= 0; --level) {
    PassSkipNode* next = x ? x->forward[level] : m_forward[level];
    while (next != nullptr && m_compare(next->item, key) < 0) {
      x = next;
      next = x->forward[level];
    }
    if (update != nullptr) update[level] = x;
  }
  return x ? x->forward[0] : m_forward[0];
}

int PassSkipList::Insert(void* item) {
  PassSkipNode* update[kMaxLevels];
  PassSkipNode* candidate = Search(item, update);
  if (candidate != nullptr && m_compare(candidate->item, item) == 0) return 0;
  const int level = RandomLevel();
  auto* node = static_cast<PassSkipNode*>(
      HeapAlloc(m_heap, HEAP_ZERO_MEMORY, offsetof(PassSkipNode, forward) + sizeof(PassSkipNode*) * level));
  if (node == nullptr) return 0;
  for (int l = m_levels; l < level; ++l) update[l] = nullptr;
  if (level > m_levels) m_levels = level;
  node->item = item;
  node->levels = static_cast<std::uint32_t>(level);
  node->previous = update[0];
  if (candidate != nullptr)
    candidate->previous = node;
  else
    m_last = node;
  for (int l = 0; l < level; ++l) {
    PassSkipNode*& link = NextOf(update[l], l);
    node->forward[l] = link;
    link = node;
  }
  ++m_count;
  return 1;
}

void PassSkipList::Unlink(PassSkipNode* node, PassSkipNode** update) {
  for (int l = 0; l < m_levels; ++l) {
    PassSkipNode*& link = NextOf(update[l], l);
    if (link == node) link = node->forward[l];
  }
  PassSkipNode* next = node->forward[0];
  if (next != nullptr)
    next->previous = node->previous;
  else
    m_last = node->previous;
  while (m_levels > 0 && m_forward[m_levels - 1] == nullptr) --m_levels;
  HeapFree(m_heap, 0, node);
  --m_count;
}

int PassSkipList::Remove(const void* item) {
  PassSkipNode* update[kMaxLevels];
  PassSkipNode* candidate = Search(item, update);
  if (candidate == nullptr || m_compare(candidate->item, item) != 0) return 0;
  void* stored = candidate->item;
  Unlink(candidate, update);
  if (m_owns) HeapFree(m_heap, 0, stored);
  return 1;
}

void PassSkipList::Clear() {
  PassSkipNode* node = m_forward[0];
  while (node != nullptr) {
    PassSkipNode* next = node->forward[0];
    if (m_owns) HeapFree(m_heap, 0, node->item);
    HeapFree(m_heap, 0, node);
    node = next;
  }
  for (auto& f : m_forward) f = nullptr;
  m_levels = 0;
  m_count = 0;
  m_last = nullptr;
}

void* PassSkipList::PopFirst() {
  PassSkipNode* node = m_forward[0];
  if (node == nullptr) return nullptr;
  // The first node is first on each of its levels: its predecessor is the header.
  PassSkipNode* update[kMaxLevels];
  for (int l = 0; l < m_levels; ++l) update[l] = nullptr;
  void* item = node->item;
  Unlink(node, update);
  return item;
}

void* PassSkipList::PopLast() {
  PassSkipNode* node = m_last;
  if (node == nullptr) return nullptr;
  PassSkipNode* update[kMaxLevels];
  Search(node->item, update);
  void* item = node->item;
  Unlink(node, update);
  return item;
}

PassSkipNode* PassSkipList::Find(const void* item) const {
  PassSkipNode* candidate = Search(item, nullptr);
  return candidate != nullptr && m_compare(candidate->item, item) == 0 ? candidate : nullptr;
}

PassSkipNode* PassSkipList::LowerBound(const void* key) const { return Search(key, nullptr); }
