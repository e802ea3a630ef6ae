// The file facilities the cleaning tools stand on, on a folder drive:
// sparse files (their allocated ranges checked against filefrag), the
// compression attribute, the handle flags of a secure overwrite, 8.3
// names, and junctions and symbolic links with their reparse data.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/fs/FsInternal.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/text.h"

namespace fsys = std::filesystem;

namespace {

class FileFacilitiesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_prefix_.emplace("files");
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
  }
  void TearDown() override { test_prefix_.reset(); }

  // Gives the host path of a Windows name, for tools such as filefrag that know nothing of drive
  // letters. A failed translation is recorded but does not stop the caller, which then gets
  // whatever HostPathOf left in the path.
  static fsys::path Host(const std::u16string& name) {
    fsys::path host;
    EXPECT_EQ(win::fs::HostPathOf(name, &host), 0u);
    return host;
  }

  // A refusal comes back as INVALID_HANDLE_VALUE with the reason in the last error, so a caller
  // that wants the reason must read it before making another call.
  static HANDLE Open(const std::u16string& name, DWORD access, DWORD share, DWORD disposition, DWORD flags = 0) {
    return CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
  }

  // DeviceIoControl's outcome: 0 or the last error.
  static DWORD Control(HANDLE h, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
                       DWORD* returned) {
    // On success the last error is not consulted, so a stale value cannot turn into a false
    // failure. The cast is needed because DeviceIoControl takes its input through a pointer to
    // non-const.
    return DeviceIoControl(h, code, const_cast<void*>(in), in_size, out, out_size, returned, nullptr) ? 0
                                                                                                      : GetLastError();
  }

  // Optional, so that the prefix is built in SetUp and destroyed in TearDown instead of living
  // exactly as long as the fixture object.
  std::optional<TestPrefix> test_prefix_;
};

// ---- Sparse files ------------------------------------------------------------------------

struct Range {
  // Both are in bytes and the end is exclusive: {0, 4096} covers bytes 0 to 4095, and a range
  // starting at 4096 touches it without overlapping.
  LONGLONG offset, length;
  bool operator==(const Range& other) const { return offset == other.offset && length == other.length; }
};

// GoogleTest picks this up when a comparison fails and prints (0, 65536) instead of the raw bytes
// of the struct.
std::ostream& operator<<(std::ostream& out, const Range& range) {
  return out << "(" << range.offset << ", " << range.length << ")";
}

// The allocated ranges as the secure overwrite reads them: room for five
// at a time, going on after the last while the answer is ERROR_MORE_DATA.
std::vector<Range> AllocatedRanges(HANDLE h, LONGLONG size) {
  std::vector<Range> found;
  FILE_ALLOCATED_RANGE_BUFFER query{};
  // The offset is still 0 from the braces, so the first query covers the whole file. Later turns
  // move the offset forward and shorten the length by as much, which keeps the query's end at
  // size.
  query.Length.QuadPart = size;
  for (;;) {
    FILE_ALLOCATED_RANGE_BUFFER ranges[5]{};
    DWORD returned = 0;
    BOOL ok = DeviceIoControl(h, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, ranges, sizeof ranges, &returned,
                              nullptr);
    const DWORD error = ok ? 0 : GetLastError();
    EXPECT_TRUE(error == 0 || error == ERROR_MORE_DATA) << error;
    // The call reports bytes, not ranges: 80 bytes are five ranges of 16, 32 bytes are two. The
    // count is used under ERROR_MORE_DATA as well, because the buffer then holds the ranges that
    // did fit.
    const DWORD count = returned / sizeof ranges[0];
    for (DWORD i = 0; i < count; ++i) found.push_back({ranges[i].FileOffset.QuadPart, ranges[i].Length.QuadPart});
    // An answer of ERROR_MORE_DATA with no range in it also ends the loop. There would be no last
    // range to go on from, and ranges[count - 1] would index outside the array.
    if (error != ERROR_MORE_DATA || count == 0) return found;
    const LONGLONG end = ranges[count - 1].FileOffset.QuadPart + ranges[count - 1].Length.QuadPart;
    // Goes on where the last range ended. With seven separate pieces the fifth ends at 701 * 4096,
    // so the next query covers the remaining 1347 * 4096 bytes of the 2048 * 4096.
    query.FileOffset.QuadPart = end;
    query.Length.QuadPart = size - end;
  }
}

// The file's data extents by filefrag -v (the kernel's extent map), joined
// where they meet and cut at the file's end; nullopt when the host cannot
// say (no filefrag, or a file system without an extent map).
std::optional<std::vector<Range>> FilefragRanges(const fsys::path& file, LONGLONG size) {
  // The quotes keep a path with spaces in one piece for the shell. Error output is dropped because
  // a failure is recognised by the exit status, not by text.
  const std::string command = "filefrag -v '" + file.string() + "' 2>/dev/null";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return std::nullopt;
  std::string text;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, pipe)) text += buffer;
  // pclose returns the command's wait status. A missing filefrag makes the shell exit with a
  // non-zero status, so it ends here as nullopt just as an unsupported file system does.
  if (::pclose(pipe) != 0) return std::nullopt;
  std::smatch match;
  // Extents are listed in blocks, and this phrase in the header tells how many bytes a block has.
  // Without it no byte offset can be worked out.
  if (!std::regex_search(text, match, std::regex(R"(blocks of (\d+) bytes)"))) return std::nullopt;
  const LONGLONG block = static_cast<LONGLONG>(std::stoll(match[1]));
  std::vector<Range> ranges;
  // Captures the first and last logical block of an extent row. The physical blocks further along
  // the row are ignored, since only the place within the file is compared; lines that do not begin
  // with a number and a colon are passed over.
  const std::regex extent(R"(^\s*\d+:\s+(\d+)\.\.\s*(\d+):)");
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, match, extent)) continue;
    const LONGLONG first = static_cast<LONGLONG>(std::stoll(match[1])) * block;
    // The last block is inclusive, hence the + 1: blocks 0 to 15 of 4096 bytes end at 65536. The
    // cut matters for a partly used last block: a file of 1000 * 4096 + 100 bytes ends 100 bytes
    // into block 1000, not at the block's end.
    const LONGLONG end = std::min<LONGLONG>((std::stoll(match[2]) + 1) * block, size);
    // The host may store one stretch of the file in several places on the disk and list it as
    // several extents. Joining those that meet in the file leaves one range for one stretch of
    // data.
    if (!ranges.empty() && ranges.back().offset + ranges.back().length == first)
      ranges.back().length = end - ranges.back().offset;
    else
      ranges.push_back({first, end - first});
  }
  return ranges;
}

// One file layout. The steps run in the order of the fields from written on, with the size set
// between writing and zeroing, so a case can end in data or in a hole.
struct SparseCase {
  const char* what;
  LONGLONG size;
  std::vector<Range> written;  // data written; the rest stays a hole
  std::vector<Range> zeroed;   // then given back with FSCTL_SET_ZERO_DATA
};

TEST_F(FileFacilitiesTest, SparseRangesAgreeWithFilefrag) {
  // Pieces are laid out in units of 4096 bytes, so that on a host with blocks of that size a
  // written piece fills whole blocks and the two maps can agree exactly.
  constexpr LONGLONG K = 4096;
  const SparseCase cases[] = {
      {"empty", 0, {}, {}},
      {"all hole", 1024 * K, {}, {}},
      {"data then hole", 1024 * K, {{0, 16 * K}}, {}},
      {"hole then data to the end", 1024 * K, {{1000 * K, 24 * K}}, {}},
      {"odd length at the end", 1000 * K + 100, {{1000 * K, 100}}, {}},
      {"seven pieces: more than one answer holds",
       2048 * K,
       {{0, K}, {100 * K, 2 * K}, {300 * K, K}, {500 * K, 8 * K}, {700 * K, K}, {900 * K, K}, {2000 * K, 48 * K}},
       {}},
      {"written through, then holes punched", 512 * K, {{0, 512 * K}}, {{64 * K, 64 * K}, {256 * K, 128 * K}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::u16string name = u"C:\\sparse.bin";
    // The cases share one name, and CREATE_ALWAYS empties what the case before left. This open
    // shares nothing, so the handle must be closed at the end of each turn.
    HANDLE h = Open(name, GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    // The mark comes before any data, so that the stretches skipped by the writes may stay holes.
    // Without it the range query would report the whole file as allocated and could not be held
    // against filefrag.
    ASSERT_EQ(Control(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned), 0u);
    for (const auto& piece : c.written) {
      std::string data(static_cast<std::size_t>(piece.length), 'd');
      LARGE_INTEGER at;
      at.QuadPart = piece.offset;
      ASSERT_TRUE(SetFilePointerEx(h, at, nullptr, FILE_BEGIN));
      DWORD put = 0;
      ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr));
    }
    LARGE_INTEGER end;
    end.QuadPart = c.size;
    // Sets the length without writing: "data then hole" grows from 65536 to 4194304 bytes here.
    // Where the last piece already reaches the end, the size stays as it is.
    ASSERT_TRUE(SetFilePointerEx(h, end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(h));
    for (const auto& piece : c.zeroed) {
      FILE_ZERO_DATA_INFORMATION zero{};
      zero.FileOffset.QuadPart = piece.offset;
      // BeyondFinalZero is the first byte left alone, not a length: the piece {64 * K, 64 * K} is
      // passed as 64 * K and 128 * K.
      zero.BeyondFinalZero.QuadPart = piece.offset + piece.length;
      ASSERT_EQ(Control(h, FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &returned), 0u);
    }
    // Both maps are read after the flush, so that they describe data the host has written out and
    // not writes still waiting for their blocks.
    ASSERT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(GetFileAttributesW(name.c_str()) & FILE_ATTRIBUTE_SPARSE_FILE, FILE_ATTRIBUTE_SPARSE_FILE);

    const std::vector<Range> ranges = AllocatedRanges(h, c.size);
    const auto filefrag = FilefragRanges(Host(name), c.size);
    // GTEST_SKIP returns from the test, so the handle is closed by hand first. The cases that
    // remain are skipped along with this one.
    if (!filefrag) {
      CloseHandle(h);
      GTEST_SKIP() << "filefrag cannot map files here";
    }
    EXPECT_EQ(ranges, *filefrag);
    // What was written is inside what is allocated; what was punched is not.
    for (const auto& piece : c.written) {
      bool covered = false;
      for (const auto& r : ranges)
        covered |= r.offset <= piece.offset && piece.offset + piece.length <= r.offset + r.length;
      // In the last case one written piece covers the whole file and the holes cut it into three,
      // so no single range covers it. Overlapping a zeroed piece excuses it.
      bool punched = false;
      for (const auto& z : c.zeroed)
        punched |= z.offset < piece.offset + piece.length && piece.offset < z.offset + z.length;
      EXPECT_TRUE(covered || punched) << piece;
    }
    // The overlap test treats ends as exclusive, so a range that stops exactly where a hole begins
    // does not count as reaching into it.
    for (const auto& z : c.zeroed)
      for (const auto& r : ranges) EXPECT_FALSE(r.offset < z.offset + z.length && z.offset < r.offset + r.length) << r;
    CloseHandle(h);
  }
}

TEST_F(FileFacilitiesTest, AllocatedRangesOfPlainFilesAndBadQueries) {
  HANDLE h = Open(u"C:\\plain.bin", GENERIC_READ | GENERIC_WRITE, 0, CREATE_ALWAYS);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(h, "abc", 3, &put, nullptr));
  // Three bytes are written and the end is then moved to 1048576, so most of the file was never
  // written and the host is free to keep it as a hole.
  ASSERT_EQ(SetFilePointer(h, 1 << 20, nullptr, FILE_BEGIN), 1u << 20);
  ASSERT_TRUE(SetEndOfFile(h));
  // A file not marked sparse is allocated all through, whatever the host keeps.
  EXPECT_EQ(AllocatedRanges(h, 1 << 20), (std::vector<Range>{{0, 1 << 20}}));
  // Zeroing a plain file writes zeros and gives nothing back.
  FILE_ZERO_DATA_INFORMATION zero{};
  // The offset is 0 from the braces, so bytes 0 and 1 are zeroed and the "c" at offset 2 must
  // survive.
  zero.BeyondFinalZero.QuadPart = 2;
  DWORD returned = 0;
  ASSERT_EQ(Control(h, FSCTL_SET_ZERO_DATA, &zero, sizeof zero, nullptr, 0, &returned), 0u);
  char back[3] = {};
  DWORD got = 0;
  ASSERT_EQ(SetFilePointer(h, 0, nullptr, FILE_BEGIN), 0u);
  ASSERT_TRUE(ReadFile(h, back, 3, &got, nullptr));
  // The explicit length keeps the leading NUL bytes in the expected string; built from the literal
  // alone it would be empty.
  EXPECT_EQ(std::string(back, 3), std::string("\0\0c", 3));

  struct BadQuery {
    const char* what;
    LONGLONG offset, length;
    // The room offered for the answer. 80 bytes hold all five ranges of the array, while 8 bytes
    // are half of one range.
    DWORD out_size;
    DWORD error;
  };
  const BadQuery bad[] = {{"negative offset", -1, 10, 80, ERROR_INVALID_PARAMETER},
                          {"negative length", 0, -10, 80, ERROR_INVALID_PARAMETER},
                          {"no room for one range", 0, 10, 8, ERROR_INSUFFICIENT_BUFFER}};
  for (const auto& b : bad) {
    SCOPED_TRACE(b.what);
    FILE_ALLOCATED_RANGE_BUFFER query{}, out[5]{};
    query.FileOffset.QuadPart = b.offset;
    query.Length.QuadPart = b.length;
    EXPECT_EQ(Control(h, FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, out, b.out_size, &returned), b.error);
  }
  // Clearing the mark: the file is plain again.
  FILE_SET_SPARSE_BUFFER clear{0};
  ASSERT_EQ(Control(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned), 0u);
  EXPECT_NE(GetFileAttributesW(u"C:\\plain.bin") & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
  // One control code does both: without input it sets the mark, and with a buffer whose flag is 0
  // it clears it.
  ASSERT_EQ(Control(h, FSCTL_SET_SPARSE, &clear, sizeof clear, nullptr, 0, &returned), 0u);
  EXPECT_EQ(GetFileAttributesW(u"C:\\plain.bin") & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
  CloseHandle(h);
  // The mark needs a handle that may write.
  h = Open(u"C:\\plain.bin", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  EXPECT_EQ(Control(h, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned), ERROR_ACCESS_DENIED);
  CloseHandle(h);
}

// ---- Compression ---------------------------------------------------------------------------

TEST_F(FileFacilitiesTest, CompressionAsTheBackupCompressesItsFile) {
  DWORD flags = 0;
  WCHAR fs_name[MAX_PATH + 1];
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, nullptr, nullptr, &flags, fs_name, MAX_PATH + 1));
  EXPECT_EQ(flags & FS_FILE_COMPRESSION, FS_FILE_COMPRESSION);
  EXPECT_EQ(flags & FILE_SUPPORTS_SPARSE_FILES, FILE_SUPPORTS_SPARSE_FILES);
  EXPECT_EQ(std::u16string(fs_name), u"NTFS");

  HANDLE h = Open(u"C:\\backup.reg", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(h, "exported", 8, &put, nullptr));
  CloseHandle(h);
  // Existing only, read and write, no sharing.
  h = Open(u"C:\\backup.reg", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Starts at a value that is neither expected format, so a call that reports success without
  // writing the state is caught.
  USHORT state = 0xFFFF;
  DWORD returned = 0;
  ASSERT_EQ(Control(h, FSCTL_GET_COMPRESSION, nullptr, 0, &state, sizeof state, &returned), 0u);
  EXPECT_EQ(returned, sizeof state);
  EXPECT_EQ(state, COMPRESSION_FORMAT_NONE);
  // COMPRESSION_FORMAT_DEFAULT leaves the choice of format to the file system, so the state read
  // back is LZNT1 and not the value sent.
  const USHORT compress = COMPRESSION_FORMAT_DEFAULT;
  ASSERT_EQ(Control(h, FSCTL_SET_COMPRESSION, &compress, sizeof compress, nullptr, 0, &returned), 0u);
  ASSERT_EQ(Control(h, FSCTL_GET_COMPRESSION, nullptr, 0, &state, sizeof state, &returned), 0u);
  EXPECT_EQ(state, COMPRESSION_FORMAT_LZNT1);
  const USHORT unknown = 3;
  EXPECT_EQ(Control(h, FSCTL_SET_COMPRESSION, &unknown, sizeof unknown, nullptr, 0, &returned),
            ERROR_INVALID_PARAMETER);
  CloseHandle(h);
  // Compared whole, not by one bit: creating the file gave it ARCHIVE, compressing it added
  // COMPRESSED, and nothing else may have appeared.
  EXPECT_EQ(GetFileAttributesW(u"C:\\backup.reg"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_COMPRESSED);
  // SetFileAttributesW changes neither the compressed nor the sparse bit.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\backup.reg", FILE_ATTRIBUTE_NORMAL));
  // ARCHIVE is gone because the call replaced the settable bits. NORMAL is reported only when no
  // other bit is set, so beside COMPRESSED it does not show.
  EXPECT_EQ(GetFileAttributesW(u"C:\\backup.reg"), FILE_ATTRIBUTE_COMPRESSED);

  // A read-only handle cannot change the state; the data reads as written.
  h = Open(u"C:\\backup.reg", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING);
  const USHORT none = COMPRESSION_FORMAT_NONE;
  EXPECT_EQ(Control(h, FSCTL_SET_COMPRESSION, &none, sizeof none, nullptr, 0, &returned), ERROR_ACCESS_DENIED);
  char data[16] = {};
  ASSERT_TRUE(ReadFile(h, data, sizeof data, &put, nullptr));
  EXPECT_EQ(std::string(data, put), "exported");
  CloseHandle(h);

  // The compressed-file overwrite opens the volume with no access rights.
  HANDLE volume = Open(u"\\\\.\\C:", 0, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING);
  // An EXPECT, so that a failure here still lets the free-space check run; the handle is therefore
  // tested before it is closed.
  EXPECT_NE(volume, INVALID_HANDLE_VALUE) << GetLastError();
  if (volume != INVALID_HANDLE_VALUE) CloseHandle(volume);
  DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &sectors, &bytes, &free_clusters, &clusters));
  EXPECT_GT(sectors * bytes, 0u);
}

// ---- Handle flags -----------------------------------------------------------------------------

TEST_F(FileFacilitiesTest, TheSecureOverwriteHandle) {
  const DWORD kOverwrite = FILE_FLAG_WRITE_THROUGH | FILE_FLAG_DELETE_ON_CLOSE;
  HANDLE make = Open(u"C:\\secret.txt", GENERIC_WRITE, 0, CREATE_NEW);
  ASSERT_NE(make, INVALID_HANDLE_VALUE);
  CloseHandle(make);
  HANDLE h = Open(u"C:\\secret.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, kOverwrite);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Every write reaches the disk.
  auto file = win::LookupHandleAs<win::fs::detail::CHostFile>(h);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(::fcntl(file->fd, F_GETFL) & O_DSYNC, O_DSYNC);
  // While this extra reference lives, closing the handle would not end the file object, and the
  // deletion expected after CloseHandle could not be relied on.
  file.reset();  // the handle alone holds the file

  struct Second {
    const char* what;
    DWORD access, share;
    DWORD error;  // 0: opens
  };
  const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Sharing must hold in both directions. The second open may share everything and still fails
  // with 32, because the first handle shares nothing; an open with access 0 asks for no data and
  // is let through.
  const Second seconds[] = {
      {"reader sharing everything", GENERIC_READ, share_all, ERROR_SHARING_VIOLATION},
      {"writer sharing everything", GENERIC_WRITE, share_all, ERROR_SHARING_VIOLATION},
      {"another unshared open", GENERIC_READ | GENERIC_WRITE, 0, ERROR_SHARING_VIOLATION},
      {"an existence probe", 0, share_all, 0},
  };
  for (const auto& s : seconds) {
    SCOPED_TRACE(s.what);
    HANDLE other = Open(u"C:\\secret.txt", s.access, s.share, OPEN_EXISTING);
    if (s.error == 0) {
      EXPECT_NE(other, INVALID_HANDLE_VALUE);
      CloseHandle(other);
    } else {
      EXPECT_EQ(other, INVALID_HANDLE_VALUE);
      EXPECT_EQ(GetLastError(), s.error);
    }
  }
  // Deleting needs the open handles to share deletion, which this one does not. The file goes
  // through its own handle's delete-on-close flag, and only when that handle is closed.
  EXPECT_FALSE(DeleteFileW(u"C:\\secret.txt"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(h, "ccc", 3, &put, nullptr));
  ASSERT_TRUE(FlushFileBuffers(h));
  EXPECT_NE(GetFileAttributesW(u"C:\\secret.txt"), INVALID_FILE_ATTRIBUTES);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"C:\\secret.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // A read-only file is not opened for deletion, and stays.
  make = Open(u"C:\\kept.txt", GENERIC_WRITE, 0, CREATE_NEW, FILE_ATTRIBUTE_READONLY);
  // The read-only attribute binds later opens, not the one that creates the file. Closing this
  // handle first makes sure that the refusal below is about the attribute (5) and not about
  // sharing (32).
  CloseHandle(make);
  EXPECT_EQ(Open(u"C:\\kept.txt", GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, kOverwrite), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_NE(GetFileAttributesW(u"C:\\kept.txt"), INVALID_FILE_ATTRIBUTES);
}

// ---- 8.3 names ------------------------------------------------------------------------------------

TEST_F(FileFacilitiesTest, ShortNamesAsNtfsMakesThem) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\names", nullptr));
  struct Case {
    std::u16string name;        // created in this order
    std::u16string short_name;  // empty: the name is its own 8.3 name
  };
  // The short names follow one pattern: up to six characters of the base, a tilde and a number,
  // then up to three characters of the last extension, all in upper case. Spaces and extra dots
  // are dropped and "+" becomes "_", so "x.tar.gz" gives XTAR~1.GZ and "a+b.txt" gives A_B~1.TXT.
  std::vector<Case> cases = {
      {u"readme.txt", u""},
      {u"SETUP.EXE", u""},
      {u"Long File Name.html", u"LONGFI~1.HTM"},
      {u"Long File Names.html", u"LONGFI~2.HTM"},
      {u".gitignore", u"GITIGN~1"},
      {u"a+b.txt", u"A_B~1.TXT"},
      {u"x.tar.gz", u"XTAR~1.GZ"},
      {u"twowor~1", u""},  // a legal name that holds a candidate: the next one is handed out
      {u"two words", u"TWOWOR~2"},
      {u"TooLongName", u"TOOLON~1"},
  };
  // Ten names with the same first six characters. The tenth needs two digits, so its stem shrinks
  // from DOCUME to DOCUM to stay within eight characters.
  for (int i = 1; i <= 10; ++i)
    cases.push_back({u"Document " + win::FromUtf8(std::to_string(i)) + u".txt",
                     i < 10 ? u"DOCUME~" + win::FromUtf8(std::to_string(i)) + u".TXT" : u"DOCUM~10.TXT"});
  // The files are all made before any name is checked, so a short name must also have stayed the
  // same while later rivals arrived.
  for (const auto& c : cases) {
    HANDLE h = Open(u"C:\\names\\" + c.name, GENERIC_WRITE, 0, CREATE_NEW);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << win::ToUtf8(c.name);
    CloseHandle(h);
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.name));
    const std::u16string full = u"C:\\names\\" + c.name;
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(full.c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    EXPECT_EQ(std::u16string(data.cAlternateFileName), c.short_name);
    // Length first, then the conversion.
    const std::u16string expected = u"C:\\names\\" + (c.short_name.empty() ? c.name : c.short_name);
    // Without a buffer the result counts the terminating NUL; once the name fits, it does not.
    // Hence size() + 1 here and size() for the second call.
    const DWORD needed = GetShortPathNameW(full.c_str(), nullptr, 0);
    EXPECT_EQ(needed, expected.size() + 1);
    std::vector<WCHAR> buffer(needed);
    EXPECT_EQ(GetShortPathNameW(full.c_str(), buffer.data(), needed), expected.size());
    EXPECT_EQ(std::u16string(buffer.data()), expected);
    // Back to the long form, and the short form opens the file.
    WCHAR long_form[MAX_PATH];
    EXPECT_EQ(GetLongPathNameW(expected.c_str(), long_form, MAX_PATH), full.size());
    EXPECT_EQ(std::u16string(long_form), full);
    EXPECT_NE(GetFileAttributesW(expected.c_str()), INVALID_FILE_ATTRIBUTES);
  }
  // A listing carries the short names too.
  WIN32_FIND_DATAW data{};
  // Only the first match is read, so the listing must give "Long File Name.html" before "Long File
  // Names.html".
  HANDLE find = FindFirstFileW(u"C:\\names\\Long*", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cAlternateFileName), u"LONGFI~1.HTM");
  FindClose(find);

  // The folders every machine has, in the order they were made.
  WCHAR path[MAX_PATH];
  // The final backslash is kept and counted: 3 + 8 + 1 + 8 + 1 = 21.
  EXPECT_EQ(GetShortPathNameW(u"C:\\Program Files\\Common Files\\", path, MAX_PATH), 21u);
  EXPECT_EQ(std::u16string(path), u"C:\\PROGRA~1\\COMMON~1\\");
  // "Program Files (x86)" has the same first six characters as "Program Files", which took number
  // 1, so it has number 2.
  EXPECT_EQ(GetShortPathNameW(u"c:\\program files (x86)", path, MAX_PATH), 11u);
  EXPECT_EQ(std::u16string(path), u"C:\\PROGRA~2");
  EXPECT_EQ(GetLongPathNameW(u"C:\\PROGRA~2\\common~1", path, MAX_PATH), 35u);
  EXPECT_EQ(std::u16string(path), u"C:\\Program Files (x86)\\Common Files");
  // Missing names fail in both directions.
  for (auto* convert : {&GetShortPathNameW, &GetLongPathNameW}) {
    EXPECT_EQ(convert(u"C:\\names\\missing.txt", path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(convert(u"C:\\NOSUCH~1\\x", path, MAX_PATH), 0u);
    EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  }
}

// ---- Reparse points ----------------------------------------------------------------------------

// A mount-point reparse buffer naming `target` (a drive path), as a tool
// that makes a junction writes it.
std::vector<BYTE> JunctionBuffer(const std::u16string& target) {
  const std::u16string substitute = u"\\??\\" + target;
  // Sizes are in bytes, two to a UTF-16 unit, and each name has its NUL. For C:\Target the names
  // have 13 and 9 units, so this is (14 + 10) * 2 = 48 and the buffer 64 bytes.
  const std::size_t names = (substitute.size() + 1 + target.size() + 1) * 2;
  std::vector<BYTE> b(16 + names, 0);
  // Stores the low 16 bits of a value with the low byte first, the byte order of the buffer's
  // length and offset fields.
  auto put16 = [&](std::size_t at, std::size_t v) {
    b[at] = static_cast<BYTE>(v);
    b[at + 1] = static_cast<BYTE>(v >> 8);
  };
  const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(b.data(), &tag, 4);
  // The length leaves out the 8-byte header in front of it: 56 for a buffer of 64 bytes.
  put16(4, b.size() - 8);
  put16(8, 0);
  put16(10, substitute.size() * 2);
  // Name offsets count from byte 16, where the names begin, and the lengths leave out the NULs.
  // For C:\Target the substitute name is at 0 with 26 bytes and the print name at 28 with 18.
  put16(12, (substitute.size() + 1) * 2);
  put16(14, target.size() * 2);
  std::memcpy(b.data() + 16, substitute.data(), substitute.size() * 2);
  std::memcpy(b.data() + 16 + (substitute.size() + 1) * 2, target.data(), target.size() * 2);
  return b;
}

struct ReparseRead {
  DWORD tag = 0;
  std::u16string substitute, print;
  DWORD flags = 0;
};

// The reparse data of a path as the disk-space tools read it: opened (a
// folder with a final backslash) with no access, backup semantics and the
// link itself, into a zeroed 16384-byte buffer.
DWORD ReadReparse(std::u16string path, ReparseRead* read) {
  // A missing path takes this branch too, since INVALID_FILE_ATTRIBUTES has all bits set; the open
  // below then fails and its error is returned.
  if ((GetFileAttributesW(path.c_str()) & FILE_ATTRIBUTE_DIRECTORY) && path.back() != u'\\') path += u'\\';
  HANDLE h = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (h == INVALID_HANDLE_VALUE) return GetLastError();
  std::vector<BYTE> b(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, 0);
  DWORD returned = 0;
  BOOL ok = DeviceIoControl(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, b.data(), 16384, &returned, nullptr);
  // The error is saved before CloseHandle, which may change the last error.
  DWORD error = ok ? 0 : GetLastError();
  CloseHandle(h);
  if (error) return error;
  auto u16 = [&](std::size_t at) { return static_cast<std::size_t>(b[at] | (b[at + 1] << 8)); };
  std::memcpy(&read->tag, b.data(), 4);
  EXPECT_EQ(u16(4) + 8, returned);
  // A symbolic link has four bytes of flags at offset 16, ahead of the names, so its names begin
  // at 20. A mount point has no flags field, its names begin at 16 and read->flags keeps its
  // initial 0.
  const std::size_t buffer_at = read->tag == IO_REPARSE_TAG_SYMLINK ? 20 : 16;
  if (read->tag == IO_REPARSE_TAG_SYMLINK) std::memcpy(&read->flags, b.data() + 16, 4);
  // Takes the position of a pair of fields: the byte offset of a name, then its byte length,
  // halved to count UTF-16 units. The pair at 8 is the substitute name, the pair at 12 the print
  // name.
  auto name = [&](std::size_t field) {
    return std::u16string(reinterpret_cast<const char16_t*>(b.data() + buffer_at + u16(field)), u16(field + 2) / 2);
  };
  read->substitute = name(8);
  read->print = name(12);
  return 0;
}

TEST_F(FileFacilitiesTest, JunctionsAndSymbolicLinks) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Target", nullptr));
  HANDLE inside = Open(u"C:\\Target\\inside.txt", GENERIC_WRITE, 0, CREATE_NEW);
  CloseHandle(inside);

  // A junction made the way tools make one: an empty folder, opened for
  // writing as itself, given a mount-point reparse buffer.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Junction", nullptr));
  HANDLE h =
      Open(u"C:\\Junction", GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<BYTE> junction = JunctionBuffer(u"C:\\Target");
  DWORD returned = 0;
  ASSERT_EQ(
      Control(h, FSCTL_SET_REPARSE_POINT, junction.data(), static_cast<DWORD>(junction.size()), nullptr, 0, &returned),
      0u);
  CloseHandle(h);
  ASSERT_TRUE(CreateSymbolicLinkW(u"C:\\Absolute", u"C:\\Target", SYMBOLIC_LINK_FLAG_DIRECTORY));
  ASSERT_TRUE(CreateSymbolicLinkW(u"C:\\Relative", u"Target\\inside.txt", 0));

  struct Case {
    std::u16string path;
    DWORD tag;
    std::u16string substitute, print;
    DWORD flags;
    DWORD attributes;
  };
  const Case cases[] = {
      {u"C:\\Junction", IO_REPARSE_TAG_MOUNT_POINT, u"\\??\\C:\\Target", u"C:\\Target", 0,
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
      {u"C:\\Absolute", IO_REPARSE_TAG_SYMLINK, u"\\??\\C:\\Target", u"C:\\Target", 0,
       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT},
      {u"C:\\Relative", IO_REPARSE_TAG_SYMLINK, u"Target\\inside.txt", u"Target\\inside.txt", SYMLINK_FLAG_RELATIVE,
       FILE_ATTRIBUTE_REPARSE_POINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.path));
    EXPECT_EQ(GetFileAttributesW(c.path.c_str()), c.attributes);
    WIN32_FIND_DATAW data{};
    HANDLE find = FindFirstFileW(c.path.c_str(), &data);
    ASSERT_NE(find, INVALID_HANDLE_VALUE);
    FindClose(find);
    // For an entry with the reparse bit a listing carries the tag here, so a junction can be told
    // from a symbolic link without opening it.
    EXPECT_EQ(data.dwReserved0, c.tag);
    EXPECT_EQ(data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, FILE_ATTRIBUTE_REPARSE_POINT);
    ReparseRead read;
    ASSERT_EQ(ReadReparse(c.path, &read), 0u);
    EXPECT_EQ(read.tag, c.tag);
    EXPECT_NE(read.tag & 0x80000000u, 0u);  // a Microsoft tag
    EXPECT_NE(read.tag & 0x20000000u, 0u);  // a name surrogate
    EXPECT_EQ(read.substitute, c.substitute);
    EXPECT_EQ(read.print, c.print);
    EXPECT_EQ(read.flags, c.flags);
  }
  // Through the junction the target's files are seen.
  EXPECT_NE(GetFileAttributesW(u"C:\\Junction\\inside.txt"), INVALID_FILE_ATTRIBUTES);
  ReparseRead read;
  EXPECT_EQ(ReadReparse(u"C:\\Target", &read), ERROR_NOT_A_REPARSE_POINT);

  // What is refused, and why.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Full", nullptr));
  CloseHandle(Open(u"C:\\Full\\x", GENERIC_WRITE, 0, CREATE_NEW));
  CloseHandle(Open(u"C:\\file.txt", GENERIC_WRITE, 0, CREATE_NEW));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Empty", nullptr));
  // A copy with only the low byte of the length changed: it now claims 255 bytes after the header,
  // while the buffer still has 64 in all.
  std::vector<BYTE> truncated = junction;
  truncated[4] = 0xFF;  // a data length past the buffer
  struct Refusal {
    const char* what;
    std::u16string path;
    DWORD access;
    const std::vector<BYTE>* buffer;
    DWORD error;
  };
  const Refusal refusals[] = {
      {"a folder with files", u"C:\\Full", GENERIC_WRITE, &junction, ERROR_DIR_NOT_EMPTY},
      {"a file", u"C:\\file.txt", GENERIC_WRITE, &junction, ERROR_DIRECTORY},
      {"a handle that may not write", u"C:\\Empty", GENERIC_READ, &junction, ERROR_ACCESS_DENIED},
      {"a damaged buffer", u"C:\\Empty", GENERIC_WRITE, &truncated, ERROR_INVALID_REPARSE_DATA},
  };
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.what);
    h = Open(r.path, r.access, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(Control(h, FSCTL_SET_REPARSE_POINT, r.buffer->data(), static_cast<DWORD>(r.buffer->size()), nullptr, 0,
                      &returned),
              r.error);
    CloseHandle(h);
  }
  // A refusal must change nothing: the full folder still has its file, and the empty one has not
  // become a reparse point.
  EXPECT_NE(GetFileAttributesW(u"C:\\Full\\x"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Empty"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_FALSE(CreateSymbolicLinkW(u"C:\\Absolute", u"C:\\Target", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);

  // Deleting the reparse point leaves an empty folder; the target keeps its files.
  h = Open(u"C:\\Junction", GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // A delete request is the bare 8-byte header, with a tag and a data length of 0. The tag must
  // match the one stored, and the mismatch must leave the junction in place, or the second request
  // would fail.
  BYTE header[8] = {};
  const DWORD wrong = IO_REPARSE_TAG_SYMLINK;
  std::memcpy(header, &wrong, 4);
  EXPECT_EQ(Control(h, FSCTL_DELETE_REPARSE_POINT, header, 8, nullptr, 0, &returned), ERROR_REPARSE_TAG_MISMATCH);
  const DWORD right = IO_REPARSE_TAG_MOUNT_POINT;
  std::memcpy(header, &right, 4);
  EXPECT_EQ(Control(h, FSCTL_DELETE_REPARSE_POINT, header, 8, nullptr, 0, &returned), 0u);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Junction"), FILE_ATTRIBUTE_DIRECTORY);
  // Removing a link removes only the link.
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Absolute"));
  EXPECT_NE(GetFileAttributesW(u"C:\\Target\\inside.txt"), INVALID_FILE_ATTRIBUTES);

  // A junction whose folder is gone is still a folder, and is removed as one.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Dangling", nullptr));
  h = Open(u"C:\\Dangling", GENERIC_WRITE, 0, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT);
  // The target is only stored, not looked up, so a junction may name a folder that does not exist.
  std::vector<BYTE> gone = JunctionBuffer(u"C:\\Gone");
  ASSERT_EQ(Control(h, FSCTL_SET_REPARSE_POINT, gone.data(), static_cast<DWORD>(gone.size()), nullptr, 0, &returned),
            0u);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Dangling"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_FALSE(DeleteFileW(u"C:\\Dangling"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Dangling"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Dangling"), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
