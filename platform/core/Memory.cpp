// Local, global and heap memory, and the COM task allocator.
//
// Local and global memory are one allocator, as on Windows. A fixed block is
// its own handle: a header in front of the data records its size. A moveable
// block's handle is a small entry that holds the data pointer, its size and
// lock count; the live entries are kept in a set so that a handle can be
// told from a fixed pointer. Heaps made by HeapCreate remember their blocks
// so that HeapDestroy frees them all.
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "win/core.h"
#include "win/handles.h"

namespace {

constexpr uint64_t kFixedMagic = 0x4B4C4258'49464C43ull;     // block header
constexpr uint64_t kMoveableMagic = 0x4B4C4245'564F4D43ull;  // moveable entry
constexpr uint64_t kHeapMagic = 0x50414548'4C525643ull;
// HeapCompatibilityInformation's value for the low-fragmentation heap.
constexpr ULONG kLowFragmentationHeap = 2;

struct alignas(16) FixedHeader {
  uint64_t magic;
  size_t size;
  size_t capacity;
  uint64_t reserved;
};

struct MoveableEntry {
  uint64_t magic;
  void* data;  // a fixed block (with header) or null for size 0
  UINT flags;
  UINT locks;
};

struct HeapObject {
  uint64_t magic = kHeapMagic;
  bool track;
  std::mutex lock;
  std::unordered_set<void*> blocks;
};

std::mutex& TableLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

std::unordered_set<MoveableEntry*>& Moveables() {
  static auto* set = new std::unordered_set<MoveableEntry*>;
  return *set;
}

FixedHeader* HeaderOf(const void* data) {
  return const_cast<FixedHeader*>(reinterpret_cast<const FixedHeader*>(data) - 1);
}

void* AllocateFixed(size_t bytes, bool zero) {
  if (bytes > SIZE_MAX - sizeof(FixedHeader) - 16) return nullptr;
  const size_t capacity = bytes ? bytes : 1;
  auto* header = static_cast<FixedHeader*>(zero ? std::calloc(1, sizeof(FixedHeader) + capacity)
                                                : std::malloc(sizeof(FixedHeader) + capacity));
  if (!header) return nullptr;
  header->magic = kFixedMagic;
  header->size = bytes;
  header->capacity = capacity;
  header->reserved = 0;
  return header + 1;
}

void FreeFixed(void* data) {
  FixedHeader* header = HeaderOf(data);
  header->magic = 0;
  std::free(header);
}

// Resizes a fixed block, moving it only when allowed.
void* ResizeFixed(void* data, size_t bytes, bool zero, bool may_move) {
  FixedHeader* header = HeaderOf(data);
  const size_t old_size = header->size;
  if (bytes <= header->capacity) {
    if (zero && bytes > old_size) std::memset(static_cast<char*>(data) + old_size, 0, bytes - old_size);
    header->size = bytes;
    return data;
  }
  if (!may_move) return nullptr;
  void* fresh = AllocateFixed(bytes, false);
  if (!fresh) return nullptr;
  std::memcpy(fresh, data, old_size);
  if (zero) std::memset(static_cast<char*>(fresh) + old_size, 0, bytes - old_size);
  FreeFixed(data);
  return fresh;
}

MoveableEntry* AsMoveable(HGLOBAL memory) {
  auto* entry = static_cast<MoveableEntry*>(memory);
  return Moveables().count(entry) ? entry : nullptr;
}

bool IsFixed(HGLOBAL memory) { return memory && HeaderOf(memory)->magic == kFixedMagic; }

HeapObject* AsHeap(HANDLE heap) {
  auto* object = static_cast<HeapObject*>(heap);
  return object && object->magic == kHeapMagic ? object : nullptr;
}

HeapObject& ProcessHeap() {
  static auto* heap = [] {
    auto* h = new HeapObject;
    h->track = false;
    return h;
  }();
  return *heap;
}

}  // namespace

extern "C" {

HGLOBAL GlobalAlloc(UINT flags, SIZE_T bytes) {
  const bool zero = flags & GMEM_ZEROINIT;
  if (!(flags & GMEM_MOVEABLE)) {
    void* data = AllocateFixed(bytes, zero);
    if (!data) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return data;
  }
  auto* entry = new MoveableEntry{kMoveableMagic, nullptr, flags, 0};
  if (bytes > 0 && !(entry->data = AllocateFixed(bytes, zero))) {
    delete entry;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(TableLock());
  Moveables().insert(entry);
  return entry;
}

HGLOBAL GlobalReAlloc(HGLOBAL memory, SIZE_T bytes, UINT flags) {
  const bool zero = flags & GMEM_ZEROINIT;
  std::lock_guard<std::mutex> guard(TableLock());
  if (MoveableEntry* entry = AsMoveable(memory)) {
    if (flags & GMEM_MODIFY) return memory;
    if (bytes == 0) {
      if (entry->data) FreeFixed(entry->data);
      entry->data = nullptr;
      return memory;
    }
    void* data = entry->data ? ResizeFixed(entry->data, bytes, zero, true) : AllocateFixed(bytes, zero);
    if (!data) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    entry->data = data;
    return memory;
  }
  if (!IsFixed(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  if (flags & GMEM_MODIFY) return memory;
  // A fixed block moves only when the caller allows it.
  void* data = ResizeFixed(memory, bytes, zero, flags & GMEM_MOVEABLE);
  if (!data) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return data;
}

HGLOBAL GlobalFree(HGLOBAL memory) {
  if (!memory) return nullptr;
  std::lock_guard<std::mutex> guard(TableLock());
  if (MoveableEntry* entry = AsMoveable(memory)) {
    Moveables().erase(entry);
    if (entry->data) FreeFixed(entry->data);
    entry->magic = 0;
    delete entry;
    return nullptr;
  }
  if (!IsFixed(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return memory;
  }
  FreeFixed(memory);
  return nullptr;
}

LPVOID GlobalLock(HGLOBAL memory) {
  std::lock_guard<std::mutex> guard(TableLock());
  if (MoveableEntry* entry = AsMoveable(memory)) {
    if (!entry->data) return nullptr;  // a zero-sized block has no memory
    ++entry->locks;
    return entry->data;
  }
  if (!IsFixed(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return memory;
}

// TRUE while the block stays locked; FALSE with NO_ERROR when the last lock
// went, FALSE with ERROR_NOT_LOCKED when it was not locked.
BOOL GlobalUnlock(HGLOBAL memory) {
  std::lock_guard<std::mutex> guard(TableLock());
  if (MoveableEntry* entry = AsMoveable(memory)) {
    if (entry->locks == 0) {
      SetLastError(ERROR_NOT_LOCKED);
      return FALSE;
    }
    if (--entry->locks > 0) return TRUE;
    SetLastError(NO_ERROR);
    return FALSE;
  }
  if (!IsFixed(memory)) SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

SIZE_T GlobalSize(HGLOBAL memory) {
  std::lock_guard<std::mutex> guard(TableLock());
  if (MoveableEntry* entry = AsMoveable(memory)) return entry->data ? HeaderOf(entry->data)->size : 0;
  if (!IsFixed(memory)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return HeaderOf(memory)->size;
}

HGLOBAL GlobalHandle(LPCVOID pointer) {
  std::lock_guard<std::mutex> guard(TableLock());
  for (MoveableEntry* entry : Moveables())
    if (entry->data == pointer) return entry;
  if (pointer && IsFixed(const_cast<void*>(pointer))) return const_cast<void*>(pointer);
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

HLOCAL LocalAlloc(UINT flags, SIZE_T bytes) { return GlobalAlloc(flags, bytes); }
HLOCAL LocalReAlloc(HLOCAL memory, SIZE_T bytes, UINT flags) { return GlobalReAlloc(memory, bytes, flags); }
HLOCAL LocalFree(HLOCAL memory) { return GlobalFree(memory); }
LPVOID LocalLock(HLOCAL memory) { return GlobalLock(memory); }
BOOL LocalUnlock(HLOCAL memory) { return GlobalUnlock(memory); }
SIZE_T LocalSize(HLOCAL memory) { return GlobalSize(memory); }

HANDLE GetProcessHeap() { return &ProcessHeap(); }

HANDLE HeapCreate(DWORD /*options*/, SIZE_T /*initial_size*/, SIZE_T /*maximum_size*/) {
  auto* heap = new HeapObject;
  heap->track = true;
  return heap;
}

BOOL HeapDestroy(HANDLE heap) {
  HeapObject* object = AsHeap(heap);
  if (!object || object == &ProcessHeap()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  for (void* block : object->blocks) FreeFixed(block);
  object->magic = 0;
  delete object;
  return TRUE;
}

LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
  HeapObject* object = AsHeap(heap);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  void* block = AllocateFixed(bytes, flags & HEAP_ZERO_MEMORY);
  if (!block) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (object->track) {
    std::lock_guard<std::mutex> guard(object->lock);
    object->blocks.insert(block);
  }
  return block;
}

LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
  HeapObject* object = AsHeap(heap);
  if (!object || !block || HeaderOf(block)->magic != kFixedMagic) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::unique_lock<std::mutex> guard(object->lock, std::defer_lock);
  if (object->track) guard.lock();
  void* fresh = ResizeFixed(block, bytes, flags & HEAP_ZERO_MEMORY, !(flags & HEAP_REALLOC_IN_PLACE_ONLY));
  if (!fresh) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (object->track && fresh != block) {
    object->blocks.erase(block);
    object->blocks.insert(fresh);
  }
  return fresh;
}

BOOL HeapFree(HANDLE heap, DWORD /*flags*/, LPVOID block) {
  if (!block) return TRUE;
  HeapObject* object = AsHeap(heap);
  if (!object || HeaderOf(block)->magic != kFixedMagic) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (object->track) {
    std::lock_guard<std::mutex> guard(object->lock);
    if (!object->blocks.erase(block)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  FreeFixed(block);
  return TRUE;
}

SIZE_T HeapSize(HANDLE heap, DWORD /*flags*/, LPCVOID block) {
  if (!AsHeap(heap) || !block || HeaderOf(block)->magic != kFixedMagic) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<SIZE_T>(-1);
  }
  return HeaderOf(block)->size;
}

SIZE_T HeapCompact(HANDLE heap, DWORD /*flags*/) {
  if (!AsHeap(heap)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // The C library keeps what a program frees for its next allocations,
  // in every thread's arena, and returns only the top of the main one on
  // its own: a long-lived process would hold its largest run's memory
  // for ever. Trimming hands back every free page of every arena.
  ::malloc_trim(0);
  SetLastError(NO_ERROR);
  return ::mallinfo2().fordblks;
}

BOOL HeapSetInformation(HANDLE heap, HEAP_INFORMATION_CLASS information_class, PVOID information, SIZE_T length) {
  if (information_class == HeapEnableTerminationOnCorruption) return TRUE;
  if (information_class != HeapCompatibilityInformation || (heap && !AsHeap(heap)) || !information ||
      length < sizeof(ULONG) || *static_cast<const ULONG*>(information) != kLowFragmentationHeap) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Each thread that finds the main arena busy gets an arena of its own,
  // and a block freed by another thread goes back to the arena it came
  // from: a long-lived process whose threads come and go ends up with
  // half-used pages in many arenas. One arena for all keeps them few.
  if (::mallopt(M_ARENA_MAX, 1) != 1) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  return TRUE;
}

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size) { return std::realloc(block, size ? size : 1); }
void CoTaskMemFree(LPVOID block) { std::free(block); }
}
