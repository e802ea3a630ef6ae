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
// When a chunk cannot be allocated, Allocate answers null and the pool stays
// as it was; the next Allocate tries again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>

template <typename T>
class CFixedSizeBlockMemManager {
 public:
  static constexpr std::size_t kBlocksPerChunkBytes = 32768;  // chunk = block size x this

  CFixedSizeBlockMemManager() { AddChunk(); }
  virtual ~CFixedSizeBlockMemManager() { DestroyAll(); }

  CFixedSizeBlockMemManager(const CFixedSizeBlockMemManager&) = delete;
  CFixedSizeBlockMemManager& operator=(const CFixedSizeBlockMemManager&) = delete;

  // A value-initialised T in a block taken from the head of the free list,
  // or null when no memory can be had.
  T* Allocate() {
    if (m_firstFree == nullptr && !AddChunk()) return nullptr;
    unsigned char* block = m_firstFree;
    m_firstFree = reinterpret_cast<unsigned char*>(Header(block));
    if (m_firstFree == nullptr) m_lastFree = nullptr;
    Header(block) = kInUse;
    T* node = new (block + kHeaderSize) T();
    // Keep a free block ready, as the pool always has one after a take.
    if (m_firstFree == nullptr) AddChunk();
    return node;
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
      for (std::size_t i = 0; i < kBlocksPerChunk; ++i) {
        unsigned char* block = chunk + kChunkLinkSize + i * kBlockSize;
        if (Header(block) == kInUse) reinterpret_cast<T*>(block + kHeaderSize)->~T();
      }
      std::free(chunk);
      chunk = next;
    }
    m_firstChunk = m_lastChunk = nullptr;
    m_firstFree = m_lastFree = nullptr;
  }

  void Reset() {
    DestroyAll();
    AddChunk();
  }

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

  // Appends a chunk and makes its blocks the free list (which is empty
  // whenever a chunk is added).
  bool AddChunk() {
    auto* chunk = static_cast<unsigned char*>(std::malloc(kChunkSize));
    if (chunk == nullptr) return false;
    *reinterpret_cast<unsigned char**>(chunk) = nullptr;
    unsigned char* first = chunk + kChunkLinkSize;
    for (std::size_t i = 0; i < kBlocksPerChunk; ++i) {
      unsigned char* block = first + i * kBlockSize;
      Header(block) = i + 1 < kBlocksPerChunk ? reinterpret_cast<std::uintptr_t>(block + kBlockSize) : 0;
    }
    if (m_lastChunk != nullptr)
      *reinterpret_cast<unsigned char**>(m_lastChunk) = chunk;
    else
      m_firstChunk = chunk;
    m_lastChunk = chunk;
    m_firstFree = first;
    m_lastFree = first + (kBlocksPerChunk - 1) * kBlockSize;
    return true;
  }

  unsigned char* m_firstChunk = nullptr;
  unsigned char* m_lastChunk = nullptr;
  unsigned char* m_firstFree = nullptr;
  unsigned char* m_lastFree = nullptr;
};
