// Tests of the boot-time pass core's skip list and linked list, including a
// long random run of the skip list checked against std::set.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <set>
#include <vector>

#include "engine/volume/PassList.h"
#include "engine/volume/PassSkipList.h"
#include "win/core.h"

namespace {

// Drives both lists through a fixture that gives each test a heap of its own. Keys are 64-bit
// numbers, taken from that heap or, in the random run, from a vector; the lists hold them as
// untyped pointers, and the skip list orders them by the comparison handed to SetUp. The Keys
// helpers follow the forward links and copy the values out, so one comparison with a plain vector
// checks order and membership together. SetUp comes before other calls on a list, and its flag
// settles ownership: items popped or refused belong to the caller even when the list owns the
// rest.
int CompareKeys(const void* a, const void* b) {
  const auto x = *static_cast<const std::uint64_t*>(a);
  const auto y = *static_cast<const std::uint64_t*>(b);
  // Compared rather than subtracted, because a 64-bit difference does not fit an int: 2^32 - 0 cut
  // to 32 bits is 0 and would read as equal.
  return x < y ? -1 : (x > y ? 1 : 0);
}

class PassLists : public ::testing::Test {
 protected:
  void SetUp() override {
    // A maximum size of 0 makes the heap growable, so the long run is not bound by a fixed limit.
    m_heap = HeapCreate(0, 0, 0);
    ASSERT_NE(m_heap, nullptr);
  }
  // Runs after the test body has returned, so a list local to it is destroyed while its heap still
  // exists.
  void TearDown() override { HeapDestroy(m_heap); }

  std::uint64_t* NewKey(std::uint64_t value) {
    auto* key = static_cast<std::uint64_t*>(HeapAlloc(m_heap, 0, sizeof(std::uint64_t)));
    *key = value;
    return key;
  }

  static std::vector<std::uint64_t> Keys(const PassSkipList& list) {
    std::vector<std::uint64_t> out;
    for (PassSkipNode* node = list.First(); node != nullptr; node = node->Next())
      out.push_back(*static_cast<std::uint64_t*>(node->Item()));
    return out;
  }

  static std::vector<std::uint64_t> Keys(const PassList& list) {
    std::vector<std::uint64_t> out;
    for (PassListNode* node = list.First(); node != nullptr; node = node->Next())
      out.push_back(*static_cast<std::uint64_t*>(node->Item()));
    return out;
  }

  HANDLE m_heap = nullptr;
};

}  // namespace

TEST_F(PassLists, SkipListKeepsOrderAndRefusesEqualItems) {
  PassSkipList list;
  list.SetUp(m_heap, CompareKeys, true);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.PopFirst(), nullptr);
  EXPECT_EQ(list.PopLast(), nullptr);
  for (std::uint64_t v : {30, 10, 20}) ASSERT_EQ(list.Insert(NewKey(v)), 1);

  std::uint64_t* again = NewKey(20);
  EXPECT_EQ(list.Insert(again), 0);
  // The refused key never entered the list, so it is freed here.
  HeapFree(m_heap, 0, again);
  EXPECT_EQ(Keys(list), (std::vector<std::uint64_t>{10, 20, 30}));
  EXPECT_EQ(list.Count(), 3u);

  std::uint64_t key = 15;
  EXPECT_EQ(list.Find(&key), nullptr);
  // 15 falls between 10 and 20: the exact search misses and the lower bound is the next item up,
  // 20.
  EXPECT_EQ(*static_cast<std::uint64_t*>(list.LowerBound(&key)->Item()), 20u);
  key = 20;
  EXPECT_EQ(list.LowerBound(&key), list.Find(&key));
  key = 31;
  EXPECT_EQ(list.LowerBound(&key), nullptr) << "beyond the last item";

  // Pops hand the item back even from an owning list.
  auto* first = static_cast<std::uint64_t*>(list.PopFirst());
  auto* last = static_cast<std::uint64_t*>(list.PopLast());
  EXPECT_EQ(*first, 10u);
  EXPECT_EQ(*last, 30u);
  HeapFree(m_heap, 0, first);
  HeapFree(m_heap, 0, last);
  EXPECT_EQ(Keys(list), (std::vector<std::uint64_t>{20}));
  EXPECT_EQ(list.First(), list.Last());
  EXPECT_EQ(list.First()->Previous(), nullptr);

  key = 21;
  // 21 is just above the remaining 20; removal needs an equal item and must not take the
  // neighbour.
  EXPECT_EQ(list.Remove(&key), 0);
  key = 20;
  EXPECT_EQ(list.Remove(&key), 1);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.Last(), nullptr);

  for (std::uint64_t v : {5, 6, 7}) ASSERT_EQ(list.Insert(NewKey(v)), 1);
  list.Clear();
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.First(), nullptr);
  // Clear leaves the list ready for inserts without a second SetUp.
  ASSERT_EQ(list.Insert(NewKey(8)), 1);
  EXPECT_EQ(Keys(list), (std::vector<std::uint64_t>{8}));
}

TEST_F(PassLists, SkipListRandomOperationsAgreeWithSet) {
  // A million operations; the list holds some seventy thousand items, far
  // more than five levels can serve in logarithmic time.
  constexpr std::uint64_t kKeys = 100'000;
  constexpr int kOperations = 1'000'000;
  // The list stores pointers into this vector, so it must not be resized while the list is in use.
  // It also owns the items, hence the false passed to SetUp.
  std::vector<std::uint64_t> keys(kKeys);
  for (std::uint64_t i = 0; i < kKeys; ++i) keys[i] = i;
  std::mt19937_64 random(7);
  PassSkipList list;
  list.SetUp(m_heap, CompareKeys, false);
  std::set<std::uint64_t> model;

  for (int op = 0; op < kOperations; ++op) {
    std::uint64_t* key = &keys[random() % kKeys];
    // Two of the three changing cases insert, so a key ends up present about two times in three:
    // near 66,700 of 100,000.
    switch (random() % 4) {
      case 0:
      case 1:
        ASSERT_EQ(list.Insert(key) == 1, model.insert(*key).second) << "insert " << *key;
        break;
      case 2:
        ASSERT_EQ(list.Remove(key) == 1, model.erase(*key) == 1) << "remove " << *key;
        break;
      default: {
        PassSkipNode* found = list.LowerBound(key);
        auto it = model.lower_bound(*key);
        if (it == model.end()) {
          ASSERT_EQ(found, nullptr);
        } else {
          ASSERT_NE(found, nullptr);
          ASSERT_EQ(*static_cast<std::uint64_t*>(found->Item()), *it);
        }
        ASSERT_EQ(list.Find(key) != nullptr, model.count(*key) == 1);
      }
    }
  }
  ASSERT_EQ(list.Count(), model.size());
  EXPECT_GT(list.Levels(), 5) << "the list must grow levels with its length";
  EXPECT_EQ(Keys(list), std::vector<std::uint64_t>(model.begin(), model.end()));
  // The backward links agree too.
  auto it = model.rbegin();
  for (PassSkipNode* node = list.Last(); node != nullptr; node = node->Previous(), ++it)
    ASSERT_EQ(*static_cast<std::uint64_t*>(node->Item()), *it);
  // Catches a backward walk that ends before the smallest item.
  EXPECT_EQ(it, model.rend());

  while (!list.Empty()) {
    auto* item = static_cast<std::uint64_t*>(list.PopLast());
    ASSERT_EQ(*item, *model.rbegin());
    model.erase(std::prev(model.end()));
  }
  // Both sides must run out at the same pop.
  EXPECT_TRUE(model.empty());
}

TEST_F(PassLists, LinkedListInsertsPopsAndRemoves) {
  PassList list;
  list.SetUp(m_heap, true);
  // A null cursor means insertion at the front; the call then sets the cursor to the new node.
  PassListNode* cursor = nullptr;
  ASSERT_EQ(list.InsertAfter(NewKey(1), cursor), 1);
  EXPECT_EQ(list.First(), cursor);
  EXPECT_EQ(list.Last(), cursor);

  ASSERT_EQ(list.InsertAfter(NewKey(2), cursor), 1);
  EXPECT_EQ(list.Last(), cursor) << "inserting after the last node moves the last node";
  PassListNode* front = nullptr;
  ASSERT_EQ(list.InsertAfter(NewKey(0), front), 1);
  ASSERT_EQ(list.PushBack(NewKey(3)), 1);
  ASSERT_EQ(list.PushFront(NewKey(9)), 1);
  EXPECT_EQ(Keys(list), (std::vector<std::uint64_t>{9, 0, 1, 2, 3}));
  EXPECT_EQ(list.Count(), 5u);

  auto* popped = static_cast<std::uint64_t*>(list.PopFront());
  EXPECT_EQ(*popped, 9u);
  HeapFree(m_heap, 0, popped);
  popped = static_cast<std::uint64_t*>(list.PopBack());
  EXPECT_EQ(*popped, 3u);
  HeapFree(m_heap, 0, popped);

  // Equal in value to the stored 1 but at another address, so it must not match.
  std::uint64_t outsider = 1;
  EXPECT_EQ(list.RemoveItem(&outsider), 0) << "items are matched by address";
  EXPECT_EQ(list.RemoveItem(list.First()->Next()->Item()), 1);
  EXPECT_EQ(Keys(list), (std::vector<std::uint64_t>{0, 2}));
  EXPECT_EQ(list.RemoveNode(list.Last()), 1u);
  EXPECT_EQ(list.FirstItem(), list.LastItem());
  EXPECT_EQ(list.Last()->Previous(), nullptr);

  list.Clear(true);
  EXPECT_TRUE(list.Empty());
  EXPECT_EQ(list.FirstItem(), nullptr);
  EXPECT_EQ(list.PopFront(), nullptr);
}
