// Secure erasure: the passes' writes and fills, sparse and compressed
// files, and SecureDeleteFile on real files of a folder drive, whose
// overwritten data is read back through a host descriptor opened before the
// delete (an independent reader of the same inode).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <random>

#include "state/privacy/SecureErase.h"
#include "state/privacy/tests/PrivacyTestMachine.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/prefix.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

struct RecordedWrite {
  ULONGLONG offset;
  DWORD size;
  BYTE fill;
  bool operator==(const RecordedWrite&) const = default;
};

// A file object that records every write (offset, size, first byte), keeps
// the bytes they leave over an original of the file's size (the bytes on
// the disk as each pass leaves them: one copy per flush), and answers the
// allocated-range query with given ranges, five at a time.
class CRecordingFile : public win::fs::IFileObject {
 public:
  explicit CRecordingFile(ULONGLONG size, std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges = {})
      : bytes(Original(size)), m_size(size), m_ranges(std::move(ranges)) {}

  // What the file holds before any pass.
  static std::string Original(ULONGLONG size) {
    std::string original(size, '\0');
    for (ULONGLONG i = 0; i < size; ++i) original[i] = static_cast<char>(i * 7 + 1);
    return original;
  }

  DWORD Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset) override {
    const ULONGLONG at = offset ? *offset : m_position;
    const auto* data = static_cast<const BYTE*>(buffer);
    writes.push_back({at, size, size ? data[0] : BYTE{0}});
    for (DWORD i = 1; i < size; ++i)
      if (data[i] != writes.back().fill) mixed = true;
    if (at + size > bytes.size()) bytes.resize(at + size);
    std::memcpy(bytes.data() + at, data, size);
    if (!offset) m_position = at + size;
    *done = size;
    return 0;
  }
  DWORD Seek(LONGLONG distance, DWORD method, ULONGLONG* position) override {
    m_position = method == FILE_BEGIN ? distance : m_position + distance;
    if (position) *position = m_position;
    return 0;
  }
  DWORD Flush() override {
    passes.push_back(bytes);
    writes_at_flush.push_back(writes.size());
    return 0;
  }
  DWORD QueryInformation(BY_HANDLE_FILE_INFORMATION* info) override {
    *info = {};
    info->nFileSizeLow = static_cast<DWORD>(m_size);
    info->nFileSizeHigh = static_cast<DWORD>(m_size >> 32);
    return 0;
  }
  DWORD DeviceControl(DWORD code, const void* in, DWORD, void* out, DWORD out_size, DWORD* returned) override {
    if (code != FSCTL_QUERY_ALLOCATED_RANGES) return ERROR_INVALID_FUNCTION;
    ++queries;
    const auto* query = static_cast<const FILE_ALLOCATED_RANGE_BUFFER*>(in);
    const LONGLONG from = query->FileOffset.QuadPart;
    const LONGLONG to = from + query->Length.QuadPart;
    auto* result = static_cast<FILE_ALLOCATED_RANGE_BUFFER*>(out);
    DWORD count = 0, room = out_size / sizeof(FILE_ALLOCATED_RANGE_BUFFER);
    for (const auto& range : m_ranges) {
      if (range.FileOffset.QuadPart + range.Length.QuadPart <= from || range.FileOffset.QuadPart >= to) continue;
      if (count == room) {
        *returned = count * sizeof(FILE_ALLOCATED_RANGE_BUFFER);
        return ERROR_MORE_DATA;
      }
      result[count++] = range;
    }
    *returned = count * sizeof(FILE_ALLOCATED_RANGE_BUFFER);
    return 0;
  }

  std::vector<RecordedWrite> writes;
  bool mixed = false;
  std::string bytes;                         // the file as the writes left it
  std::vector<std::string> passes;           // `bytes` at each flush
  std::vector<std::size_t> writes_at_flush;  // writes.size() at each flush
  int queries = 0;

 private:
  ULONGLONG m_size;
  ULONGLONG m_position = 0;
  std::vector<FILE_ALLOCATED_RANGE_BUFFER> m_ranges;
};

FILE_ALLOCATED_RANGE_BUFFER Range(LONGLONG offset, LONGLONG length) {
  FILE_ALLOCATED_RANGE_BUFFER range{};
  range.FileOffset.QuadPart = offset;
  range.Length.QuadPart = length;
  return range;
}

std::string RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// The account whose files the tests erase: this process's own.
std::u16string Me() { return win::CurrentUser().sid; }

// The bytes one pass leaves: every range of the original holds the fill,
// whatever lies outside keeps its bytes.
std::string AfterPass(std::string bytes, const std::vector<FILE_ALLOCATED_RANGE_BUFFER>& ranges, BYTE fill) {
  for (const auto& range : ranges)
    std::memset(bytes.data() + range.FileOffset.QuadPart, fill, static_cast<std::size_t>(range.Length.QuadPart));
  return bytes;
}

// The writes of one range: each starts a whole number of 1024-byte units
// into it, all but a last one of the remainder are whole units, and they
// cover the range once in order; many units go in one write.
void ExpectUnitsOfRange(const std::vector<RecordedWrite>& writes, std::size_t& next, LONGLONG offset, LONGLONG length) {
  LONGLONG done = 0;
  std::size_t calls = 0;
  for (; done < length; ++next, ++calls) {
    ASSERT_LT(next, writes.size()) << "the range ends short at " << offset + done;
    const RecordedWrite& write = writes[next];
    ASSERT_EQ(static_cast<LONGLONG>(write.offset), offset + done);
    const LONGLONG remainder = length % 1024;
    if (done + static_cast<LONGLONG>(write.size) == length && remainder != 0 && done % 1024 == 0) {
      EXPECT_EQ(write.size, remainder) << "the remainder is written on its own";
    } else {
      EXPECT_EQ(write.size % 1024, 0u) << "a write of whole units at " << write.offset;
    }
    done += write.size;
  }
  EXPECT_EQ(done, length);
  EXPECT_LE(calls, static_cast<std::size_t>(length / (64 * 1024)) + 2) << "a range of " << length << " bytes";
}

TEST(SecureEraseTest, EachPassLeavesItsFillOverTheWholeFileInWholeUnitsThenTheRemainder) {
  // Below a unit, a few units and a remainder, whole units only, and more
  // than one write can carry.
  for (const LONGLONG size : {LONGLONG{700}, LONGLONG{2500}, LONGLONG{3 * 1024}, LONGLONG{(5 << 20) + 300}}) {
    SCOPED_TRACE(size);
    const std::u16string path = FreshFolder("plain") + u"\\a.bin";
    WriteHostFile(path, std::string(static_cast<std::size_t>(size), 'x'));
    auto file = std::make_shared<CRecordingFile>(size);
    win::UniqueHandle handle(win::InsertHandle(file));
    ASSERT_EQ(OverwriteFileContents(path, handle.Get()), S_OK);
    ASSERT_EQ(file->passes.size(), 3u) << "every pass reaches the disk before the next";
    const BYTE random = file->writes.at(file->writes_at_flush[1]).fill;
    const BYTE fills[3] = {0x63, 0x9C, random};
    const std::string original = CRecordingFile::Original(size);
    std::size_t next = 0;
    for (int pass = 0; pass < 3; ++pass) {
      EXPECT_TRUE(file->passes[pass] == AfterPass(original, {Range(0, size)}, fills[pass])) << "pass " << pass + 1;
      ExpectUnitsOfRange(file->writes, next, 0, size);
      EXPECT_EQ(next, file->writes_at_flush[pass]) << "pass " << pass + 1 << " wrote past its range";
    }
    EXPECT_FALSE(file->mixed);
  }
  EXPECT_EQ(OverwriteFileContents(u"C:\\none", INVALID_HANDLE_VALUE), E_FAIL);
}

TEST(SecureEraseTest, AnEmptyFileIsFlushedButNotWritten) {
  const std::u16string path = FreshFolder("empty") + u"\\e.bin";
  WriteHostFile(path, "");
  auto file = std::make_shared<CRecordingFile>(0);
  win::UniqueHandle handle(win::InsertHandle(file));
  EXPECT_EQ(OverwriteFileContents(path, handle.Get()), S_OK);
  EXPECT_TRUE(file->writes.empty());
  EXPECT_GE(file->passes.size(), 1u);
}

TEST(SecureEraseTest, AllocatedRangesAreQueriedAgainPastTheFifthRangeAndOnlyTheyAreWritten) {
  // Seven ranges (more than one query answers), one of them longer than
  // a write carries; the holes between keep their bytes.
  std::vector<FILE_ALLOCATED_RANGE_BUFFER> ranges;
  for (int i = 0; i < 7; ++i) ranges.push_back(Range(i * 65536LL, 1500));
  ranges.push_back(Range(8 * 65536LL, (3 << 20) + 5));
  const LONGLONG size = 8 * 65536LL + (3 << 20) + 5 + 4096;
  auto file = std::make_shared<CRecordingFile>(size, ranges);
  win::UniqueHandle handle(win::InsertHandle(file));
  ASSERT_EQ(OverwriteAllocatedRanges(handle.Get(), size, 0x63), S_OK);
  EXPECT_TRUE(file->bytes == AfterPass(CRecordingFile::Original(size), ranges, 0x63));
  std::size_t next = 0;
  for (const auto& range : ranges)
    ExpectUnitsOfRange(file->writes, next, range.FileOffset.QuadPart, range.Length.QuadPart);
  EXPECT_EQ(next, file->writes.size());
  EXPECT_FALSE(file->mixed);
  EXPECT_GE(file->queries, 2);
}

TEST(SecureEraseTest, SecureDeleteOverwritesTheDataOnDiskThenDeletes) {
  const std::u16string path = FreshFolder("delete") + u"\\secret.txt";
  const std::string original = RandomBytes((2 << 20) + 777, 1);
  WriteHostFile(path, original);
  // The inode stays readable through this descriptor after the delete.
  const int reader = ::open(HostOf(path).c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  ASSERT_EQ(SecureDeleteFile(path, Me()), S_OK);
  EXPECT_FALSE(Exists(path));
  std::string after(original.size(), '\0');
  ASSERT_EQ(::pread(reader, after.data(), after.size(), 0), static_cast<ssize_t>(after.size()));
  ::close(reader);
  EXPECT_EQ(after, std::string(after.size(), after[0])) << "the last pass wrote one byte value over all of it";
}

TEST(SecureEraseTest, WhatCannotBeOverwrittenStaysAndReportsWhy) {
  const std::u16string folder = FreshFolder("keep");
  EXPECT_EQ(SecureDeleteFile(folder + u"\\missing.txt", Me()), S_OK);
  EXPECT_EQ(SecureDeleteFile(folder + u"\\no\\such\\file", Me()), S_OK);
  EXPECT_EQ(SecureDeleteFile(folder, Me()), S_OK) << "folders are left alone";
  EXPECT_TRUE(Exists(folder));

  const std::u16string busy = folder + u"\\busy.txt";
  WriteHostFile(busy, "in use");
  win::UniqueHandle holder(CreateFileW(busy.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(holder);
  EXPECT_EQ(SecureDeleteFile(busy, Me()), HRESULT_FROM_WIN32(ERROR_SHARING_VIOLATION));
  holder.Reset();
  EXPECT_EQ(ReadHostFile(busy), "in use") << "not deleted later either";

  // A link is removed itself; what it names is neither written nor deleted.
  const std::u16string target = FreshFolder("outside") + u"\\precious.txt";
  WriteHostFile(target, "keep me");
  const std::u16string link = folder + u"\\link.txt";
  ASSERT_TRUE(CreateSymbolicLinkW(link.c_str(), target.c_str(), 0));
  EXPECT_EQ(SecureDeleteFile(link, Me()), S_OK);
  EXPECT_FALSE(Exists(link));
  EXPECT_EQ(ReadHostFile(target), "keep me");

  // A file with a second name loses this name only: the other keeps its
  // bytes.
  const std::u16string named_twice = folder + u"\\twice.txt";
  ASSERT_EQ(::link(HostOf(target).c_str(), HostOf(named_twice).c_str()), 0);
  EXPECT_EQ(SecureDeleteFile(named_twice, Me()), S_OK);
  EXPECT_FALSE(Exists(named_twice));
  EXPECT_EQ(ReadHostFile(target), "keep me");

  // A file of another account is neither overwritten nor deleted.
  if (::geteuid() != 0) return;  // only the administrator gives a file away
  const std::u16string foreign = folder + u"\\foreign.txt";
  WriteHostFile(foreign, "theirs");
  ASSERT_EQ(::chown(HostOf(foreign).c_str(), 65534, 65534), 0);
  EXPECT_EQ(SecureDeleteFile(foreign, Me()), E_ACCESSDENIED);
  EXPECT_EQ(ReadHostFile(foreign), "theirs");
}

TEST(SecureEraseTest, ASparseFileKeepsItsHoles) {
  const std::u16string path = FreshFolder("sparse") + u"\\sparse.bin";
  constexpr LONGLONG kSize = 4 << 20;
  {
    win::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr));
    const std::string data(8192, 'd');
    for (LONGLONG at : {LONGLONG{0}, LONGLONG{kSize - 8192}}) {
      LARGE_INTEGER position{};
      position.QuadPart = at;
      ASSERT_TRUE(SetFilePointerEx(file.Get(), position, nullptr, FILE_BEGIN));
      DWORD written = 0;
      ASSERT_TRUE(WriteFile(file.Get(), data.data(), 8192, &written, nullptr));
    }
  }
  const int reader = ::open(HostOf(path).c_str(), O_RDONLY);
  ASSERT_GE(reader, 0);
  const off_t hole_before = ::lseek(reader, 0, SEEK_HOLE);
  if (hole_before >= kSize) {
    ::close(reader);
    GTEST_SKIP() << "the host's file system keeps no holes";
  }
  win::UniqueHandle file(OpenForSecureDelete(path));
  ASSERT_TRUE(file);
  ASSERT_EQ(OverwriteFileContents(path, file.Get()), S_OK);
  file.Reset();
  EXPECT_EQ(::lseek(reader, 0, SEEK_HOLE), hole_before) << "the hole stays a hole";
  std::string head(8192, '\0'), tail(8192, '\0');
  ASSERT_EQ(::pread(reader, head.data(), 8192, 0), 8192);
  ASSERT_EQ(::pread(reader, tail.data(), 8192, kSize - 8192), 8192);
  ::close(reader);
  EXPECT_EQ(head, std::string(8192, head[0]));
  EXPECT_EQ(tail, head);
  EXPECT_NE(head[0], 'd');
}

TEST(SecureEraseTest, ACompressedFileIsRewrittenShiftedInPlace) {
  const std::u16string path = FreshFolder("compressed") + u"\\packed.bin";
  const std::string original = RandomBytes(200000, 2);
  WriteHostFile(path, original);
  {
    win::UniqueHandle file(
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file);
    USHORT format = COMPRESSION_FORMAT_LZNT1;
    DWORD returned = 0;
    ASSERT_TRUE(
        DeviceIoControl(file.Get(), FSCTL_SET_COMPRESSION, &format, sizeof format, nullptr, 0, &returned, nullptr));
  }
  ASSERT_TRUE(GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_COMPRESSED);
  win::UniqueHandle file(OpenForSecureDelete(path));
  ASSERT_TRUE(file);
  ASSERT_EQ(OverwriteFileContents(path, file.Get()), S_OK);
  file.Reset();
  const std::string after = ReadHostFile(path);
  ASSERT_EQ(after.size(), original.size());
  const BYTE shift = static_cast<BYTE>(after[0] - original[0]);
  for (std::size_t i = 0; i < after.size(); ++i)
    ASSERT_EQ(static_cast<BYTE>(after[i] - original[i]), shift) << "at " << i;
}

}  // namespace
