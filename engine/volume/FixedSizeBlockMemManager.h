// CFixedSizeBlockMemManager: a pool of equal-sized blocks for the extent
// tree's nodes, so that millions of extents cost a few large allocations
// rather than one heap call each.
//
// A block is a header word followed by the node. While the block is free the
// header holds the address of the next free block (0 at the end of the free
// list); while it is in use it holds all ones. Blocks come in chunks of
// block size x 32,768 bytes: a link word to the next chunk, then 32,767
// blocks. Freed blocks join the tail of the free list, so a freed node is
// reused only after every block freed before it.
//
// A chunk is taken only when a block is wanted and none is left, and its
// blocks are handed out in address order without being linked first: an
// empty pool (an analysis that keeps no extents, a model that is reset)
// touches no memory, and a chunk's pages are touched as its blocks are used.
// Blocks of the newest chunk never used come before freed ones, which keeps
// the order of a free list that held the whole chunk.
//
// When a chunk cannot be allocated, Allocate answers null and the pool stays
// as it was; the next Allocate tries again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <type_traits>

template <typename T>
class CFixedSizeBlockMemManager {
 public:
  static constexpr std::size_t kBlocksPerChunkBytes = 32768;  // chunk = block size x this

  CFixedSizeBlockMemManager() = default;
  virtual ~CFixedSizeBlockMemManager() { DestroyAll(); }

  CFixedSizeBlockMemManager(const CFixedSizeBlockMemManager&) = delete;
  CFixedSizeBlockMemManager& operator=(const CFixedSizeBlockMemManager&) = delete;

  // A value-initialised T in a block taken from the head of the free list,
  // or null when no memory can be had.
  T* Allocate() {
    unsigned char* block = nullptr;
    if (m_nextUnused != m_unusedEnd) {
      block = m_nextUnused;
      m_nextUnused += kBlockSize;
    } else if (m_firstFree != nullptr) {
      block = m_firstFree;
      m_firstFree = reinterpret_cast<unsigned char*>(Header(block));
      if (m_firstFree == nullptr) m_lastFree = nullptr;
    } else {
      if (!AddChunk()) return nullptr;
      block = m_nextUnused;
      m_nextUnused += kBlockSize;
    }
    Header(block) = kInUse;
    return new (block + kHeaderSize) T();
  }

  void Free(T* node) {
    if (node == nullptr) return;
    node->~T();
    unsigned char* block = reinterpret_cast<unsigned char*>(node) - kHeaderSize;
    Header(block) = 0;
    if (m_lastFree != nullptr)
      Header(m_lastFree) = reinterpret_cast<std::uintptr_t>(block);
    else
      m_firstFree = block;
    m_lastFree = block;
  }

  // Destroys every node in use and returns every chunk to the system.
  void DestroyAll() {
    unsigned char* chunk = m_firstChunk;
    while (chunk != nullptr) {
      unsigned char* next = *reinterpret_cast<unsigned char**>(chunk);
      if constexpr (!std::is_trivially_destructible_v<T>) {
        // Only the blocks handed out at least once have a header to read.
        unsigned char* end =
            chunk == m_lastChunk ? m_nextUnused : chunk + kChunkLinkSize + kBlocksPerChunk * kBlockSize;
        for (unsigned char* block = chunk + kChunkLinkSize; block < end; block += kBlockSize)
          if (Header(block) == kInUse) reinterpret_cast<T*>(block + kHeaderSize)->~T();
      }
      std::free(chunk);
      chunk = next;
    }
    m_firstChunk = m_lastChunk = nullptr;
    m_firstFree = m_lastFree = nullptr;
    m_nextUnused = m_unusedEnd = nullptr;
  }

  void Reset() { DestroyAll(); }

  static constexpr std::size_t BlockSize() { return kBlockSize; }
  static constexpr std::size_t BlocksPerChunk() { return kBlocksPerChunk; }

 private:
  static constexpr std::uintptr_t kInUse = ~static_cast<std::uintptr_t>(0);
  static constexpr std::size_t kAlign = alignof(T) > alignof(std::uintptr_t) ? alignof(T) : alignof(std::uintptr_t);
  static constexpr std::size_t kHeaderSize = (sizeof(std::uintptr_t) + alignof(T) - 1) / alignof(T) * alignof(T);
  static constexpr std::size_t kBlockSize = (kHeaderSize + sizeof(T) + kAlign - 1) / kAlign * kAlign;
  static constexpr std::size_t kChunkLinkSize = kAlign > sizeof(void*) ? kAlign : sizeof(void*);
  static constexpr std::size_t kChunkSize = kBlockSize * kBlocksPerChunkBytes;
  static constexpr std::size_t kBlocksPerChunk = (kChunkSize - kChunkLinkSize) / kBlockSize;

  static std::uintptr_t& Header(unsigned char* block) { return *reinterpret_cast<std::uintptr_t*>(block); }

  // Appends a chunk whose blocks are all still to be handed out (only when
  // no block is left, so the free list is empty).
  bool AddChunk() {
    auto* chunk = static_cast<unsigned char*>(std::malloc(kChunkSize));
    if (chunk == nullptr) return false;
    *reinterpret_cast<unsigned char**>(chunk) = nullptr;
    if (m_lastChunk != nullptr)
      *reinterpret_cast<unsigned char**>(m_lastChunk) = chunk;
    else
      m_firstChunk = chunk;
    m_lastChunk = chunk;
    m_nextUnused = chunk + kChunkLinkSize;
    m_unusedEnd = m_nextUnused + kBlocksPerChunk * kBlockSize;
    return true;
  }

  unsigned char* m_firstChunk = nullptr;
  unsigned char* m_lastChunk = nullptr;
  unsigned char* m_firstFree = nullptr;
  unsigned char* m_lastFree = nullptr;
  // The blocks of the newest chunk never handed out: [m_nextUnused, m_unusedEnd).
  unsigned char* m_nextUnused = nullptr;
  unsigned char* m_unusedEnd = nullptr;
};
