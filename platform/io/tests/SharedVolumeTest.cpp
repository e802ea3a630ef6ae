// One image volume used by two processes of a prefix at once, as the suite
// does (its main program shows the map and reads files while the engine
// defragments): one process holds the volume and its files open and reads
// the bitmap, run lists and contents in a loop while the other moves
// clusters. The reader must never read wrong content, every request must
// succeed, each file must show its new place on the reader's first request
// after the move, and once the mover is done the reader must see the
// volume as a fresh look at the image does.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include "platform/io/BlockDevice.h"
#include "platform/io/ImageCoherence.h"
#include "platform/io/IoManager.h"
#include "platform/io/tests/VolumeImage.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/text.h"

using namespace win::io;

namespace {

HANDLE OpenNt(const std::u16string& name, ACCESS_MASK access, HANDLE root = nullptr, ULONG options = 0) {
  UNICODE_STRING us{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                    const_cast<PWSTR>(name.data())};
  OBJECT_ATTRIBUTES oa;
  InitializeObjectAttributes(&oa, &us, OBJ_CASE_INSENSITIVE, root, nullptr);
  IO_STATUS_BLOCK iosb{};
  HANDLE handle = nullptr;
  NTSTATUS status =
      NtCreateFile(&handle, access | SYNCHRONIZE, &oa, &iosb, nullptr, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN,
                   options | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
  return NT_SUCCESS(status) ? handle : nullptr;
}

struct Piece {
  std::int64_t vcn, lcn, length;
};

bool Runs(HANDLE file, std::vector<Piece>* runs) {
  runs->clear();
  STARTING_VCN_INPUT_BUFFER vcn{};
  alignas(8) std::uint8_t out[16 + 64 * 16];
  DWORD returned = 0;
  if (!DeviceIoControl(file, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, sizeof vcn, out, sizeof out, &returned, nullptr))
    return GetLastError() == ERROR_HANDLE_EOF;
  auto* rp = reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(out);
  std::int64_t start = rp->StartingVcn.QuadPart;
  for (DWORD i = 0; i < rp->ExtentCount; ++i) {
    runs->push_back({start, rp->Extents[i].Lcn.QuadPart, rp->Extents[i].NextVcn.QuadPart - start});
    start = rp->Extents[i].NextVcn.QuadPart;
  }
  return true;
}

bool Bitmap(HANDLE volume, std::vector<std::uint8_t>* bits) {
  bits->assign(16 + 1024 * 1024, 0);
  STARTING_LCN_INPUT_BUFFER start{};
  DWORD returned = 0;
  if (!DeviceIoControl(volume, FSCTL_GET_VOLUME_BITMAP, &start, sizeof start, bits->data(),
                       static_cast<DWORD>(bits->size()), &returned, nullptr))
    return false;
  bits->resize(returned);
  return true;
}

bool Used(const std::vector<std::uint8_t>& bits, std::int64_t lcn) {
  return bits[16 + static_cast<std::size_t>(lcn) / 8] & (1u << (lcn % 8));
}

bool ReadAll(HANDLE file, std::size_t size, std::vector<std::uint8_t>* bytes) {
  bytes->assign(size + 64, 0);
  IO_STATUS_BLOCK iosb{};
  LARGE_INTEGER offset;
  offset.QuadPart = 0;
  if (!NT_SUCCESS(NtReadFile(file, nullptr, nullptr, nullptr, &iosb, bytes->data(), static_cast<ULONG>(bytes->size()),
                             &offset, nullptr)))
    return false;
  bytes->resize(iosb.Information);
  return true;
}

bool Move(HANDLE volume, HANDLE file, std::int64_t vcn, std::int64_t lcn, std::int64_t count) {
  MOVE_FILE_DATA move{file, {}, {}, static_cast<DWORD>(count)};
  move.StartingVcn.QuadPart = vcn;
  move.StartingLcn.QuadPart = lcn;
  DWORD returned = 0;
  return DeviceIoControl(volume, FSCTL_MOVE_FILE, &move, sizeof move, nullptr, 0, &returned, nullptr);
}

// The first free stretch of `length` clusters at or after `from`.
std::int64_t FreeStretch(const std::vector<std::uint8_t>& bits, std::int64_t length, std::int64_t from = 0) {
  const std::int64_t total = static_cast<std::int64_t>(bits.size() - 16) * 8;
  std::int64_t run = 0;
  for (std::int64_t lcn = from; lcn < total; ++lcn) {
    run = Used(bits, lcn) ? 0 : run + 1;
    if (run == length) return lcn - length + 1;
  }
  return -1;
}

enum EReaderEnd : int { kReaderOk = 0, kWrongContent = 10, kRequestFailed = 11, kOldLayout = 12, kNoStart = 13 };

struct SharedCase {
  const char* name;
  char letter;
  bool ntfs;
};

class SharedVolumeTest : public ::testing::TestWithParam<SharedCase> {
 protected:
  void SetUp() override {
    temp_ = std::make_unique<iotest::TempFolder>();
    const auto image = temp_->Path() / "v.img";
    files_ = GetParam().ntfs ? iotest::MakeFragmentedNtfs(image, 4096, 16, 16, 3, 31)
                             : iotest::MakeFragmentedFat(image, 32, 40 * 1024, 1, 40, 31);
    const auto dos = temp_->Path() / "prefix" / "dosdevices";
    std::filesystem::create_directories(dos);
    std::filesystem::create_symlink(image, dos / (std::string(1, GetParam().letter) + ":"));
  }

  std::u16string Path(const std::string& name) const {
    return u"\\??\\" + std::u16string(1, static_cast<char16_t>(GetParam().letter)) + u":" +
           (name.empty() ? u"" : u"\\" + win::FromUtf8(name));
  }

  // What the mover tells the reader: a file (its place in files_) now lies
  // in one piece from `lcn`; a file of -1 means the mover is done.
  struct News {
    std::int32_t file;
    std::int64_t lcn;
  };

  // The reader: every request in a loop, checking each news at once, until
  // told the mover is done; then one last look that must find every file
  // whole, in one piece, and the bitmap as a fresh look finds it.
  int Reader(int ready_fd, int news_fd, const std::filesystem::path& final_bitmap) {
    HANDLE volume = OpenNt(Path(""), GENERIC_READ);
    if (!volume) return kNoStart;
    std::vector<std::pair<HANDLE, const std::vector<std::uint8_t>*>> open;
    for (const auto& [name, bytes] : files_) {
      HANDLE file = OpenNt(Path(name), GENERIC_READ);
      if (!file) return kNoStart;
      open.emplace_back(file, &bytes);
    }
    std::vector<std::uint8_t> bits, content;
    std::vector<Piece> runs;
    auto pass = [&]() -> int {
      if (!Bitmap(volume, &bits)) return kRequestFailed;
      for (const auto& [file, expected] : open) {
        if (!Runs(file, &runs)) return kRequestFailed;
        if (!ReadAll(file, expected->size(), &content)) return kRequestFailed;
        if (content != *expected) return kWrongContent;
      }
      return kReaderOk;
    };
    if (int end = pass(); end != kReaderOk) return end;
    if (::write(ready_fd, "r", 1) != 1) return kNoStart;
    pollfd news{news_fd, POLLIN, 0};
    int passes = 0;
    while (true) {
      if (::poll(&news, 1, 0) == 1) {
        News item{};
        if (::read(news_fd, &item, sizeof item) != sizeof item) return kNoStart;
        if (item.file < 0) break;
        if (!Runs(open[static_cast<std::size_t>(item.file)].first, &runs)) return kRequestFailed;
        if (runs.size() != 1 || runs[0].lcn != item.lcn) return kOldLayout;
      }
      if (int end = pass(); end != kReaderOk) return end;
      ++passes;
    }
    if (int end = pass(); end != kReaderOk) return end;
    for (const auto& [file, expected] : open) {
      if (!Runs(file, &runs)) return kRequestFailed;
      if (runs.size() != 1) return kOldLayout;
      for (std::int64_t c = 0; c < runs[0].length; ++c)
        if (!Used(bits, runs[0].lcn + c)) return kOldLayout;
    }
    if (bits != iotest::ReadHostFile(final_bitmap)) return kOldLayout;
    for (const auto& [file, expected] : open) NtClose(file);
    NtClose(volume);
    std::fprintf(stderr, "reader: %d passes while the volume was defragmented\n", passes);
    return kReaderOk;
  }

  // The mover: each fragmented file to the first free stretch that holds
  // it, and on NTFS the master file table's movable part as well.
  void Defragment(int news_fd) {
    HANDLE volume = OpenNt(Path(""), GENERIC_READ | GENERIC_WRITE);
    ASSERT_TRUE(volume);
    std::vector<std::uint8_t> bits;
    std::vector<Piece> runs;
    int moved = 0;
    std::int32_t index = -1;
    for (const auto& [name, bytes] : files_) {
      ++index;
      HANDLE file = OpenNt(Path(name), GENERIC_READ);
      ASSERT_TRUE(file) << name;
      ASSERT_TRUE(Runs(file, &runs));
      if (runs.size() > 1) {
        ASSERT_TRUE(Bitmap(volume, &bits));
        const std::int64_t length = runs.back().vcn + runs.back().length;
        const std::int64_t target = FreeStretch(bits, length);
        ASSERT_GE(target, 0) << name;
        for (const auto& run : runs)
          ASSERT_TRUE(Move(volume, file, run.vcn, target + run.vcn, run.length)) << name << " " << GetLastError();
        ++moved;
        const News item{index, target};
        ASSERT_EQ(::write(news_fd, &item, sizeof item), static_cast<ssize_t>(sizeof item));
      }
      NtClose(file);
      if (GetParam().ntfs && moved == 4) MoveTable(volume);
    }
    EXPECT_GT(moved, 4);
    NtClose(volume);
  }

  void MoveTable(HANDLE volume) {
    std::uint64_t id = 0;
    HANDLE table =
        OpenNt(std::u16string(reinterpret_cast<const char16_t*>(&id), 4), GENERIC_READ, volume, FILE_OPEN_BY_FILE_ID);
    ASSERT_TRUE(table);
    std::vector<Piece> runs;
    std::vector<std::uint8_t> bits;
    ASSERT_TRUE(Runs(table, &runs));
    ASSERT_TRUE(Bitmap(volume, &bits));
    const std::int64_t first_movable = 16 * 1024 / 4096;
    const std::int64_t length = runs.back().vcn + runs.back().length - first_movable;
    const std::int64_t target = FreeStretch(bits, length, static_cast<std::int64_t>(bits.size() - 16) * 4);
    ASSERT_GE(target, 0);
    ASSERT_TRUE(Move(volume, table, first_movable, target, length)) << GetLastError();
    NtClose(table);
  }

  std::unique_ptr<iotest::TempFolder> temp_;
  iotest::FileSet files_;
};

TEST_P(SharedVolumeTest, AReaderSeesTrueContentWhileAnotherProcessDefragments) {
  int ready[2], news[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(news), 0);
  const auto final_bitmap = temp_->Path() / "final-bitmap";
  // Nothing is mounted before the fork: each process mounts on its own.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(Reader(ready[1], news[0], final_bitmap));
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  Defragment(news[1]);
  {
    // The layout as a fresh look at the image finds it. (No early return
    // here: the reader waits for the news below.)
    HANDLE volume = OpenNt(Path(""), GENERIC_READ);
    std::vector<std::uint8_t> bits;
    EXPECT_TRUE(volume && Bitmap(volume, &bits));
    iotest::WriteHostFile(final_bitmap, bits);
    if (volume) NtClose(volume);
  }
  const News done{-1, 0};
  ASSERT_EQ(::write(news[1], &done, sizeof done), static_cast<ssize_t>(sizeof done));
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kReaderOk);
  for (int fd : {ready[0], ready[1], news[0], news[1]}) ::close(fd);
}

// Moves keep their last commits back until a flush; a mover that ends
// without closing its handles still leaves them on disk.
TEST_P(SharedVolumeTest, AMoverThatExitsWithoutClosingKeepsItsMoves) {
  int news[2];
  ASSERT_EQ(::pipe(news), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    HANDLE volume = OpenNt(Path(""), GENERIC_READ | GENERIC_WRITE);
    std::vector<std::uint8_t> bits;
    std::vector<Piece> runs;
    std::int32_t index = 0;
    for (const auto& [name, bytes] : files_) {
      HANDLE file = OpenNt(Path(name), GENERIC_READ);
      if (!volume || !file || !Runs(file, &runs) || !Bitmap(volume, &bits)) std::exit(2);
      if (runs.size() > 1) {
        const std::int64_t target = FreeStretch(bits, runs.back().vcn + runs.back().length);
        for (const auto& run : runs)
          if (!Move(volume, file, run.vcn, target + run.vcn, run.length)) std::exit(3);
        const News item{index, target};
        if (::write(news[1], &item, sizeof item) != sizeof item) std::exit(4);
        std::exit(0);  // handles left open
      }
      ++index;
    }
    std::exit(5);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  News item{};
  ASSERT_EQ(::read(news[0], &item, sizeof item), static_cast<ssize_t>(sizeof item));
  auto it = std::next(files_.begin(), item.file);
  HANDLE file = OpenNt(Path(it->first), GENERIC_READ);
  ASSERT_TRUE(file);
  std::vector<Piece> runs;
  ASSERT_TRUE(Runs(file, &runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lcn, item.lcn);
  std::vector<std::uint8_t> content;
  ASSERT_TRUE(ReadAll(file, it->second.size(), &content));
  EXPECT_EQ(content, it->second);
  NtClose(file);
  for (int fd : news) ::close(fd);
}

// A mover killed inside a move, while it holds the volume as its writer:
// the other process goes on reading without waiting for it, sees the move
// it finished before, finds the interrupted file whole, and can write to
// the volume itself afterwards.
TEST_P(SharedVolumeTest, AWriterKilledInsideAMoveLeavesTheOthersWorking) {
  // The files in pieces, open, in the order of files_.
  auto open_fragmented = [&](std::vector<std::pair<std::string, HANDLE>>* fragmented) {
    std::vector<Piece> runs;
    for (const auto& [name, bytes] : files_) {
      HANDLE file = OpenNt(Path(name), GENERIC_READ);
      if (!file || !Runs(file, &runs)) return false;
      if (runs.size() > 1)
        fragmented->emplace_back(name, file);
      else
        NtClose(file);
    }
    return fragmented->size() >= 2;
  };

  // The child (forked before anything is mounted, so that it mounts on its
  // own) moves the first fragmented file whole and flushes, then dies at
  // the first write of the second file's move.
  int go[2], news[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(news), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    char byte;
    if (::read(go[0], &byte, 1) != 1) ::_exit(1);
    HANDLE mover = OpenNt(Path(""), GENERIC_READ | GENERIC_WRITE);
    std::vector<std::pair<std::string, HANDLE>> mine;
    std::vector<std::uint8_t> free_bits;
    std::vector<Piece> pieces;
    if (!mover || !open_fragmented(&mine) || !Bitmap(mover, &free_bits)) ::_exit(2);
    std::int64_t from = 0;
    for (int i = 0; i < 2; ++i) {
      HANDLE file = mine[static_cast<std::size_t>(i)].second;
      if (!Runs(file, &pieces)) ::_exit(3);
      const std::int64_t length = pieces.back().vcn + pieces.back().length;
      const std::int64_t target = FreeStretch(free_bits, length, from);
      if (target < 0) ::_exit(4);
      from = target + length;
      if (i == 1) CBlockDevice::SetWriteObserver([] { ::raise(SIGKILL); });
      for (const auto& piece : pieces)
        if (!Move(mover, file, piece.vcn, target + piece.vcn, piece.length)) ::_exit(5);
      if (!FlushFileBuffers(mover)) ::_exit(6);
      if (::write(news[1], &target, sizeof target) != sizeof target) ::_exit(7);
    }
    ::_exit(8);  // the second move must not have finished
  }
  // This process has the volume and the files open, and read, before.
  HANDLE volume = OpenNt(Path(""), GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(volume);
  std::vector<std::pair<std::string, HANDLE>> fragmented;
  ASSERT_TRUE(open_fragmented(&fragmented));
  std::vector<Piece> runs;
  std::vector<std::uint8_t> bits;
  ASSERT_TRUE(Bitmap(volume, &bits));
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  std::int64_t first_target = -1;
  ASSERT_EQ(::read(news[0], &first_target, sizeof first_target), static_cast<ssize_t>(sizeof first_target));

  ASSERT_TRUE(Runs(fragmented[0].second, &runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lcn, first_target);
  std::vector<std::uint8_t> content;
  for (const auto& [name, file] : fragmented) {
    ASSERT_TRUE(ReadAll(file, files_.at(name).size(), &content)) << name;
    EXPECT_EQ(content, files_.at(name)) << name;
  }
  // The interrupted file, moved whole by this process now.
  ASSERT_TRUE(Bitmap(volume, &bits));
  ASSERT_TRUE(Runs(fragmented[1].second, &runs));
  const std::int64_t length = runs.back().vcn + runs.back().length;
  const std::int64_t target = FreeStretch(bits, length);
  ASSERT_GE(target, 0);
  for (const auto& piece : runs)
    ASSERT_TRUE(Move(volume, fragmented[1].second, piece.vcn, target + piece.vcn, piece.length)) << GetLastError();
  ASSERT_TRUE(Runs(fragmented[1].second, &runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].lcn, target);
  ASSERT_TRUE(ReadAll(fragmented[1].second, files_.at(fragmented[1].first).size(), &content));
  EXPECT_EQ(content, files_.at(fragmented[1].first));
  for (const auto& [name, file] : fragmented) NtClose(file);
  NtClose(volume);
  for (int fd : {go[0], go[1], news[0], news[1]}) ::close(fd);
}

// A process keeps the file records it read in blocks; a record that
// another process's move rewrote must be answered as it is now, as the
// mover itself answers it, on the first request after the move.
TEST_P(SharedVolumeTest, AFileRecordAnotherProcessRewroteIsReadFresh) {
  if (!GetParam().ntfs) GTEST_SKIP() << "only NTFS answers file records";
  auto record_of = [](HANDLE volume, std::uint64_t number, std::vector<std::uint8_t>* answer) {
    answer->assign(12 + 1024, 0);
    auto asked = static_cast<LONGLONG>(number);
    DWORD returned = 0;
    return DeviceIoControl(volume, FSCTL_GET_NTFS_FILE_RECORD, &asked, sizeof asked, answer->data(),
                           static_cast<DWORD>(answer->size()), &returned, nullptr) &&
           returned == answer->size();
  };
  auto number_of = [](HANDLE file) {
    FILE_INTERNAL_INFORMATION id{};
    IO_STATUS_BLOCK iosb{};
    if (NtQueryInformationFile(file, &iosb, &id, sizeof id, FileInternalInformation) != STATUS_SUCCESS) return ~0ull;
    return static_cast<unsigned long long>(id.IndexNumber.QuadPart) & 0xFFFFFFFFFFFFull;
  };
  int go[2], news[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(news), 0);
  // Nothing is mounted before the fork: each process mounts on its own.
  pid_t pid = ::fork();
  if (pid == 0) {
    // The mover: the first fragmented file's first run to free space, then
    // its record as the mover answers it.
    char c = 0;
    if (::read(go[0], &c, 1) != 1) ::_exit(2);
    HANDLE mover = OpenNt(Path(""), GENERIC_READ | GENERIC_WRITE);
    if (!mover) ::_exit(3);
    for (const auto& [name, bytes] : files_) {
      HANDLE file = OpenNt(Path(name), GENERIC_READ);
      std::vector<std::uint8_t> bits, record;
      std::vector<Piece> runs;
      if (!file || !Runs(file, &runs) || !Bitmap(mover, &bits)) ::_exit(4);
      if (runs.size() < 2) {
        NtClose(file);
        continue;
      }
      const std::int64_t target = FreeStretch(bits, runs[0].length);
      std::uint64_t number = number_of(file);
      if (target < 0 || !Move(mover, file, runs[0].vcn, target, runs[0].length)) ::_exit(5);
      if (!record_of(mover, number, &record) || !FlushFileBuffers(mover)) ::_exit(6);
      if (::write(news[1], &number, sizeof number) != sizeof number ||
          ::write(news[1], record.data(), record.size()) != static_cast<ssize_t>(record.size()))
        ::_exit(7);
      NtClose(file);
      NtClose(mover);
      ::_exit(0);
    }
    ::_exit(8);
  }
  // The reader: every file's record read (and kept) before the move.
  HANDLE volume = OpenNt(Path(""), GENERIC_READ);
  ASSERT_TRUE(volume);
  std::map<std::uint64_t, std::vector<std::uint8_t>> before;
  for (const auto& [name, bytes] : files_) {
    HANDLE file = OpenNt(Path(name), GENERIC_READ);
    ASSERT_TRUE(file) << name;
    const std::uint64_t number = number_of(file);
    ASSERT_TRUE(record_of(volume, number, &before[number])) << name;
    NtClose(file);
  }
  ASSERT_EQ(::write(go[1], "g", 1), 1);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  std::uint64_t number = 0;
  std::vector<std::uint8_t> theirs(12 + 1024), after;
  ASSERT_EQ(::read(news[0], &number, sizeof number), static_cast<ssize_t>(sizeof number));
  ASSERT_EQ(::read(news[0], theirs.data(), theirs.size()), static_cast<ssize_t>(theirs.size()));
  ASSERT_TRUE(record_of(volume, number, &after));
  EXPECT_FALSE(after == before[number]) << "the record as it was before the move";
  EXPECT_TRUE(after == theirs) << "the record differs from the mover's";
  NtClose(volume);
  for (int fd : {go[0], go[1], news[0], news[1]}) ::close(fd);
}

// The mover's own raw read of the volume, right after a move whose record
// write still waits for a flush, reads the record as the move left it (as
// its file-record request answers it): a program that decodes records
// from the volume's sectors finds a completed move whole at once.
TEST_P(SharedVolumeTest, TheMoversRawReadShowsItsMoveAtOnce) {
  if (!GetParam().ntfs) GTEST_SKIP() << "only NTFS answers file records";
  HANDLE volume = OpenNt(Path(""), GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(volume);
  NTFS_VOLUME_DATA_BUFFER data{};
  DWORD returned = 0;
  ASSERT_TRUE(DeviceIoControl(volume, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, &data, sizeof data, &returned, nullptr));
  const std::uint32_t size = data.BytesPerFileRecordSegment;
  const std::uint32_t sector = data.BytesPerSector;
  bool moved = false;
  for (const auto& [name, bytes] : files_) {
    HANDLE file = OpenNt(Path(name), GENERIC_READ);
    ASSERT_TRUE(file) << name;
    std::vector<Piece> runs;
    std::vector<std::uint8_t> bits;
    ASSERT_TRUE(Runs(file, &runs) && Bitmap(volume, &bits));
    if (runs.size() < 2) {
      NtClose(file);
      continue;
    }
    FILE_INTERNAL_INFORMATION id{};
    IO_STATUS_BLOCK iosb{};
    ASSERT_EQ(NtQueryInformationFile(file, &iosb, &id, sizeof id, FileInternalInformation), STATUS_SUCCESS);
    const std::uint64_t number = static_cast<std::uint64_t>(id.IndexNumber.QuadPart) & 0xFFFFFFFFFFFFull;
    const std::int64_t target = FreeStretch(bits, runs[0].length);
    ASSERT_GE(target, 0);
    ASSERT_TRUE(Move(volume, file, runs[0].vcn, target, runs[0].length)) << name;
    NtClose(file);

    std::vector<std::uint8_t> answer(12 + size);
    auto asked = static_cast<LONGLONG>(number);
    ASSERT_TRUE(DeviceIoControl(volume, FSCTL_GET_NTFS_FILE_RECORD, &asked, sizeof asked, answer.data(),
                                static_cast<DWORD>(answer.size()), &returned, nullptr));
    // The record from the table's first run, its update sequence applied.
    std::vector<std::uint8_t> raw(size);
    LARGE_INTEGER at;
    at.QuadPart = data.MftStartLcn.QuadPart * data.BytesPerCluster + static_cast<LONGLONG>(number * size);
    ASSERT_EQ(NtReadFile(volume, nullptr, nullptr, nullptr, &iosb, raw.data(), size, &at, nullptr), STATUS_SUCCESS);
    std::uint16_t array = 0, count = 0;
    std::memcpy(&array, raw.data() + 4, 2);
    std::memcpy(&count, raw.data() + 6, 2);
    ASSERT_EQ(count, size / sector + 1);
    for (std::uint32_t i = 1; i < count; ++i) std::memcpy(raw.data() + i * sector - 2, raw.data() + array + 2 * i, 2);
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), answer.begin() + 12)) << name << ": the record before its move";
    moved = true;
    break;
  }
  EXPECT_TRUE(moved);
  NtClose(volume);
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SharedVolumeTest,
                         ::testing::Values(SharedCase{"Ntfs", 'E', true}, SharedCase{"Fat32", 'D', false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The request lock between two processes, taken the fast way (a marked
// slot in the shared page) or the slow way: a live holder keeps out whom
// it must and no one else, and a holder killed inside its request keeps
// out no one, whichever way it held it.
struct HolderCase {
  const char* name;
  bool holder_writes;  // the child holds the request exclusive
  bool holder_dies;    // and is killed while holding it
  bool other_writes;   // what this process asks for meanwhile
  bool other_waits;    // whether it must wait for the holder
};

void PrintTo(const HolderCase& c, std::ostream* out) { *out << c.name; }

class RequestLockTest : public ::testing::TestWithParam<HolderCase> {};

TEST_P(RequestLockTest, AHolderKeepsOutWhomItMustAndADeadOneNoOne) {
  const HolderCase& c = GetParam();
  iotest::TempFolder temp;
  const GUID volume{0x12345678, 0x9abc, 0x4def, {0x80, 1, 2, 3, 4, 5, 6, 7}};
  int ready[2], go[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(go), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    CImageCoherence holder;
    if (!holder.Arrive(volume)) ::_exit(2);
    {
      CImageCoherence::CRequest request(holder, c.holder_writes);
      if (c.holder_writes) holder.Advance();
      if (::write(ready[1], "r", 1) != 1) ::_exit(3);
      char byte;
      if (::read(go[0], &byte, 1) != 1) ::_exit(4);
    }
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  if (c.holder_dies) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  }

  // Asked from a thread, so that a request that never ends fails the test
  // instead of hanging it (the object is left behind then, on purpose).
  auto* other = new CImageCoherence;
  ASSERT_TRUE(other->Arrive(volume));
  struct Shared {
    std::mutex lock;
    std::condition_variable changed;
    bool inside = false;
  };
  auto shared = std::make_shared<Shared>();
  std::thread asker([other, shared, writes = c.other_writes] {
    {
      CImageCoherence::CRequest request(*other, writes);
      std::lock_guard<std::mutex> guard(shared->lock);
      shared->inside = true;
    }
    shared->changed.notify_all();
  });
  auto inside_within = [&](std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(shared->lock);
    return shared->changed.wait_for(guard, limit, [&] { return shared->inside; });
  };
  if (c.other_waits) {
    EXPECT_FALSE(inside_within(std::chrono::milliseconds(300))) << "got in while the holder was inside";
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  if (!inside_within(std::chrono::seconds(60))) {
    ADD_FAILURE() << "still waiting for the request lock";
    asker.detach();
    if (!c.holder_dies && !c.other_waits) ::kill(pid, SIGKILL);
    return;
  }
  asker.join();
  if (!c.holder_dies && !c.other_waits) {
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  }
  // A writer advanced the generation before it was killed or let go, and
  // after it anyone gets in the fast way or the slow way, both kinds.
  EXPECT_EQ(other->Generation(), c.holder_writes ? 1u : 0u);
  for (bool writes : {false, true, false}) CImageCoherence::CRequest again(*other, writes);
  delete other;
  for (int fd : {ready[0], ready[1], go[0], go[1]}) ::close(fd);
}

INSTANTIATE_TEST_SUITE_P(Holders, RequestLockTest,
                         ::testing::Values(HolderCase{"ReaderKeepsOutWriter", false, false, true, true},
                                           HolderCase{"ReaderLetsReaderIn", false, false, false, false},
                                           HolderCase{"WriterKeepsOutReader", true, false, false, true},
                                           HolderCase{"WriterKeepsOutWriter", true, false, true, true},
                                           HolderCase{"DeadReaderKeepsOutNoWriter", false, true, true, false},
                                           HolderCase{"DeadWriterKeepsOutNoReader", true, true, false, false},
                                           HolderCase{"DeadWriterKeepsOutNoWriter", true, true, true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
