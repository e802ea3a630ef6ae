// Local/global/heap memory and IStream over global memory.
#include <gtest/gtest.h>

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "win/core.h"

// Drives global, local and heap allocation through their calls and reads back sizes, contents,
// results and the last error, then does the same for an IStream whose bytes live in a global
// block. Within a test the steps build on one another: lock counts, block sizes and the stream
// position carry over from one check to the next, so moving a line changes the numbers expected
// after it. Two helpers read the state of the process itself, and the tests that use them compare
// a reading before with one after. The stream tests go back to the global calls to look at the
// memory underneath.
TEST(Memory, GlobalMoveableZeroInitLockUnlockFree) {
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 100);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(GlobalSize(h), 100u);
  auto* p = static_cast<BYTE*>(GlobalLock(h));
  ASSERT_NE(p, nullptr);
  EXPECT_NE(static_cast<void*>(p), h);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  // The pattern is for the reallocation below: bytes 0 to 99 must keep 0xAB while the new bytes
  // 100 to 199 come back zero.
  std::memset(p, 0xAB, 100);
  EXPECT_EQ(GlobalHandle(p), h);
  // A second lock gives the same address and raises the count to 2, so it takes two unlocks to
  // bring it back to zero; the third is the error.
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_TRUE(GlobalUnlock(h));  // still locked once
  // FALSE from GlobalUnlock means either "now unlocked" or "failed", and the last error tells them
  // apart. The 99 set beforehand shows that the call itself wrote NO_ERROR.
  SetLastError(99);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), NO_ERROR);
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), ERROR_NOT_LOCKED);

  ASSERT_EQ(GlobalReAlloc(h, 200, GMEM_ZEROINIT), h);  // moveable: the handle stays
  EXPECT_EQ(GlobalSize(h), 200u);
  // The handle stayed but the bytes may have moved, so the old p is stale and the address is
  // fetched again.
  p = static_cast<BYTE*>(GlobalLock(h));
  EXPECT_EQ(p[99], 0xAB);
  EXPECT_EQ(p[100], 0);
  EXPECT_EQ(p[199], 0);
  GlobalUnlock(h);
  EXPECT_EQ(GlobalFree(h), nullptr);

  // Fixed blocks are their own pointer; LocalAlloc shares the allocator.
  void* fixed = LocalAlloc(LPTR, 16);
  ASSERT_NE(fixed, nullptr);
  EXPECT_EQ(LocalLock(fixed), fixed);
  EXPECT_EQ(LocalSize(fixed), 16u);
  EXPECT_EQ(static_cast<BYTE*>(fixed)[15], 0);
  EXPECT_EQ(LocalReAlloc(fixed, 1 << 20, 0), nullptr);  // may not move without LMEM_MOVEABLE
  // The refused call above left the block as it was, so the same pointer can still be passed here.
  void* moved = LocalReAlloc(fixed, 1 << 20, LMEM_MOVEABLE | LMEM_ZEROINIT);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(LocalSize(moved), size_t{1} << 20);
  EXPECT_EQ(LocalFree(moved), nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);

  HGLOBAL empty = GlobalAlloc(GMEM_MOVEABLE, 0);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(GlobalSize(empty), 0u);
  // An empty moveable block has a valid handle but no bytes, so there is no address to give.
  EXPECT_EQ(GlobalLock(empty), nullptr);
  GlobalFree(empty);
}

TEST(Memory, Heaps) {
  HANDLE process = GetProcessHeap();
  ASSERT_NE(process, nullptr);
  EXPECT_EQ(GetProcessHeap(), process);
  auto* zeroed = static_cast<BYTE*>(HeapAlloc(process, HEAP_ZERO_MEMORY, 64));
  ASSERT_NE(zeroed, nullptr);
  EXPECT_EQ(zeroed[63], 0);
  EXPECT_EQ(HeapSize(process, 0, zeroed), 64u);
  zeroed = static_cast<BYTE*>(HeapReAlloc(process, HEAP_ZERO_MEMORY, zeroed, 4096));
  EXPECT_EQ(zeroed[4095], 0);
  EXPECT_TRUE(HeapFree(process, 0, zeroed));

  HANDLE heap = HeapCreate(0, 0, 0);
  ASSERT_NE(heap, nullptr);
  for (int i = 0; i < 10; ++i) ASSERT_NE(HeapAlloc(heap, 0, 100 + i), nullptr);  // freed by HeapDestroy
  void* one = HeapAlloc(heap, 0, 8);
  EXPECT_TRUE(HeapFree(heap, 0, one));
  EXPECT_TRUE(HeapDestroy(heap));
}

namespace {

// This process's resident size in bytes.
long long ResidentBytes() {
  long long pages = 0, resident = 0;
  FILE* statm = std::fopen("/proc/self/statm", "r");
  if (!statm) return -1;
  // The numbers are counted in pages, the second being the resident ones: 1000 pages of 4096 bytes
  // make 4096000. Anything short of two numbers gives -1.
  const bool read = std::fscanf(statm, "%lld %lld", &pages, &resident) == 2;
  std::fclose(statm);
  return read ? resident * sysconf(_SC_PAGESIZE) : -1;
}

}  // namespace

TEST(Memory, HeapCompactGivesBackWhatWasFreed) {
  // Freed blocks between blocks still in use, as a long run leaves them:
  // the allocator cannot give them back on its own at the free.
  constexpr std::size_t kBlock = 16 * 1024, kBlocks = 2048;
  std::vector<void*> freed, kept;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    freed.push_back(HeapAlloc(GetProcessHeap(), 0, kBlock));
    ASSERT_NE(freed.back(), nullptr);
    // Written to so that the pages become resident; untouched memory would not show in the
    // measurement.
    std::memset(freed.back(), 0x5A, kBlock);
    kept.push_back(HeapAlloc(GetProcessHeap(), 0, 64));
  }
  for (void* block : freed) HeapFree(GetProcessHeap(), 0, block);
  const long long before = ResidentBytes();
  HeapCompact(GetProcessHeap(), 0);
  const long long after = ResidentBytes();
  // The freed blocks come to 2048 * 16384 = 33554432 bytes. Half of that is asked for, which
  // leaves room for pages shared with the small blocks still in use.
  EXPECT_GT(before - after, static_cast<long long>(kBlock * kBlocks / 2))
      << "resident before " << before << ", after " << after;
  for (void* block : kept) HeapFree(GetProcessHeap(), 0, block);

  // Readable memory that is no heap: the call has to notice this and set the error, not work on
  // it.
  std::uint64_t not_a_heap[4] = {};
  EXPECT_EQ(HeapCompact(not_a_heap, 0), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

namespace {

// How many arenas the C library's allocator has (its own report).
int Arenas() {
  char* text = nullptr;
  std::size_t size = 0;
  // The stream allocates the text as it grows. Pointer and size are settled by fclose, so the
  // search comes after it, and the buffer is freed here.
  FILE* out = open_memstream(&text, &size);
  malloc_info(0, out);
  std::fclose(out);
  int count = 0;
  // The report has one such element for each arena. Stepping one character on keeps strstr from
  // finding the same one again.
  for (const char* at = text; (at = std::strstr(at, "<heap nr=")) != nullptr; ++at) ++count;
  std::free(text);
  return count;
}

}  // namespace

TEST(Memory, TheLowFragmentationHeapHasEveryThreadAllocateInOneArena) {
  ULONG lfh = 2;  // the low-fragmentation heap
  ASSERT_TRUE(HeapSetInformation(GetProcessHeap(), HeapCompatibilityInformation, &lfh, sizeof lfh));
  // Counted after the setting and before the threads start, so that growth can be laid to them.
  const int before = Arenas();
  // Threads that allocate all at once: each would otherwise take an arena
  // of its own when it finds the others' busy.
  constexpr int kThreads = 8;
  std::atomic<int> waiting{kThreads};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&] {
      std::vector<void*> blocks;
      for (int i = 0; i < 2000; ++i) blocks.push_back(HeapAlloc(GetProcessHeap(), 0, 64 + i % 512));
      // Holds each thread with its blocks until the last has allocated. A thread that ended early
      // could leave its arena to another, and the count would hide it.
      --waiting;
      while (waiting.load() > 0) std::this_thread::yield();
      for (void* block : blocks) HeapFree(GetProcessHeap(), 0, block);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_LE(Arenas(), std::max(before, 1));

  ULONG other = 1;
  EXPECT_FALSE(HeapSetInformation(GetProcessHeap(), HeapCompatibilityInformation, &other, sizeof other));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(HeapSetInformation(nullptr, HeapEnableTerminationOnCorruption, nullptr, 0));
}

namespace {

// Reads from the current position to the end, in pieces of 3 so that a text spans several reads. A
// short read ends the loop: 11 bytes arrive as 3, 3, 3 and 2, while a length divisible by 3 takes
// one more read that returns 0.
std::string ReadAll(IStream* s) {
  std::string out;
  char chunk[3];
  ULONG got = 0;
  do {
    EXPECT_EQ(s->Read(chunk, sizeof chunk, &got), S_OK);
    out.append(chunk, got);
  } while (got == sizeof chunk);
  return out;
}

}  // namespace

TEST(Stream, ReadWriteSeekStatOnNewMemory) {
  IStream* stream = nullptr;
  // Without memory passed in, the stream makes its own block, and TRUE has it freed along with the
  // stream.
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  ULONG written = 0;
  ASSERT_EQ(stream->Write("hello world", 11, &written), S_OK);
  EXPECT_EQ(written, 11u);
  STATSTG stat{};
  ASSERT_EQ(stream->Stat(&stat, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(stat.cbSize.QuadPart, 11u);
  EXPECT_EQ(stat.type, STGTY_STREAM);
  EXPECT_EQ(stat.pwcsName, nullptr);

  LARGE_INTEGER move{};
  ULARGE_INTEGER position{};
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_SET, &position), S_OK);
  EXPECT_EQ(ReadAll(stream), "hello world");  // the last read is short and still S_OK
  move.QuadPart = -4;
  // The reading ended at 11, so 4 back is 7. The later step of 20 back would land at -9 and is
  // refused.
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_CUR, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 7u);
  EXPECT_EQ(ReadAll(stream), "orld");
  move.QuadPart = -20;
  EXPECT_EQ(stream->Seek(move, STREAM_SEEK_CUR, &position), STG_E_INVALIDFUNCTION);
  move.QuadPart = -5;
  ASSERT_EQ(stream->Seek(move, STREAM_SEEK_END, &position), S_OK);
  EXPECT_EQ(position.QuadPart, 6u);

  // Writing past the end fills the gap with zeros.
  move.QuadPart = 14;
  stream->Seek(move, STREAM_SEEK_SET, nullptr);
  stream->Write("!", 1, nullptr);
  HGLOBAL memory = nullptr;
  ASSERT_EQ(GetHGlobalFromStream(stream, &memory), S_OK);
  // The write at 14 makes the size 15, and bytes 11 to 13 are the gap.
  ASSERT_EQ(GlobalSize(memory), 15u);
  auto* bytes = static_cast<const char*>(GlobalLock(memory));
  EXPECT_EQ(std::string(bytes, 15), std::string("hello world\0\0\0!", 15));
  GlobalUnlock(memory);

  ULARGE_INTEGER size{};
  size.QuadPart = 5;
  ASSERT_EQ(stream->SetSize(size), S_OK);
  stream->Stat(&stat, STATFLAG_NONAME);
  EXPECT_EQ(stat.cbSize.QuadPart, 5u);

  // A clone shares the memory with its own position; CopyTo copies from the position.
  move.QuadPart = 1;
  stream->Seek(move, STREAM_SEEK_SET, nullptr);
  IStream* clone = nullptr;
  ASSERT_EQ(stream->Clone(&clone), S_OK);
  IStream* target = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &target), S_OK);
  ULARGE_INTEGER read{}, copied{};
  size.QuadPart = 100;
  ASSERT_EQ(clone->CopyTo(target, size, &read, &copied), S_OK);
  // The text is now "hello" and the clone starts at 1, so 4 of the 100 bytes asked for are there
  // to copy.
  EXPECT_EQ(read.QuadPart, 4u);
  EXPECT_EQ(copied.QuadPart, 4u);
  move.QuadPart = 0;
  target->Seek(move, STREAM_SEEK_SET, nullptr);
  EXPECT_EQ(ReadAll(target), "ello");
  // The copying moved the clone's position, not this one, which still stands at 1.
  EXPECT_EQ(ReadAll(stream), "ello");

  void* unknown = nullptr;
  ASSERT_EQ(stream->QueryInterface(IID_ISequentialStream, &unknown), S_OK);
  static_cast<IUnknown*>(unknown)->Release();
  EXPECT_EQ(stream->QueryInterface(GUID_NULL, &unknown), E_NOINTERFACE);
  target->Release();
  stream->Release();
  EXPECT_EQ(clone->Release(), 0u);  // the memory goes with the last stream
}

TEST(Stream, OnCallersMemoryKeptAfterRelease) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, 4);
  std::memcpy(GlobalLock(memory), "abcd", 4);
  GlobalUnlock(memory);
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(memory, FALSE, &stream), S_OK);
  EXPECT_EQ(ReadAll(stream), "abcd");
  // Reading left the position at 4, so this appends and grows the caller's block from 4 to 6 bytes
  // under the same handle.
  stream->Write("ef", 2, nullptr);
  EXPECT_EQ(stream->Release(), 0u);
  ASSERT_EQ(GlobalSize(memory), 6u);
  EXPECT_EQ(std::string(static_cast<const char*>(GlobalLock(memory)), 6), "abcdef");
  GlobalUnlock(memory);
  EXPECT_EQ(GlobalFree(memory), nullptr);
}

TEST(Stream, ReferenceCountingAcrossThreads) {
  IStream* stream = nullptr;
  ASSERT_EQ(CreateStreamOnHGlobal(nullptr, TRUE, &stream), S_OK);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([stream] {
      for (int i = 0; i < 10000; ++i) {
        stream->AddRef();
        stream->Write("x", 1, nullptr);
        stream->Release();
      }
    });
  for (auto& t : threads) t.join();
  STATSTG stat{};
  stream->Stat(&stat, STATFLAG_NONAME);
  // 4 threads times 10000 single bytes. Two writes landing on the same position would leave fewer.
  EXPECT_EQ(stat.cbSize.QuadPart, 40000u);
  EXPECT_EQ(stream->Release(), 0u);
}
