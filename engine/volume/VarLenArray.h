// CVarLenArray: the engine's paged array for file records and file lists.
//
// Storage is a table of page pointers sized once by Init; pages of one system
// page each are allocated as elements arrive and nothing is ever reallocated,
// so an element never moves and its address stays valid for the life of the
// array. The file lists of the defragmentation passes point into the record
// store, which is why this matters.
//
// The table is sized so that the capacity is never below the expected count,
// and Add reports a full array or a failed page allocation by returning null:
// callers must look at it, a record that was not added is a lost file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "win/sysinfo.h"

// The system's memory page size, asked once per process.
inline std::uint32_t SystemPageSize() {
  static const std::uint32_t size = [] {
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return info.dwPageSize != 0 ? info.dwPageSize : 4096u;
  }();
  return size;
}

template <typename T>
class CVarLenArray {
 public:
  CVarLenArray() : m_pageSize(SystemPageSize()) {}
  explicit CVarLenArray(std::uint32_t page_size) : m_pageSize(page_size) {}
  virtual ~CVarLenArray() { Release(); }

  CVarLenArray(const CVarLenArray&) = delete;
  CVarLenArray& operator=(const CVarLenArray&) = delete;

  // Sizes the page table for at least `expected_count` elements (at least one
  // page). Called once on a fresh or released array; false when the table
  // cannot be allocated (every Add then fails).
  bool Init(std::uint32_t expected_count) {
    Release();
    m_count = 0;
    m_itemsPerPage = m_pageSize / static_cast<std::uint32_t>(sizeof(T));
    if (m_itemsPerPage == 0) return false;
    // The larger of two sizes: the bytes-based count (one slot more than the
    // expected bytes fill) that callers have always been given, and the
    // rounded-up element count, so that records whose size does not divide the
    // page never leave the array short of the expected count.
    const std::uint64_t by_bytes = static_cast<std::uint64_t>(expected_count) * sizeof(T) / m_pageSize + 1;
    const std::uint64_t by_items = (static_cast<std::uint64_t>(expected_count) + m_itemsPerPage - 1) / m_itemsPerPage;
    const std::uint64_t slots = std::max(by_bytes, by_items);
    m_pages = static_cast<unsigned char**>(std::calloc(static_cast<std::size_t>(slots), sizeof(unsigned char*)));
    if (m_pages == nullptr) return false;
    m_pageSlots = static_cast<std::uint32_t>(slots);
    return true;
  }

  // Copies the element into the next place and answers its address, or null
  // (nothing changed) when the array is full or a page cannot be allocated.
  [[nodiscard]] T* Add(const T& element) {
    if (m_pages == nullptr || m_count == UINT32_MAX) return nullptr;
    const std::uint32_t page = m_count / m_itemsPerPage;
    if (page >= m_pageSlots) return nullptr;
    if (m_pages[page] == nullptr) {
      m_pages[page] = static_cast<unsigned char*>(std::calloc(1, m_pageSize));
      if (m_pages[page] == nullptr) return nullptr;
    }
    T* place = Slot(m_count);
    new (place) T(element);
    ++m_count;
    return place;
  }

  // The element at `index`. An index outside the page table is a programming
  // error and stops the process.
  T* GetAt(std::uint32_t index) const {
    if (m_itemsPerPage == 0 || index / m_itemsPerPage >= m_pageSlots) {
      std::fprintf(stderr, "CVarLenArray: index %u outside the page table\n", index);
      std::abort();
    }
    return Slot(index);
  }

  std::uint32_t GetCount() const { return m_count; }
  // Number of elements that fit before Add answers null.
  std::uint64_t GetCapacity() const { return static_cast<std::uint64_t>(m_pageSlots) * m_itemsPerPage; }

  // Sorts elements 0 .. count - 1 in place with a three-way comparison of two
  // element addresses (negative, 0, positive). Not stable. Quicksort with the
  // middle element as pivot; the smaller part is sorted by recursion and the
  // larger by iteration, and a range that keeps partitioning badly (many equal
  // elements) is finished by heapsort, so the depth stays logarithmic and the
  // time O(n log n) for any input.
  template <typename Compare>
  void Sort(Compare compare) {
    if (m_count < 2) return;
    int budget = 0;
    for (std::uint32_t n = m_count; n > 1; n >>= 1) budget += 2;
    SortRange(0, static_cast<std::int64_t>(m_count) - 1, budget, compare);
  }

  // Forgets every element; the page table stays and so do pages beyond the
  // first empty slot (none exist: pages are filled in order).
  void Clear() {
    if (m_count != 0) {
      if constexpr (!std::is_trivially_destructible_v<T>) {
        for (std::uint32_t i = 0; i < m_count; ++i) Slot(i)->~T();
      }
      for (std::uint32_t slot = 0; slot < m_pageSlots && m_pages[slot] != nullptr; ++slot) {
        std::free(m_pages[slot]);
        m_pages[slot] = nullptr;
      }
    }
    m_count = 0;
  }

  // Exchanges the contents of two arrays; every element keeps its address.
  void Swap(CVarLenArray& other) noexcept {
    std::swap(m_pageSize, other.m_pageSize);
    std::swap(m_pageSlots, other.m_pageSlots);
    std::swap(m_pages, other.m_pages);
    std::swap(m_itemsPerPage, other.m_itemsPerPage);
    std::swap(m_count, other.m_count);
  }
  // Frees everything; the array may then be given a new Init.
  void Release() {
    if (m_pages == nullptr) return;
    Clear();
    std::free(m_pages);
    m_pages = nullptr;
    m_pageSlots = 0;
  }

 private:
  T* Slot(std::uint32_t index) const {
    return reinterpret_cast<T*>(m_pages[index / m_itemsPerPage]) + index % m_itemsPerPage;
  }

  void Swap(std::int64_t a, std::int64_t b) {
    if (a == b) return;
    using std::swap;
    swap(*Slot(static_cast<std::uint32_t>(a)), *Slot(static_cast<std::uint32_t>(b)));
  }

  template <typename Compare>
  int Cmp(std::int64_t a, std::int64_t b, Compare& compare) const {
    return compare(static_cast<const T*>(Slot(static_cast<std::uint32_t>(a))),
                   static_cast<const T*>(Slot(static_cast<std::uint32_t>(b))));
  }

  template <typename Compare>
  void SortRange(std::int64_t a, std::int64_t b, int budget, Compare& compare) {
    while (a < b) {
      if (b == a + 1) {
        if (Cmp(a, b, compare) > 0) Swap(a, b);
        return;
      }
      if (budget-- <= 0) {
        HeapSort(a, b, compare);
        return;
      }
      Swap((a + b) / 2, b);
      const T* pivot = Slot(static_cast<std::uint32_t>(b));
      std::int64_t i = a;
      std::int64_t j = b - 1;
      while (j >= i) {
        while (j >= i && compare(static_cast<const T*>(Slot(static_cast<std::uint32_t>(i))), pivot) <= 0) ++i;
        while (j >= i && compare(static_cast<const T*>(Slot(static_cast<std::uint32_t>(j))), pivot) > 0) --j;
        if (i < j) Swap(i, j);
      }
      Swap(i, b);
      if (i - a < b - i) {
        SortRange(a, i - 1, budget, compare);
        a = i + 1;
      } else {
        SortRange(i + 1, b, budget, compare);
        b = i - 1;
      }
    }
  }

  template <typename Compare>
  void SiftDown(std::int64_t base, std::int64_t root, std::int64_t size, Compare& compare) {
    for (;;) {
      std::int64_t child = 2 * root + 1;
      if (child >= size) return;
      if (child + 1 < size && Cmp(base + child + 1, base + child, compare) > 0) ++child;
      if (Cmp(base + child, base + root, compare) <= 0) return;
      Swap(base + root, base + child);
      root = child;
    }
  }

  template <typename Compare>
  void HeapSort(std::int64_t a, std::int64_t b, Compare& compare) {
    const std::int64_t size = b - a + 1;
    for (std::int64_t root = size / 2 - 1; root >= 0; --root) SiftDown(a, root, size, compare);
    for (std::int64_t end = size - 1; end > 0; --end) {
      Swap(a, a + end);
      SiftDown(a, 0, end, compare);
    }
  }

  std::uint32_t m_pageSize;
  std::uint32_t m_pageSlots = 0;
  unsigned char** m_pages = nullptr;
  std::uint32_t m_itemsPerPage = 0;
  std::uint32_t m_count = 0;
};
