// Tests of the paged array: capacity, stable addresses, Clear/Release and the
// sort on inputs that defeat a plain quicksort.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "engine/volume/VarLenArray.h"

namespace {

// A record whose size does not divide the page size (4096 / 24 leaves 16 bytes).
struct Record {
  std::uint64_t a, b, c;
};
static_assert(4096 % sizeof(Record) != 0);

int CompareValues(const std::uint64_t* const* x, const std::uint64_t* const* y) {
  return **x < **y ? -1 : (**x > **y ? 1 : 0);
}

}  // namespace

TEST(VarLenArray, PointerCapacityFollowsPages) {
  struct Case {
    std::uint32_t expected;
    std::uint64_t capacity;
  };
  // A whole page of expected pointers still gets the one slot more that the
  // bytes-based size gives.
  for (const Case c : {Case{0, 512}, Case{1, 512}, Case{511, 512}, Case{512, 1024}, Case{513, 1024}, Case{1000, 1024},
                       Case{1024, 1536}}) {
    CVarLenArray<void*> array(4096);
    ASSERT_TRUE(array.Init(c.expected));
    EXPECT_EQ(array.GetCapacity(), c.capacity) << c.expected;
    for (std::uint64_t i = 0; i < c.capacity; ++i) ASSERT_NE(array.Add(nullptr), nullptr);
    EXPECT_EQ(array.Add(nullptr), nullptr) << "the add past the capacity must be refused";
    EXPECT_EQ(array.GetCount(), c.capacity);
  }
}

TEST(VarLenArray, RecordCapacityNeverFallsBelowTheEstimate) {
  // 170 records fit a page. A table of expected x size / page size + 1 pages
  // holds fewer records than asked for once the 16 bytes left at the end of
  // each page add up to more than a page: 100,000 and 250,000 here.
  for (std::uint32_t expected : {1u, 169u, 170u, 171u, 1000u, 12345u, 100000u, 250000u}) {
    CVarLenArray<Record> array;
    ASSERT_TRUE(array.Init(expected));
    EXPECT_GE(array.GetCapacity(), expected);
    for (std::uint32_t i = 0; i < expected; ++i) {
      Record* r = array.Add(Record{i, i + 1, i + 2});
      ASSERT_NE(r, nullptr) << "record " << i << " of " << expected << " lost";
    }
    for (std::uint32_t i = 0; i < expected; ++i) ASSERT_EQ(array.GetAt(i)->b, i + 1u);
  }
}

TEST(VarLenArray, AddressesStayValidAndClearReuses) {
  CVarLenArray<Record> array;
  ASSERT_TRUE(array.Init(5000));
  std::vector<Record*> addresses;
  for (std::uint64_t i = 0; i < 5000; ++i) addresses.push_back(array.Add(Record{i, 0, 0}));
  for (std::uint32_t i = 0; i < 5000; ++i) {
    ASSERT_EQ(array.GetAt(i), addresses[i]);
    ASSERT_EQ(addresses[i]->a, i);
  }

  array.Clear();
  EXPECT_EQ(array.GetCount(), 0u);
  array.Clear();  // an empty array stays as it is
  Record* first = array.Add(Record{7, 8, 9});
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(array.GetAt(0)->c, 9u);
  EXPECT_EQ(array.GetCount(), 1u);
}

TEST(VarLenArray, ReleaseAndInitAgain) {
  CVarLenArray<int> never_initialised;
  never_initialised.Release();
  EXPECT_EQ(never_initialised.GetCount(), 0u);
  EXPECT_EQ(never_initialised.Add(1), nullptr);

  CVarLenArray<int> array;
  ASSERT_TRUE(array.Init(10));
  ASSERT_NE(array.Add(1), nullptr);
  array.Release();
  EXPECT_EQ(array.Add(2), nullptr);
  ASSERT_TRUE(array.Init(10));
  ASSERT_NE(array.Add(3), nullptr);
  EXPECT_EQ(*array.GetAt(0), 3);
}

TEST(VarLenArrayDeathTest, IndexOutsideThePageTableStops) {
  CVarLenArray<void*> array;
  ASSERT_TRUE(array.Init(10));
  EXPECT_DEATH(array.GetAt(512), "outside the page table");
}

TEST(VarLenArray, SortsLargeInputsOfEveryShape) {
  constexpr std::uint32_t n = 1'000'000;  // a recursion this deep would overflow the stack
  std::vector<std::uint64_t> values(n);
  std::mt19937_64 random(42);
  struct Shape {
    const char* name;
    std::uint64_t (*value)(std::uint32_t i, std::mt19937_64& r);
  };
  const Shape shapes[] = {
      {"sorted", [](std::uint32_t i, std::mt19937_64&) -> std::uint64_t { return i; }},
      {"reversed", [](std::uint32_t i, std::mt19937_64&) -> std::uint64_t { return n - i; }},
      {"all equal", [](std::uint32_t, std::mt19937_64&) -> std::uint64_t { return 7; }},
      {"few values", [](std::uint32_t, std::mt19937_64& r) -> std::uint64_t { return r() % 3; }},
      {"organ pipe", [](std::uint32_t i, std::mt19937_64&) -> std::uint64_t { return i < n / 2 ? i : n - i; }},
      {"random", [](std::uint32_t, std::mt19937_64& r) -> std::uint64_t { return r(); }},
  };
  for (const Shape& shape : shapes) {
    for (std::uint32_t i = 0; i < n; ++i) values[i] = shape.value(i, random);
    CVarLenArray<const std::uint64_t*> array;
    ASSERT_TRUE(array.Init(n));
    for (std::uint32_t i = 0; i < n; ++i) ASSERT_NE(array.Add(&values[i]), nullptr);
    array.Sort(CompareValues);

    std::vector<const std::uint64_t*> seen;
    seen.reserve(n);
    for (std::uint32_t i = 0; i < n; ++i) {
      seen.push_back(*array.GetAt(i));
      if (i > 0) {
        ASSERT_LE(**array.GetAt(i - 1), **array.GetAt(i)) << shape.name << " at " << i;
      }
    }
    std::sort(seen.begin(), seen.end());
    EXPECT_TRUE(std::adjacent_find(seen.begin(), seen.end()) == seen.end()) << shape.name << ": an element was lost";
  }
}
