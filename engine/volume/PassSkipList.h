// PassSkipList: the boot-time pass core's ordered set of untyped items (the
// volume's file list and extent list, the zone passes' work lists), with its
// nodes on the pass heap.
//
// A skip list: every node is on level 0, which is also linked backwards, and
// on each higher level with probability 1/2. The list grows as many levels as
// its length needs (up to 32, enough for any 32-bit count), so insertion,
// removal and lookup stay logarithmic for millions of items.
//
// An owning list frees an item on the pass heap when it is removed or cleared
// (PopFirst and PopLast hand the item back instead).
#pragma once

#include <cstdint>

#include "win/types.h"

struct PassSkipNode {
  void* item;
  PassSkipNode* previous;  // on level 0; none for the first node
  std::uint32_t levels;
  PassSkipNode* forward[1];  // `levels` entries

  PassSkipNode* Next() const { return forward[0]; }
  PassSkipNode* Previous() const { return previous; }
  void* Item() const { return item; }
};

class PassSkipList {
 public:
  static constexpr int kMaxLevels = 32;
  using Compare = int (*)(const void* a, const void* b);

  PassSkipList() = default;
  ~PassSkipList() = default;  // the pass frees its heap as a whole
  PassSkipList(const PassSkipList&) = delete;
  PassSkipList& operator=(const PassSkipList&) = delete;

  void SetUp(HANDLE heap, Compare compare, bool owns_items);

  // 1 when inserted; 0 when an equal item is present or no node could be
  // allocated (nothing is inserted either way).
  int Insert(void* item);
  // 1 when an item equal to `item` was removed (and freed in an owning list).
  int Remove(const void* item);
  void Clear();
  // Remove and return the first or last item without freeing it; none when empty.
  void* PopFirst();
  void* PopLast();

  PassSkipNode* Find(const void* item) const;
  // The node of an equal item, else of the first greater one, else none.
  PassSkipNode* LowerBound(const void* key) const;
  PassSkipNode* First() const { return m_forward[0]; }
  PassSkipNode* Last() const { return m_last; }
  std::uint32_t Count() const { return m_count; }
  bool Empty() const { return m_count == 0; }
  // Levels in use (for inspection).
  int Levels() const { return m_levels; }

 private:
  PassSkipNode* Search(const void* key, PassSkipNode** update) const;
  PassSkipNode*& NextOf(PassSkipNode* node, int level) { return node ? node->forward[level] : m_forward[level]; }
  void Unlink(PassSkipNode* node, PassSkipNode** update);
  int RandomLevel();

  HANDLE m_heap = nullptr;
  bool m_owns = false;
  std::uint32_t m_count = 0;
  PassSkipNode* m_last = nullptr;
  PassSkipNode* m_forward[kMaxLevels] = {};
  int m_levels = 0;
  Compare m_compare = nullptr;
  std::uint32_t m_random = 1;
};
