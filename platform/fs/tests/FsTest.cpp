// Tests of the folder-backed file system: dispositions, sharing across
// processes, names without case, patterns, attributes, delete-on-close,
// delayed moves, limits and drives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs/FsInternal.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/ioctl.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace fsys = std::filesystem;

namespace {

class FsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_prefix_.emplace("fs");
    prefix_ = test_prefix_->path();
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\"));
  }
  void TearDown() override {
    SetCurrentDirectoryW(u"C:\\");
    test_prefix_.reset();
  }

  // Joins the path as written, without the look-up HostPathOf does, so a test can ask the host for
  // one exact spelling and place things beside the platform.
  fsys::path Host(const std::string& below_c) { return prefix_ / "drive_c" / below_c; }

  // Replaces whatever the file held and closes the handle before returning, so the name can be
  // opened again at once. It shares nothing, so it fails while another data handle is open. The
  // ASSERTs leave only this helper; the calling test goes on.
  static void Write(const std::u16string& name, const std::string& data) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << win::ToUtf8(name) << " error " << GetLastError();
    DWORD put = 0;
    ASSERT_TRUE(WriteFile(h, data.data(), static_cast<DWORD>(data.size()), &put, nullptr));
    CloseHandle(h);
  }

  // Returns the contents, or text such as "<error 2>" when the open fails, so a table can hold
  // either in one string. It shares reading only, so a writer still holding the file makes it
  // fail, and it reads at most 65536 bytes.
  static std::string Read(const std::u16string& name) {
    HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
    std::string data(1 << 16, '\0');
    DWORD got = 0;
    ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
    CloseHandle(h);
    data.resize(got);
    return data;
  }

  std::optional<TestPrefix> test_prefix_;
  fsys::path prefix_;
};

// ---- Dispositions --------------------------------------------------------------

TEST_F(FsTest, DispositionsFollowWindowsTable) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;  // last error after the call
    // What Read returns afterwards. The text "<error 2>" thus stands for a file that still does
    // not exist.
    std::string content_after;
  };
  // ERROR_ALREADY_EXISTS beside a valid handle is no failure: CREATE_ALWAYS and OPEN_ALWAYS use it
  // to tell that the file was there before.
  const Case cases[] = {
      {CREATE_NEW, false, true, 0, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, 0, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<error 2>"},
      {OPEN_EXISTING, true, true, 0, "old"},
      {OPEN_ALWAYS, false, true, 0, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, "<error 2>"},
      {TRUNCATE_EXISTING, true, true, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("disposition " + std::to_string(c.disposition) + (c.exists ? " existing" : " missing"));
    DeleteFileW(u"C:\\d.txt");
    if (c.exists) Write(u"C:\\d.txt", "old");
    // A value no row expects. A successful open must set the last error to 0, and one that merely
    // left it alone would show 1234.
    SetLastError(1234);
    HANDLE h = CreateFileW(u"C:\\d.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(GetLastError(), c.error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    EXPECT_EQ(Read(u"C:\\d.txt"), c.content_after);
  }
  // Bad dispositions, a missing folder, TRUNCATE_EXISTING without write access.
  EXPECT_EQ(CreateFileW(u"C:\\d.txt", GENERIC_READ, 0, nullptr, 0, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The dispositions run from 1 to 5, so 0 and 6 are the nearest values on either side.
  EXPECT_EQ(CreateFileW(u"C:\\d.txt", GENERIC_READ, 0, nullptr, 6, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileW(u"C:\\nowhere\\d.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The file exists again, so the refusal that follows can only be about the missing write access.
  Write(u"C:\\d.txt", "old");
  EXPECT_EQ(CreateFileW(u"C:\\d.txt", GENERIC_READ, 0, nullptr, TRUNCATE_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FsTest, ExistenceProbeAndFolders) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Dir", nullptr));
  const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // A folder without FILE_FLAG_BACKUP_SEMANTICS: 5, which callers read as "present".
  EXPECT_EQ(CreateFileW(u"C:\\Dir", 0, share_all, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // With backup semantics the same folder opens, final backslash or not. The handle then answers
  // questions about the folder but has no data to read.
  HANDLE dir =
      CreateFileW(u"C:\\Dir\\", GENERIC_READ, share_all, nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(dir, INVALID_HANDLE_VALUE);
  BY_HANDLE_FILE_INFORMATION info{};
  ASSERT_TRUE(GetFileInformationByHandle(dir, &info));
  EXPECT_TRUE(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  DWORD got = 0;
  char byte;
  EXPECT_FALSE(ReadFile(dir, &byte, 1, &got, nullptr));
  CloseHandle(dir);
  // Access 0 on a missing file: 2, in a missing folder: 3.
  EXPECT_EQ(CreateFileW(u"C:\\Dir\\none", 0, share_all, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileW(u"C:\\None\\none", 0, share_all, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Folder calls.
  EXPECT_FALSE(CreateDirectoryW(u"C:\\Dir", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(u"C:\\None\\Sub", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The file serves twice: it keeps the folder from being removed, and it is the wrong kind of
  // thing for RemoveDirectoryW. The opposite mistake, DeleteFileW on a folder, has its own error,
  // 5.
  Write(u"C:\\Dir\\f", "x");
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Dir"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  EXPECT_FALSE(RemoveDirectoryW(u"C:\\Dir\\f"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  EXPECT_FALSE(DeleteFileW(u"C:\\Dir"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileW(u"C:\\Dir\\f"));
  EXPECT_FALSE(DeleteFileW(u"C:\\Dir\\f"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\Dir"));
}

// ---- Data and handle information --------------------------------------------------

TEST_F(FsTest, ReadWriteSeekAndSize) {
  HANDLE h = CreateFileW(u"C:\\data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::string block(32768, 'a');
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(h, block.data(), 32768, &put, nullptr));
  EXPECT_EQ(put, 32768u);
  EXPECT_EQ(GetFileSize(h, nullptr), 32768u);
  // The write left the pointer at the end, so 32768 - 4096 = 28672.
  EXPECT_EQ(SetFilePointer(h, -4096, nullptr, FILE_CURRENT), 28672u);
  EXPECT_EQ(SetFilePointer(h, 10, nullptr, FILE_BEGIN), 10u);
  // The file is cut where the pointer stands, so 10 of its 32768 bytes remain.
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size;
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, 10);
  // 10 - 20 would lie before the start of the file. The returned value could also be the low half
  // of a valid position, so the last error is what settles the failure.
  EXPECT_EQ(SetFilePointer(h, -20, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  LARGE_INTEGER zero{}, pos{};
  ASSERT_TRUE(SetFilePointerEx(h, zero, &pos, FILE_BEGIN));
  char buffer[4096];
  DWORD got = 0;
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 10u);
  ASSERT_TRUE(ReadFile(h, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u);  // end of file: success with nothing read
  ASSERT_TRUE(FlushFileBuffers(h));

  // The file's identity is taken once through the creating handle and once through an open in
  // another spelling. Equal indexes show that both names reached one file.
  BY_HANDLE_FILE_INFORMATION first{}, again{};
  ASSERT_TRUE(GetFileInformationByHandle(h, &first));
  CloseHandle(h);
  h = CreateFileW(u"c:/DATA.BIN", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(GetFileInformationByHandle(h, &again));
  EXPECT_EQ(first.nFileIndexLow, again.nFileIndexLow);
  EXPECT_EQ(first.nFileIndexHigh, again.nFileIndexHigh);
  EXPECT_EQ(again.nNumberOfLinks, 1u);
  DWORD serial = 0;
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(again.dwVolumeSerialNumber, serial);
  EXPECT_EQ(again.nFileSizeLow, 10u);
  // A read-only handle cannot write.
  EXPECT_FALSE(WriteFile(h, "x", 1, &put, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  FILETIME write_time{};
  write_time.dwHighDateTime = 0x01D62C00;  // a day in 2020
  CloseHandle(h);
  // The right to write attributes is enough to set the times, and here also to read them back; no
  // data access is asked for.
  h = CreateFileW(u"C:\\data.bin", FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  FILETIME created{0x12345600, 0x01C00000};  // a day in 1997
  // The null access time means "leave it as it is". The creation time needs a store of its own,
  // and the check by name below shows that it outlives this handle's view of it.
  ASSERT_TRUE(SetFileTime(h, &created, nullptr, &write_time));
  FILETIME read_back{}, created_back{};
  ASSERT_TRUE(GetFileTime(h, &created_back, nullptr, &read_back));
  EXPECT_EQ(read_back.dwHighDateTime, write_time.dwHighDateTime);
  EXPECT_EQ(read_back.dwLowDateTime, write_time.dwLowDateTime);
  EXPECT_EQ(created_back.dwHighDateTime, created.dwHighDateTime);
  EXPECT_EQ(created_back.dwLowDateTime, created.dwLowDateTime);
  WIN32_FILE_ATTRIBUTE_DATA by_name{};
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\data.bin", GetFileExInfoStandard, &by_name));
  EXPECT_EQ(by_name.ftCreationTime.dwLowDateTime, created.dwLowDateTime);
  EXPECT_TRUE(CloseHandle(h));
  // The handle is already closed, so a second close has to be reported as an invalid handle.
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// ---- Sharing across processes -------------------------------------------------------

// Runs `open_in_child` in a child process, waits until it reports that its
// handle is open, runs `check` here, then ends the child (without closing
// anything: the kernel must release its share entries).
template <typename Child, typename Check>
void WithChildHolding(Child open_in_child, Check check) {
  // The pipe carries a single byte, 'y' or 'n', which tells both that the child has finished its
  // opens and whether they worked.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child never leaves this block. It reports and then sleeps until it is killed, so neither
  // the rest of the test nor the fixture's clean-up runs a second time in the copy.
  if (pid == 0) {
    ::close(ready[0]);
    char ok = open_in_child() ? 'y' : 'n';
    (void)!::write(ready[1], &ok, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  // The wait is limited to 30 seconds, so a child stuck in its open fails the test instead of
  // blocking the read below for good.
  pollfd wait_for{ready[0], POLLIN, 0};
  ASSERT_EQ(::poll(&wait_for, 1, 30000), 1);
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ::close(ready[0]);
  // An EXPECT on purpose: returning here would leave the child asleep with its handles open. The
  // check runs and the child is killed even after a bad report.
  EXPECT_EQ(ok, 'y');
  check();
  ::kill(pid, SIGKILL);
  // Waiting does more than collect the child: once it has ended, the kernel has closed its
  // descriptors, so the caller may look at the share entries straight away.
  int status = 0;
  ::waitpid(pid, &status, 0);
}

TEST_F(FsTest, SharingHoldsAcrossProcesses) {
  Write(u"C:\\shared.dat", "data");
  const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  // Another process holds the file with share 0: every data open fails with 32.
  WithChildHolding(
      [] {
        return CreateFileW(u"C:\\shared.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr) !=
               INVALID_HANDLE_VALUE;
      },
      [&] {
        EXPECT_EQ(CreateFileW(u"C:\\shared.dat", GENERIC_READ, share_all, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        EXPECT_FALSE(DeleteFileW(u"C:\\shared.dat"));
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        // An existence probe (no data access) still works.
        HANDLE probe = CreateFileW(u"C:\\shared.dat", 0, share_all, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(probe, INVALID_HANDLE_VALUE);
        CloseHandle(probe);
      });
  // The child died holding it: the entry went with it.
  HANDLE h = CreateFileW(u"C:\\shared.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // This open shares nothing, so it would fail if the dead child's entry still counted.
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  // A writer elsewhere: reading with read-only sharing fails, sharing write works.
  WithChildHolding(
      [&] {
        return CreateFileW(u"C:\\shared.dat", GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr) !=
               INVALID_HANDLE_VALUE;
      },
      [&] {
        // The writer shares everything, but the reader must also accept what is already open. With
        // FILE_SHARE_READ alone it does not accept a writer; with FILE_SHARE_WRITE added it does.
        EXPECT_EQ(CreateFileW(u"C:\\shared.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
        HANDLE reader = CreateFileW(u"C:\\shared.dat", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(reader, INVALID_HANDLE_VALUE);
        CloseHandle(reader);
      });
  // Within one process, two handles conflict the same way.
  HANDLE first = CreateFileW(u"C:\\shared.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  // The other direction: the new writer would accept the reader, but the reader shares only
  // reading.
  EXPECT_EQ(CreateFileW(u"C:\\shared.dat", GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(first);
  // The last handle out leaves no entry behind.
  EXPECT_EQ(win::fs::detail::ShareEntriesInUse(), 0u);
}

TEST_F(FsTest, SharingSurvivesAProcessKilledHoldingTheTableLock) {
  Write(u"C:\\held.dat", "data");
  const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE mine = CreateFileW(u"C:\\held.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(mine, INVALID_HANDLE_VALUE);
  // The child holds one file without sharing it and another beside this
  // process's handle, then takes the table's lock and is killed with it.
  WithChildHolding(
      [] {
        // This handle can stand beside the parent's, as both read and share reading. The child
        // thus has one entry on a file it shares with the parent and one on a file of its own.
        HANDLE h = CreateFileW(u"C:\\held.dat", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        HANDLE other = CreateFileW(u"C:\\shared.dat", GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
        // Taken after both opens and not given back, so that the kill finds the child holding the
        // lock. The opens in the parent afterwards would hang or fail if the lock were not
        // recovered.
        win::fs::detail::HoldShareTableLock();
        return h != INVALID_HANDLE_VALUE && other != INVALID_HANDLE_VALUE;
      },
      [] {});
  // The lock came back; the child's entries went, this process's stayed.
  HANDLE h = CreateFileW(u"C:\\shared.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  // Reading and writing with no sharing works only if the child's entry on this file is gone.
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // The write is refused because the parent's own handle shares only reading. Recovery must drop
  // the entries of the dead process and no others.
  EXPECT_EQ(CreateFileW(u"C:\\held.dat", GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // One entry is left, that of the first handle; the refused open above added none.
  EXPECT_EQ(win::fs::detail::ShareEntriesInUse(), 1u);
  CloseHandle(mine);
  EXPECT_EQ(win::fs::detail::ShareEntriesInUse(), 0u);
}

// ---- Names -------------------------------------------------------------------------------

TEST_F(FsTest, NamesMatchWithoutCaseAndKeepStoredCase) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Program Files\\Ostrel", nullptr));
  Write(u"C:\\Program Files\\Ostrel\\Nq2Agent.exe", "agent");
  // The accented letter shows that matching without case goes beyond ASCII: the name is later
  // opened with the capital form of the same letter.
  Write(u"C:\\Program Files\\Ostrel\\Zo\u00EB.txt", "zoe");
  EXPECT_EQ(Read(u"C:\\PROGRAM FILES\\ostrel\\NQ2Agent.exe"), "agent");
  // Forward slashes, a doubled slash and dots are resolved in the text before any look-up, so the
  // folder "x" need not exist.
  EXPECT_EQ(Read(u"c:/program files//OSTREL/./x/../nq2agent.EXE"), "agent");
  EXPECT_EQ(Read(u"\\\\?\\C:\\Program Files\\Ostrel\\NQ2AGENT.exe"), "agent");
  EXPECT_EQ(Read(u"C:\\Program Files\\Ostrel\\ZO\u00CB.TXT"), "zoe");
  // No second file was made by the differently cased opens.
  EXPECT_TRUE(fsys::exists(Host("Program Files/Ostrel/Nq2Agent.exe")));
  EXPECT_FALSE(fsys::exists(Host("Program Files/Ostrel/NQ2Agent.exe")));
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"C:\\program files\\ostrel\\NQ2AGENT.EXE", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // The listing gives the name as stored, not as typed in the pattern.
  EXPECT_EQ(std::u16string(data.cFileName), u"Nq2Agent.exe");
  FindClose(find);
  // Relative names against the current folder.
  ASSERT_TRUE(SetCurrentDirectoryW(u"c:\\PROGRAM FILES"));
  EXPECT_EQ(Read(u"ostrel\\nq2agent.exe"), "agent");
  EXPECT_EQ(Read(u"..\\Program Files\\Ostrel\\Nq2Agent.exe"), "agent");
  WCHAR full[MAX_PATH];
  LPWSTR file_part = nullptr;
  // This works on the text alone: the folder "a" does not exist, and the current folder keeps the
  // spelling it was set with. The length is 16 for the current folder, 1 + 6 for Ostrel and 1 + 12
  // for the file name, 36 in all.
  EXPECT_EQ(GetFullPathNameW(u"Ostrel\\.\\a\\..\\Nq2Agent.exe", MAX_PATH, full, &file_part), 36u);
  EXPECT_EQ(std::u16string(full), u"C:\\PROGRAM FILES\\Ostrel\\Nq2Agent.exe");
  EXPECT_EQ(std::u16string(file_part), u"Nq2Agent.exe");
  EXPECT_FALSE(SetCurrentDirectoryW(u"C:\\Program Files\\Ostrel\\Nq2Agent.exe"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  // Renaming to another case keeps one file under the new spelling.
  ASSERT_TRUE(MoveFileExW(u"C:\\Program Files\\Ostrel\\Nq2Agent.exe", u"C:\\Program Files\\Ostrel\\NQ2AGENT.EXE", 0));
  EXPECT_TRUE(fsys::exists(Host("Program Files/Ostrel/NQ2AGENT.EXE")));
  EXPECT_FALSE(fsys::exists(Host("Program Files/Ostrel/Nq2Agent.exe")));
}

// A name typed in another case is found from what the platform keeps of the
// folder's names only while the folder is as it was: changes made beside the
// platform (even with the modification time put back), through it, and a
// caller who may not list the folder all see what a fresh read gives.
TEST_F(FsTest, NamesWithoutCaseFollowEveryChangeOfTheirFolder) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Names", nullptr));
  Write(u"C:\\Names\\Alpha.txt", "a");
  const fsys::path names = Host("Names");
  // Only root can take on another file-system identity, so the part about a folder the caller may
  // not list runs for root alone.
  const bool root = ::geteuid() == 0;
  if (root) {
    // The other account must be able to pass through these folders to reach Private. Execute
    // permission gives passage without the right to list.
    for (const fsys::path& open : {prefix_, prefix_ / "drive_c", prefix_ / "dosdevices"})
      fsys::permissions(open, fsys::perms::others_exec | fsys::perms::group_exec, fsys::perm_options::add);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\Private", nullptr));
    Write(u"C:\\Private\\Secret.txt", "s");
    // Mode 0711 lets other accounts open a file whose exact name they know but not read the
    // folder's names, which matching without case depends on.
    ASSERT_EQ(::chmod(Host("Private").c_str(), 0711), 0);
  }
  // Folders changed within the last clock ticks are read afresh every
  // time; past that, what was read of them is used while they stay as they were.
  ::usleep(2100 * 1000);
  // A false result leaves the last error in place, so the caller can check the reason right after
  // it.
  auto exists = [](const char16_t* name) { return GetFileAttributesW(name) != INVALID_FILE_ATTRIBUTES; };
  EXPECT_TRUE(exists(u"C:\\NAMES\\ALPHA.TXT"));
  // A miss is asked for as well: a file of this name appears later, and names kept from now must
  // not go on denying it.
  EXPECT_FALSE(exists(u"C:\\names\\gamma.txt"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_TRUE(exists(u"C:\\names\\alpha.TXT"));

  if (root) {
    // Root asks first, so names of the private folder may already be kept when the other account
    // asks for them.
    EXPECT_TRUE(exists(u"C:\\PRIVATE\\SECRET.TXT"));
    // These start at the wrong answers. If the identity cannot be changed the thread returns
    // early, and the checks below fail instead of passing unnoticed.
    bool exact = false, other_case = true;
    DWORD other_case_error = 0;
    // Raw system calls change the identity of the calling thread alone, so the work is done in a
    // thread of its own and the changed identity ends with it.
    std::thread([&] {
      // The thread's own file-system identity, as impersonation sets it.
      if (::syscall(SYS_setgroups, 0, nullptr) != 0 || ::syscall(SYS_setfsgid, 65534) < 0 ||
          ::syscall(SYS_setfsuid, 65534) < 0)
        return;
      exact = exists(u"C:\\Private\\Secret.txt");
      other_case = exists(u"C:\\PRIVATE\\SECRET.TXT");
      other_case_error = GetLastError();
    }).join();
    EXPECT_TRUE(exact);
    EXPECT_FALSE(other_case);
    EXPECT_EQ(other_case_error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Asked again as root: the refusal given to the other account must not have replaced what root
    // may see.
    EXPECT_TRUE(exists(u"C:\\PRIVATE\\SECRET.TXT"));
  }

  // Beside the platform: a new file with the folder's times put back (only
  // the change time tells), then a rename.
  struct stat before {};
  ASSERT_EQ(::stat(names.c_str(), &before), 0);
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // folder's times are put back.
  std::ofstream(names / "Gamma.txt") << "g";
  const struct timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, names.c_str(), times, 0), 0);
  EXPECT_TRUE(exists(u"C:\\names\\GAMMA.txt"));
  // A rename on the host changes two answers at once: the old name must stop matching and the new
  // one must start.
  fsys::rename(names / "Alpha.txt", names / "Beta.txt");
  EXPECT_FALSE(exists(u"C:\\NAMES\\ALPHA.TXT"));
  EXPECT_TRUE(exists(u"C:\\names\\BETA.TXT"));
  // Through the platform.
  ASSERT_TRUE(DeleteFileW(u"C:\\Names\\BETA.txt"));
  EXPECT_FALSE(exists(u"C:\\names\\beta.TXT"));
  ASSERT_TRUE(MoveFileExW(u"C:\\Names\\gamma.txt", u"C:\\Names\\Delta.txt", 0));
  EXPECT_FALSE(exists(u"C:\\NAMES\\GAMMA.TXT"));
  EXPECT_TRUE(exists(u"C:\\NAMES\\DELTA.TXT"));
}

TEST_F(FsTest, LimitsAndUnknownDrives) {
  // 3 + 300 = 303 units, more than the 260 of MAX_PATH.
  std::u16string long_name = u"C:\\" + std::u16string(300, u'a');
  EXPECT_EQ(CreateFileW(long_name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(long_name.c_str()), INVALID_FILE_ATTRIBUTES);
  std::u16string deep = u"C:\\";
  while (deep.size() < 250) deep += u"abcdefghi\\";
  // The loop adds ten units at a time to the first three and stops at 253. A file name may be that
  // long, but a folder has to leave room for an 8.3 name inside it, so its limit is 248.
  EXPECT_FALSE(CreateDirectoryW(deep.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  // 259 units is the longest name a file may have.
  std::u16string at_limit = u"C:\\" + std::u16string(255, u'b');
  ASSERT_EQ(at_limit.size(), 258u);
  HANDLE h = CreateFileW(at_limit.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  EXPECT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);

  EXPECT_EQ(CreateFileW(u"Q:\\file.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"Q:\\"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetDriveTypeW(u"Q:\\"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(GetDriveTypeW(u"C:\\"), DRIVE_FIXED);
  // Bad names.
  EXPECT_EQ(CreateFileW(u"C:\\a|b", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(CreateFileW(u"\\\\?\\C:\\..\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  EXPECT_EQ(GetFileAttributesW(u"\\\\?\\C:\\Windows/../../../dosdevices"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);
  // ".." never leaves the drive.
  Write(u"C:\\top.txt", "top");
  // Surplus ".." components at the root are dropped, so this is C:\top.txt.
  EXPECT_EQ(Read(u"C:\\..\\..\\..\\top.txt"), "top");
  EXPECT_EQ(CreateFileW(u"\\\\server\\share\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_BAD_NETPATH);
}

// ---- Enumeration ---------------------------------------------------------------------------

std::set<std::u16string> Find(const std::u16string& pattern, DWORD* error) {
  // A set, so the order of the listing does not matter to callers. The error is that of the failed
  // first call or the one that ended the listing, and it is read before FindClose, which could
  // change it.
  std::set<std::u16string> names;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) {
    *error = GetLastError();
    return names;
  }
  do names.insert(data.cFileName);
  while (FindNextFileW(find, &data));
  *error = GetLastError();
  FindClose(find);
  return names;
}

TEST_F(FsTest, FindPatternsMatchAsWindowsDoes) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\F", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\F\\Cache", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\F\\dirA", nullptr));
  for (auto name : {u"a.txt", u"B.TXT", u"readme", u"opr1.dat", u"oprx", u"x.R7u", u"link.lnk", u"a.b.c"})
    Write(u"C:\\F\\" + std::u16string(name), "x");
  Write(u"C:\\F\\Cache\\c1.tmp", "x");
  using S = std::set<std::u16string>;
  const S all = {u".",      u"..",       u"Cache", u"dirA",  u"a.txt",    u"B.TXT",
                 u"readme", u"opr1.dat", u"oprx",  u"x.R7u", u"link.lnk", u"a.b.c"};
  struct Case {
    std::u16string pattern;
    S expected;
  };
  // The less obvious rows: "*.*" also matches names without a dot, "*." matches only names without
  // an extension, and "opr?" takes oprx but not opr1.dat, because "?" does not run on over the
  // rest.
  const Case cases[] = {
      {u"C:\\F\\*", all},
      {u"C:\\F\\*.*", all},
      {u"C:\\F\\*.txt", {u"a.txt", u"B.TXT"}},
      {u"C:\\F\\*.lnk", {u"link.lnk"}},
      {u"C:\\F\\opr*.*", {u"opr1.dat", u"oprx"}},
      {u"C:\\F\\*.r7U", {u"x.R7u"}},
      {u"C:\\F\\dir*", {u"dirA"}},
      {u"C:\\F\\*.", {u".", u"..", u"Cache", u"dirA", u"readme", u"oprx"}},
      {u"C:\\F\\?.txt", {u"a.txt", u"B.TXT"}},
      {u"C:\\F\\opr?", {u"oprx"}},
      {u"C:\\F\\Cache\\*.*", {u".", u"..", u"c1.tmp"}},
      {u"C:\\F\\cache\\*", {u".", u"..", u"c1.tmp"}},
      {u"C:\\F\\README", {u"readme"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.pattern));
    DWORD error = 0;
    EXPECT_EQ(Find(c.pattern, &error), c.expected);
    // The listing must have ended because it was complete, not because of an error on the way.
    EXPECT_EQ(error, ERROR_NO_MORE_FILES);
  }
  ASSERT_TRUE(SetCurrentDirectoryW(u"C:\\F"));
  DWORD error = 0;
  EXPECT_EQ(Find(u"Cache\\*.*", &error), (S{u".", u"..", u"c1.tmp"}));
  // Nothing matches: INVALID_HANDLE_VALUE and 2; a missing folder: 3.
  WIN32_FIND_DATAW data;
  EXPECT_EQ(FindFirstFileW(u"C:\\F\\*.none", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileW(u"C:\\Missing\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // The root lists no "." or "..".
  S root = Find(u"C:\\*", &error);
  EXPECT_EQ(root.count(u"."), 0u);
  EXPECT_EQ(root.count(u"Windows"), 1u);
  // Entry data.
  HANDLE find = FindFirstFileW(u"C:\\F\\a.txt", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.nFileSizeLow, 1u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
  // a.txt is already an 8.3 name, so there is no alternate name to report.
  EXPECT_EQ(data.cAlternateFileName[0], 0);
  FindClose(find);
}

// ---- Attributes ------------------------------------------------------------------------------

TEST_F(FsTest, AttributesAndReadOnlyEnforcement) {
  Write(u"C:\\ro.txt", "keep");
  EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows"), FILE_ATTRIBUTE_DIRECTORY);
  // The call replaces the attributes instead of adding to them, so the ARCHIVE seen before is gone
  // afterwards.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(u"C:\\RO.TXT"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);

  EXPECT_EQ(CreateFileW(u"C:\\ro.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // HIDDEN is restated here, so the refusal can come only from the read-only bit.
  EXPECT_EQ(CreateFileW(u"C:\\ro.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_HIDDEN, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileW(u"C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  Write(u"C:\\other.txt", "other");
  // Replacing a file by a move is held to the same rule as deleting it: a read-only target stays,
  // and so does its content.
  EXPECT_FALSE(MoveFileExW(u"C:\\other.txt", u"C:\\ro.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(u"C:\\ro.txt"), "keep");

  // Hidden without read-only: CREATE_ALWAYS must restate HIDDEN.
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(CreateFileW(u"C:\\ro.txt", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  // With no attribute bit left the answer is NORMAL, not 0.
  EXPECT_EQ(GetFileAttributesW(u"C:\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileW(u"C:\\ro.txt"));

  // A host symbolic link is a symbolic-link reparse point.
  fsys::create_directory_symlink(Host("Windows"), Host("WinLink"));
  DWORD attributes = GetFileAttributesW(u"C:\\WinLink");
  EXPECT_EQ(attributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(u"C:\\winlink", &data);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  // The tag tells a link made on the host from a junction, although both have the same two
  // attribute bits.
  EXPECT_EQ(data.dwReserved0, IO_REPARSE_TAG_SYMLINK);
  FindClose(find);
  // Folders behind it are entered; removing the link leaves the target.
  EXPECT_EQ(GetFileAttributesW(u"C:\\WinLink\\system32"), FILE_ATTRIBUTE_DIRECTORY);
  EXPECT_TRUE(RemoveDirectoryW(u"C:\\WinLink"));
  EXPECT_TRUE(fsys::exists(Host("Windows/system32")));

  // Missing names: 2 for the last component, 3 for a folder on the way.
  EXPECT_EQ(GetFileAttributesW(u"C:\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(u"C:\\none\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  WIN32_FILE_ATTRIBUTE_DATA info{};
  Write(u"C:\\sized.txt", "12345");
  ASSERT_TRUE(GetFileAttributesExW(u"C:\\sized.txt", GetFileExInfoStandard, &info));
  EXPECT_EQ(info.nFileSizeLow, 5u);
  EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_ARCHIVE);
}

// Hosts without user extended attributes keep the same values in the side
// store, through renames, and drop them with the file.
TEST_F(FsTest, SideStoreWithoutExtendedAttributes) {
  win::fs::detail::ForceSideStore(true);
  // Turns the side store off from a destructor, because a failed ASSERT returns from the middle of
  // the test and the setting would otherwise stay on for the tests after it.
  struct Restore {
    ~Restore() { win::fs::detail::ForceSideStore(false); }
  } restore;
  Write(u"C:\\side.txt", "x");
  EXPECT_EQ(GetFileAttributesW(u"C:\\side.txt"), FILE_ATTRIBUTE_ARCHIVE);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\side.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM));
  // The move changes both folder and name. The values are kept apart from the file here, so the
  // move has to take them along.
  ASSERT_TRUE(MoveFileW(u"C:\\side.txt", u"C:\\Windows\\moved.txt"));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Windows\\moved.txt"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_SYSTEM);
  // The read-only bit is enforced from the side store as well, and at the file's new place.
  EXPECT_FALSE(DeleteFileW(u"C:\\Windows\\moved.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(u"C:\\Windows\\moved.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(DeleteFileW(u"C:\\Windows\\moved.txt"));
  // The folder must be empty again: deleting the file has to drop its record, or a later file
  // could inherit it.
  EXPECT_TRUE(fsys::is_empty(prefix_ / "attributes"));
}

// A listing reads each entry's stored attributes and creation time relative
// to the open folder where the host has the call for it, by path where it
// has not, and from the side store where the host keeps no extended
// attributes: the same answers every way, for files, folders and ".".
TEST_F(FsTest, ListingsGiveStoredValuesWhateverTheHostOffers) {
  struct Restore {
    ~Restore() {
      win::host::ForceNoGetXattrAt(false);
      win::fs::detail::ForceSideStore(false);
    }
  } restore;
  // The two switches give four combinations. Each gets a folder of its own, so values stored one
  // way cannot answer for another.
  struct Way {
    const char16_t* folder;
    bool no_getxattrat;
    bool side_store;
  };
  const FILETIME created{0x12345678u, 0x01D00000u};
  for (const Way& way : {Way{u"C:\\AtFolder", false, false}, Way{u"C:\\ByPath", true, false},
                         Way{u"C:\\SideStore", false, true}, Way{u"C:\\SideByPath", true, true}}) {
    const std::u16string folder = way.folder;
    SCOPED_TRACE(win::ToUtf8(folder));
    win::host::ForceNoGetXattrAt(way.no_getxattrat);
    win::fs::detail::ForceSideStore(way.side_store);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CreateDirectoryW((folder + u"\\Sub").c_str(), nullptr));
    Write(folder + u"\\kept.txt", "x");
    Write(folder + u"\\plain.txt", "y");
    // A folder opens only with backup semantics. The DWORD{} gives both pairs one type, which the
    // loop's braced list needs.
    for (auto [name, flags] : {std::pair{u"\\kept.txt", 0u}, std::pair{u"\\Sub", DWORD{FILE_FLAG_BACKUP_SEMANTICS}}}) {
      HANDLE h = CreateFileW((folder + name).c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, flags, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      // Only the creation time is set. plain.txt is left out and serves as the file with no stored
      // time.
      EXPECT_TRUE(SetFileTime(h, &created, nullptr, nullptr));
      CloseHandle(h);
    }
    // Set after the creation time, so storing the attributes must not lose the time already kept.
    ASSERT_TRUE(SetFileAttributesW((folder + u"\\kept.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM));
    ASSERT_TRUE(SetFileAttributesW((folder + u"\\Sub").c_str(), FILE_ATTRIBUTE_HIDDEN));

    // The key is the pattern below the folder, a bar and the name found. "\*|kept.txt" and
    // "\kept.txt|kept.txt" are the same file, seen in a listing and asked for by name; "\Sub\*|."
    // is Sub seen from inside.
    std::map<std::u16string, WIN32_FIND_DATAW> listed;
    for (const std::u16string& pattern : {folder + u"\\*", folder + u"\\Sub\\*", folder + u"\\kept.txt"}) {
      WIN32_FIND_DATAW data;
      HANDLE find = FindFirstFileW(pattern.c_str(), &data);
      ASSERT_NE(find, INVALID_HANDLE_VALUE) << win::ToUtf8(pattern);
      do listed[pattern.substr(folder.size()) + u"|" + data.cFileName] = data;
      while (FindNextFileW(find, &data));
      FindClose(find);
    }
    const DWORD folder_hidden = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN;
    for (const auto& [key, attributes] :
         std::map<std::u16string, DWORD>{{u"\\*|kept.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
                                         {u"\\kept.txt|kept.txt", FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM},
                                         {u"\\*|plain.txt", FILE_ATTRIBUTE_ARCHIVE},
                                         {u"\\*|Sub", folder_hidden},
                                         {u"\\Sub\\*|.", folder_hidden}}) {
      SCOPED_TRACE(win::ToUtf8(key));
      // An ASSERT, because listed[key] would quietly add a blank entry for a missing key and
      // compare that.
      ASSERT_EQ(listed.count(key), 1u);
      const WIN32_FIND_DATAW& data = listed[key];
      EXPECT_EQ(data.dwFileAttributes, attributes);
      // The set time must appear for the entries that were given it and must not appear for
      // plain.txt, which would mean that a neighbour's value had leaked into it.
      const bool stored_time = key.find(u"plain") == std::u16string::npos;
      EXPECT_EQ(data.ftCreationTime.dwLowDateTime == created.dwLowDateTime &&
                    data.ftCreationTime.dwHighDateTime == created.dwHighDateTime,
                stored_time);
    }
  }
}

// Opens only to read take a shorter way for an existing plain file named as
// stored; every other name falls back to the look-up. Both give the answers
// below: handle or error, last error, and what the handle reads and reports.
TEST_F(FsTest, ReadOnlyOpensAnswerAsEveryOtherOpen) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\R", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\R\\Dir", nullptr));
  Write(u"C:\\R\\plain.txt", "plain");
  Write(u"C:\\R\\ro.txt", "ro");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\R\\ro.txt", FILE_ATTRIBUTE_READONLY));
  // One link with a target and one without: the first must read as its target does, the second
  // must look like a missing file.
  fsys::create_symlink(Host("R/plain.txt"), Host("R/link.txt"));
  fsys::create_symlink(Host("R/gone.txt"), Host("R/dangling.txt"));
  ASSERT_EQ(::mkfifo(Host("R/fifo").c_str(), 0600), 0);
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  struct Case {
    const char16_t* name;
    DWORD disposition;
    DWORD flags;
    DWORD error;          // the last error, with or without a handle
    const char* content;  // what the handle reads; null: no handle
    DWORD attributes;     // what the handle reports; 0: not checked
  };
  // Three rows are easily mistaken: OPEN_ALWAYS on an existing file reports 183 together with a
  // handle, a file name with a final backslash is an invalid name and not a missing path, and a
  // folder opens only with backup semantics.
  const Case cases[] = {
      {u"C:\\R\\plain.txt", OPEN_EXISTING, 0, ERROR_SUCCESS, "plain", FILE_ATTRIBUTE_ARCHIVE},
      {u"C:\\R\\plain.txt", OPEN_ALWAYS, 0, ERROR_ALREADY_EXISTS, "plain", FILE_ATTRIBUTE_ARCHIVE},
      {u"C:\\R\\PLAIN.TXT", OPEN_EXISTING, 0, ERROR_SUCCESS, "plain", FILE_ATTRIBUTE_ARCHIVE},
      {u"C:\\R\\ro.txt", OPEN_EXISTING, 0, ERROR_SUCCESS, "ro", FILE_ATTRIBUTE_READONLY},
      {u"C:\\R\\link.txt", OPEN_EXISTING, 0, ERROR_SUCCESS, "plain", 0},
      {u"C:\\R\\dangling.txt", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND, nullptr, 0},
      {u"C:\\R\\missing.txt", OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND, nullptr, 0},
      {u"C:\\R\\nowhere\\missing.txt", OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND, nullptr, 0},
      {u"C:\\R\\plain.txt\\", OPEN_EXISTING, 0, ERROR_INVALID_NAME, nullptr, 0},
      {u"C:\\R\\Dir", OPEN_EXISTING, 0, ERROR_ACCESS_DENIED, nullptr, 0},
      {u"C:\\R\\Dir", OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, ERROR_SUCCESS, "", FILE_ATTRIBUTE_DIRECTORY},
      {u"C:\\R\\new.txt", OPEN_ALWAYS, 0, ERROR_SUCCESS, "", FILE_ATTRIBUTE_ARCHIVE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.name) + " disposition " + std::to_string(c.disposition));
    SetLastError(1234);
    HANDLE h = CreateFileW(c.name, GENERIC_READ, share, nullptr, c.disposition, c.flags, nullptr);
    EXPECT_EQ(GetLastError(), c.error);
    // An ASSERT, because what follows reads through the handle and compares with c.content, which
    // is null where no handle is expected.
    ASSERT_EQ(h != INVALID_HANDLE_VALUE, c.content != nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    char data[16] = {};
    DWORD got = 0;
    // The folder row has a handle but no data to read, so only its information is checked.
    if (!(c.flags & FILE_FLAG_BACKUP_SEMANTICS)) {
      EXPECT_TRUE(ReadFile(h, data, sizeof data, &got, nullptr));
      EXPECT_EQ(std::string(data, got), c.content);
    }
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(h, &info));
    if (c.attributes) {
      EXPECT_EQ(info.dwFileAttributes, c.attributes);
    }
    CloseHandle(h);
  }
  // A FIFO is no plain file: it takes the look-up's way, whose open waits
  // for a writer; one comes. However the open's steps fall, the writer it
  // wakes finds a reader when it writes (else EPIPE, and SIGPIPE ends this
  // program); it stays until the open is made, so the open has it.
  std::promise<void> opened;
  std::thread writer([&, done = opened.get_future()] {
    // Opening a FIFO to write waits until somebody opens it to read, so this thread and the open
    // below release each other.
    const int fd = ::open(Host("R/fifo").c_str(), O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
      EXPECT_EQ(::write(fd, "f", 1), 1);
      done.wait();
      ::close(fd);
    }
  });
  HANDLE fifo = CreateFileW(u"C:\\R\\fifo", GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  // Lets the writer close its end only now that the open has returned.
  opened.set_value();
  writer.join();
  // Checked after the join: returning from the test with the thread still joinable would end the
  // whole program.
  ASSERT_NE(fifo, INVALID_HANDLE_VALUE);
  CloseHandle(fifo);
  // Sharing is kept: a file held without read sharing refuses the read.
  HANDLE held = CreateFileW(u"C:\\R\\plain.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileW(u"C:\\R\\plain.txt", GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(held);
  // A file that grows after a read-only open reads to its new end.
  HANDLE reader = CreateFileW(u"C:\\R\\plain.txt", GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  // Appended on the host, beside the platform, after the reader was opened. The stream is closed
  // by the end of the statement, so the bytes are there for the next read.
  std::ofstream(Host("R/plain.txt"), std::ios::app) << " and more";
  char grown[32] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(reader, grown, sizeof grown, &got, nullptr));
  // 14 bytes, although the file had 5 when it was opened: the read must not stop at the size seen
  // then.
  EXPECT_EQ(std::string(grown, got), "plain and more");
  EXPECT_TRUE(ReadFile(reader, grown, sizeof grown, &got, nullptr));
  EXPECT_EQ(got, 0u);
  CloseHandle(reader);
}

// OpenPlainFileToRead opens what CreateFileW's read opens, links followed,
// but only a plain file, and never waits: a FIFO with no writer, a socket or
// a device (itself or at a link's end) is refused at once. Each open runs
// under a watchdog that, should it wait after all, opens the FIFO's other
// end so that the test fails instead of hanging.
TEST_F(FsTest, PlainFileOpensTakePlainFilesOnlyAndNeverWait) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\P", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\P\\Dir", nullptr));
  Write(u"C:\\P\\plain.txt", "plain");
  fsys::create_symlink(Host("P/plain.txt"), Host("P/link.txt"));
  ASSERT_EQ(::mkfifo(Host("P/fifo").c_str(), 0600), 0);
  fsys::create_symlink(Host("P/fifo"), Host("P/fifo-link"));
  fsys::create_symlink("/dev/null", Host("P/device-link"));
  // A bound and listening socket leaves a socket file in the folder, one more kind of entry that
  // is not a plain file.
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = Host("P/socket").string();
  // sun_path is a short fixed array. The strict comparison leaves room for the NUL that strcpy
  // writes after the path.
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  std::strcpy(address.sun_path, socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  struct Case {
    const char16_t* name;
    DWORD error;          // the last error
    const char* content;  // what the handle reads; null: no handle
  };
  const Case cases[] = {
      {u"C:\\P\\plain.txt", ERROR_SUCCESS, "plain"},        {u"C:\\P\\PLAIN.TXT", ERROR_SUCCESS, "plain"},
      {u"C:\\P\\link.txt", ERROR_SUCCESS, "plain"},         {u"C:\\P\\fifo", ERROR_FILE_INVALID, nullptr},
      {u"C:\\P\\fifo-link", ERROR_FILE_INVALID, nullptr},   {u"C:\\P\\socket", ERROR_FILE_INVALID, nullptr},
      {u"C:\\P\\device-link", ERROR_FILE_INVALID, nullptr}, {u"C:\\P\\Dir", ERROR_ACCESS_DENIED, nullptr},
      {u"C:\\P\\missing", ERROR_FILE_NOT_FOUND, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.name));
    // The open runs in another thread so that this one can time it. The last error belongs to a
    // thread, so it is set and read inside the lambda and handed back together with the handle.
    auto opening = std::async(std::launch::async, [&] {
      SetLastError(1234);
      HANDLE h = win::fs::OpenPlainFileToRead(c.name, FILE_SHARE_READ);
      return std::make_pair(h, GetLastError());
    });
    if (opening.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
      // With O_NONBLOCK this open fails at once when nobody is waiting on the FIFO, so the rescue
      // itself cannot hang.
      const int writer = ::open(Host("P/fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer >= 0) ::close(writer);
      ADD_FAILURE() << "the open waited";
    }
    // Waits for the thread to finish, which after the rescue above it can.
    const auto [h, error] = opening.get();
    EXPECT_EQ(error, c.error);
    ASSERT_EQ(h != INVALID_HANDLE_VALUE, c.content != nullptr);
    if (h == INVALID_HANDLE_VALUE) continue;
    char data[16] = {};
    DWORD got = 0;
    EXPECT_TRUE(ReadFile(h, data, sizeof data, &got, nullptr));
    EXPECT_EQ(std::string(data, got), c.content);
    CloseHandle(h);
  }
  ::close(listener);
}

// A read-only open reaches the drive the table names at that moment: a
// letter attached to another folder, or detached, is seen by the very next
// open, and a handle reports the serial number of the drive it was opened on.
TEST_F(FsTest, ReadOpensFollowTheDriveTableAtOnce) {
  // Both folders hold a file of the same name whose content is the folder's name, so reading it
  // tells which folder the letter stands for.
  for (const char* folder : {"first", "second"}) {
    fsys::create_directories(prefix_ / folder);
    std::ofstream(prefix_ / folder / "x.txt") << folder;
  }
  // The serial number as the volume reports it. The next lambda takes it from a handle, and the
  // two must agree for the drive attached at that moment.
  auto serial_of_drive = [] {
    DWORD serial = 0;
    EXPECT_TRUE(GetVolumeInformationW(u"D:\\", nullptr, 0, &serial, nullptr, nullptr, nullptr, 0));
    return serial;
  };
  auto serial_of_open = [] {
    HANDLE h = CreateFileW(u"D:\\x.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    EXPECT_TRUE(GetFileInformationByHandle(h, &info));
    CloseHandle(h);
    return info.dwVolumeSerialNumber;
  };
  // The second round attaches the letter afresh, with a new serial number.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(win::fs::AttachDrive('D', prefix_ / "first"), 0u);
    EXPECT_EQ(Read(u"D:\\x.txt"), "first");
    EXPECT_EQ(serial_of_open(), serial_of_drive());
    // The letter is attached again without being detached first: the new folder replaces the old
    // one.
    ASSERT_EQ(win::fs::AttachDrive('D', prefix_ / "second"), 0u);
    EXPECT_EQ(Read(u"D:\\x.txt"), "second");
    ASSERT_EQ(win::fs::DetachDrive('D'), 0u);
    // A detached letter answers like one that never existed: error 3, path not found.
    EXPECT_EQ(Read(u"D:\\x.txt"), "<error 3>");
  }
}

// A handle answers for its own file: renamed or replaced at its old name
// since the open, the file's stored attributes and creation time come back,
// from the extended attributes or from the side store; deleted, from the
// extended attributes (the side store drops a file's values with its name).
TEST_F(FsTest, HandleInformationFollowsTheOpenFileNotItsOldName) {
  struct Restore {
    ~Restore() { win::fs::detail::ForceSideStore(false); }
  } restore;
  const FILETIME created{0x12345678u, 0x01D00000u};
  for (const bool side_store : {false, true}) {
    SCOPED_TRACE(side_store ? "side store" : "extended attributes");
    win::fs::detail::ForceSideStore(side_store);
    // In the second round the name is free again, since the first round deletes both files.
    Write(u"C:\\held.txt", "held");
    HANDLE setter = CreateFileW(u"C:\\held.txt", FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(setter, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(SetFileTime(setter, &created, nullptr, nullptr));
    CloseHandle(setter);
    ASSERT_TRUE(SetFileAttributesW(u"C:\\held.txt", FILE_ATTRIBUTE_HIDDEN));
    // Sharing deletion is what lets the move and later the delete go through while this handle
    // stays open.
    HANDLE h = CreateFileW(u"C:\\held.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(MoveFileW(u"C:\\held.txt", u"C:\\moved.txt"));
    // A different file takes the old name, with another attribute and 7 bytes instead of 4, so an
    // answer looked up by the old name would give itself away.
    Write(u"C:\\held.txt", "another");
    ASSERT_TRUE(SetFileAttributesW(u"C:\\held.txt", FILE_ATTRIBUTE_SYSTEM));
    for (const bool deleted : {false, true}) {
      SCOPED_TRACE(deleted ? "deleted" : "renamed");
      if (deleted) {
        ASSERT_TRUE(DeleteFileW(u"C:\\moved.txt"));
        if (side_store) continue;
      }
      BY_HANDLE_FILE_INFORMATION info{};
      ASSERT_TRUE(GetFileInformationByHandle(h, &info));
      EXPECT_EQ(info.dwFileAttributes, FILE_ATTRIBUTE_HIDDEN);
      EXPECT_EQ(info.ftCreationTime.dwLowDateTime, created.dwLowDateTime);
      EXPECT_EQ(info.ftCreationTime.dwHighDateTime, created.dwHighDateTime);
      EXPECT_EQ(info.nFileSizeLow, 4u);
    }
    CloseHandle(h);
    // The replacement keeps its own attribute: closing the old handle must not write anything back
    // to the name it was opened under.
    EXPECT_EQ(GetFileAttributesW(u"C:\\held.txt"), FILE_ATTRIBUTE_SYSTEM);
    ASSERT_TRUE(DeleteFileW(u"C:\\held.txt"));
  }
}

TEST_F(FsTest, DeleteOnClose) {
  HANDLE h = CreateFileW(u"C:\\temp.dat", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD put = 0;
  ASSERT_TRUE(WriteFile(h, "abc", 3, &put, nullptr));
  EXPECT_NE(GetFileAttributesW(u"C:\\temp.dat"), INVALID_FILE_ATTRIBUTES);
  CloseHandle(h);
  EXPECT_EQ(GetFileAttributesW(u"C:\\temp.dat"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  Write(u"C:\\keep.dat", "keep");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\keep.dat", FILE_ATTRIBUTE_READONLY));
  // Only reading is asked for, but delete-on-close counts as a wish to delete, and a read-only
  // file refuses that when it is opened.
  EXPECT_EQ(CreateFileW(u"C:\\keep.dat", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_DELETE_ON_CLOSE, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Read(u"C:\\keep.dat"), "keep");
}

// ---- Move, copy, delayed operations ------------------------------------------------------------

TEST_F(FsTest, MoveAndCopy) {
  Write(u"C:\\a.txt", "A");
  Write(u"C:\\b.txt", "B");
  EXPECT_FALSE(MoveFileExW(u"C:\\a.txt", u"C:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  // B.TXT is the existing b.txt in another case, so the move must replace that file and not put a
  // second one beside it.
  ASSERT_TRUE(MoveFileExW(u"C:\\a.txt", u"C:\\B.TXT", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(Read(u"C:\\b.txt"), "A");
  EXPECT_EQ(GetFileAttributesW(u"C:\\a.txt"), INVALID_FILE_ATTRIBUTES);
  // The doubled negation says that the copy must succeed. The last argument means "fail if it
  // exists": FALSE overwrites, while TRUE in the next call refuses with 80.
  EXPECT_FALSE(CopyFileW(u"C:\\b.txt", u"C:\\Windows\\b.txt", FALSE) == FALSE);
  EXPECT_FALSE(CopyFileW(u"C:\\b.txt", u"C:\\Windows\\b.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(Read(u"C:\\Windows\\B.txt"), "A");
  EXPECT_FALSE(MoveFileW(u"C:\\missing", u"C:\\x"));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Across drives only with MOVEFILE_COPY_ALLOWED.
  fsys::create_directory(prefix_ / "second");
  // E: is a folder in the same prefix as drive_c, so the refusal that follows is about the drive
  // letters.
  ASSERT_EQ(win::fs::AttachDrive('E', prefix_ / "second"), 0u);
  EXPECT_FALSE(MoveFileExW(u"C:\\b.txt", u"E:\\b.txt", 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  ASSERT_TRUE(MoveFileExW(u"C:\\b.txt", u"E:\\b.txt", MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(Read(u"E:\\B.TXT"), "A");
  // A move by copying must also remove the source.
  EXPECT_EQ(GetFileAttributesW(u"C:\\b.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(FsTest, DelayedOperationsAreRecordedAndCarriedOut) {
  Write(u"C:\\old.dll", "new contents");
  Write(u"C:\\target.dll", "old contents");
  Write(u"C:\\gone.tmp", "x");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Emptied", nullptr));
  ASSERT_TRUE(MoveFileExW(u"C:\\old.dll", u"C:\\target.dll", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(MoveFileExW(u"c:/gone.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExW(u"C:\\Emptied", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_FALSE(MoveFileExW(u"C:\\x", u"C:\\y", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A missing source is reported now (callers pass over 2) and not recorded.
  EXPECT_FALSE(MoveFileExW(u"C:\\missing.dat", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(MoveFileExW(u"C:\\Missing\\index.dat", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  // Nothing happens before the restart.
  EXPECT_EQ(Read(u"C:\\target.dll"), "old contents");

  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager", 0,
                          KEY_QUERY_VALUE, &key),
            0);
  // Asked without a buffer first: the size comes back in bytes, so the string gets half as many
  // UTF-16 units.
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, nullptr, &size), 0);
  std::u16string data(size / 2, u'\0');
  ASSERT_EQ(RegQueryValueExW(key, u"PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                             &size),
            0);
  RegCloseKey(key);
  EXPECT_EQ(type, REG_MULTI_SZ);
  // The value is a list of pairs, source then target. A "!" before the target allows replacing, an
  // empty target means delete, and one more NUL ends the list. The NULs are added as characters
  // because a NUL inside a literal would end the string there.
  const std::u16string expected = std::u16string(u"\\??\\C:\\old.dll") + u'\0' + u"!\\??\\C:\\target.dll" + u'\0' +
                                  u"\\??\\C:\\gone.tmp" + u'\0' + u'\0' + u"\\??\\C:\\Emptied" + u'\0' + u'\0' + u'\0';
  EXPECT_EQ(data, expected);
  EXPECT_EQ(size, expected.size() * 2);

  // The result counts the operations that failed. They run in the order recorded, and Emptied is
  // removed as a folder.
  EXPECT_EQ(win::fs::CarryOutPendingFileOperations(), 0u);
  EXPECT_EQ(Read(u"C:\\target.dll"), "new contents");
  EXPECT_EQ(GetFileAttributesW(u"C:\\old.dll"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u"C:\\gone.tmp"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(u"C:\\Emptied"), INVALID_FILE_ATTRIBUTES);
  std::u16string left;
  // The value itself must be gone, or the next restart would try the same operations again.
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                     u"PendingFileRenameOperations", &left),
            static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));

  // A restart runs the registered steps after the file operations.
  std::vector<std::string> order;
  // Registered in the wrong order on purpose: the numbers 20 and 10 decide which step runs first,
  // not the order of the calls.
  win::fs::RegisterRestartStep(20, "second", [&] {
    order.push_back("second");
    return 0u;
  });
  win::fs::RegisterRestartStep(10, "first", [&] {
    order.push_back("first");
    return 0u;
  });
  auto results = win::fs::Restart();
  // The file operations and the two steps. The exact count also means that no other step is
  // registered in this process at this point.
  ASSERT_EQ(results.size(), 3u);
  EXPECT_EQ(results[0].step, "pending file operations");
  EXPECT_EQ(order, (std::vector<std::string>{"first", "second"}));
}

// A delayed delete of a file and its folder that their owner cleared
// before the restart: done as asked, no failure.
TEST_F(FsTest, DelayedDeletesOfWhatIsGoneAlreadyAreNoFailure) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Run", nullptr));
  Write(u"C:\\Run\\pkg.exe", "package");
  ASSERT_TRUE(MoveFileExW(u"C:\\Run\\pkg.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // The folder is recorded while the file is still in it. Whether it is empty matters only when
  // the operation is carried out.
  ASSERT_TRUE(MoveFileExW(u"C:\\Run", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(DeleteFileW(u"C:\\Run\\pkg.exe"));
  ASSERT_TRUE(RemoveDirectoryW(u"C:\\Run"));
  EXPECT_EQ(win::fs::CarryOutPendingFileOperations(), 0u);
}

TEST_F(FsTest, DelayedDeletesFollowNoLinkOnTheirWay) {
  // A folder on the path is swapped for a link between the request and the
  // restart: the delete fails and the link's target stays.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Profile", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Profile\\Cache", nullptr));
  Write(u"C:\\Profile\\Cache\\index.dat", "own");
  Write(u"C:\\Profile\\kept.dat", "kept");
  Write(u"C:\\Profile\\Linked.dat", "link");
  // Requested in another case than stored, so the refusal later must come from the link and not
  // from a name that was not found.
  ASSERT_TRUE(MoveFileExW(u"C:\\profile\\CACHE\\index.dat", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExW(u"C:\\Profile\\Linked.dat", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  const fsys::path outside = prefix_ / "outside";
  fsys::create_directory(outside);
  // It has the same name as the file to be deleted, so a delete that followed the link would have
  // something to destroy.
  std::ofstream(outside / "index.dat") << "someone else's";
  const fsys::path profile = prefix_ / "drive_c" / "Profile";
  // Done on the host, beside the platform, so what was recorded still names the path as it was.
  fsys::remove_all(profile / "Cache");
  fsys::create_directory_symlink(outside, profile / "Cache");
  // The last component as a link: the link goes, never what it names.
  fsys::remove(profile / "Linked.dat");
  fsys::create_symlink(profile / "kept.dat", profile / "Linked.dat");

  // One failure, for index.dat, whose path now runs through a link. The delete of Linked.dat
  // succeeds, because there the link is the last component.
  EXPECT_EQ(win::fs::CarryOutPendingFileOperations(), 1u);
  EXPECT_TRUE(fsys::exists(outside / "index.dat"));
  // is_symlink looks at the name itself. An exists check would follow the link, and its target is
  // still there.
  EXPECT_FALSE(fsys::is_symlink(profile / "Linked.dat"));
  EXPECT_EQ(Read(u"C:\\Profile\\kept.dat"), "kept");
}

TEST_F(FsTest, DamagedPendingValueLosesNothingElse) {
  Write(u"C:\\a.txt", "A");
  // An odd number of strings and no final terminator: the complete pair runs.
  std::u16string damaged = std::u16string(u"\\??\\C:\\a.txt") + u'\0' + u"\\??\\C:\\b.txt" + u'\0' + u"\\??\\C:\\c";
  // Written as raw bytes with the list type, because a regular multi-string write might add the
  // terminator that has to be lacking here.
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                     u"PendingFileRenameOperations", damaged.data(), damaged.size() * 2, REG_MULTI_SZ),
            0);
  // The third string has no partner and is passed over without counting as a failure.
  EXPECT_EQ(win::fs::CarryOutPendingFileOperations(), 0u);
  EXPECT_EQ(Read(u"C:\\b.txt"), "A");
}

// ---- Drives, volumes, temporary names ---------------------------------------------------------

TEST_F(FsTest, AttachedImagesAreReadableByTheirOwnerAlone) {
  const fsys::path image = prefix_ / "disk.img";
  std::ofstream(image) << std::string(4096, '\0');
  ::chmod(image.c_str(), 0644);
  ASSERT_EQ(win::fs::AttachDrive('i', image), 0u);
  struct stat st {};
  ASSERT_EQ(::stat(image.c_str(), &st), 0);
  // The file was made readable by everybody just before, so attaching it must have taken those
  // rights away. The mask leaves out the bits for the file type.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(win::fs::DetachDrive('i'), 0u);
}

TEST_F(FsTest, AMachineMadeAgainInTheSamePlaceIsReadAfresh) {
  Write(u"C:\\a.txt", "one");
  EXPECT_EQ(Read(u"C:\\a.txt"), "one");
  // The whole machine is deleted and built again under the same path, so anything this process
  // still keeps by path alone describes folders that no longer exist.
  fsys::remove_all(prefix_);
  fsys::create_directories(prefix_);
  ASSERT_EQ(win::fs::InitializeDrives(), 0u);
  // Past the clock ticks in which the drive table's times are not trusted.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  Write(u"C:\\a.txt", "two");
  EXPECT_EQ(Read(u"C:\\a.txt"), "two");
  EXPECT_EQ(GetFileAttributesW(u"E:\\"), INVALID_FILE_ATTRIBUTES);
  fsys::create_directory(prefix_ / "later");
  // A letter attached after the rebuild must land in the new drive table and be seen from there.
  ASSERT_EQ(win::fs::AttachDrive('E', prefix_ / "later"), 0u);
  Write(u"E:\\b.txt", "three");
  EXPECT_EQ(Read(u"E:\\b.txt"), "three");
}

TEST_F(FsTest, DrivesAndVolumes) {
  // Bit 0 stands for A:, so C: is bit 2 and D: bit 3.
  EXPECT_EQ(GetLogicalDrives(), 1u << 2);
  fsys::create_directory(prefix_ / "data");
  ASSERT_EQ(win::fs::AttachDrive('d', prefix_ / "data", DRIVE_REMOVABLE), 0u);
  EXPECT_EQ(GetLogicalDrives(), (1u << 2) | (1u << 3));
  WCHAR strings[64];
  DWORD length = GetLogicalDriveStringsW(64, strings);
  // Two entries of three characters and a NUL make 8. The result leaves out the NUL that ends the
  // list when the buffer is large enough and counts it when it is not, hence 9 for the buffer of
  // 4.
  EXPECT_EQ(length, 8u);
  EXPECT_EQ(std::u16string(strings, 9), std::u16string(u"C:\\\0D:\\\0", 9));
  EXPECT_EQ(GetLogicalDriveStringsW(4, strings), 9u);
  EXPECT_EQ(GetDriveTypeW(u"D:\\"), DRIVE_REMOVABLE);

  WCHAR label[261], fs_name[261];
  DWORD serial = 0, serial_again = 0, max_length = 0, flags = 0;
  ASSERT_TRUE(GetVolumeInformationW(u"C:\\", label, 261, &serial, &max_length, &flags, fs_name, 261));
  EXPECT_EQ(std::u16string(fs_name), u"NTFS");
  EXPECT_EQ(max_length, 255u);
  EXPECT_TRUE(flags & FILE_SUPPORTS_SPARSE_FILES);
  EXPECT_NE(serial, 0u);
  ASSERT_TRUE(GetVolumeInformationW(u"c:\\", nullptr, 0, &serial_again, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(serial, serial_again);
  EXPECT_FALSE(GetVolumeInformationW(u"Q:\\", label, 261, &serial, nullptr, nullptr, fs_name, 261));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  ULARGE_INTEGER free_to_caller{}, total{}, total_free{};
  // Any folder on the drive will do here, not only its root.
  ASSERT_TRUE(GetDiskFreeSpaceExW(u"C:\\Windows", &free_to_caller, &total, &total_free));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(free_to_caller.QuadPart, total.QuadPart);
  DWORD sectors = 0, bytes = 0, free_clusters = 0, clusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(u"C:\\", &sectors, &bytes, &free_clusters, &clusters));
  EXPECT_EQ(bytes, 512u);
  EXPECT_GT(clusters, 0u);

  // A letter on an image file goes to the I/O manager's opener.
  { std::ofstream(prefix_ / "disk.img") << "image"; }
  ASSERT_EQ(win::fs::AttachDrive('F', prefix_ / "disk.img"), 0u);
  // No opener is registered for image drives yet, so the open fails with 3. With one registered,
  // the error is whatever the opener sets.
  EXPECT_EQ(CreateFileW(u"F:\\x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFileW(u"\\\\.\\pipe\\nobody", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  std::u16string seen;
  fsys::path seen_image;
  // The opener gets the path already in full form, with the letter in capitals and doubled slashes
  // removed. It returns no handle but sets its own error, which CreateFileW must pass on.
  win::fs::RegisterOpener(win::fs::EOpenerKind::kImageDrive, [&](const win::fs::OpenRequest& request) {
    seen = request.path;
    seen_image = request.image;
    SetLastError(ERROR_NOT_READY);
    return INVALID_HANDLE_VALUE;
  });
  EXPECT_EQ(CreateFileW(u"f:/dir//x", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);
  EXPECT_EQ(seen, u"F:\\dir\\x");
  EXPECT_EQ(seen_image, prefix_ / "disk.img");
  // Unregistered before the test ends, because the opener holds references to the local variables.
  win::fs::RegisterOpener(win::fs::EOpenerKind::kImageDrive, nullptr);
  ASSERT_EQ(win::fs::DetachDrive('F'), 0u);
  EXPECT_EQ(GetDriveTypeW(u"F:\\"), DRIVE_NO_ROOT_DIR);

  // Host and Windows names translate both ways.
  EXPECT_EQ(win::fs::WindowsPathOf(prefix_ / "drive_c" / "Windows" / "system32"), u"C:\\Windows\\system32");
  fsys::path host;
  ASSERT_EQ(win::fs::HostPathOf(u"c:\\windows\\SYSTEM32", &host), 0u);
  // The result has the spelling stored on the host, not the one asked for.
  EXPECT_EQ(host, prefix_ / "drive_c" / "Windows" / "system32");
}

TEST_F(FsTest, TempNamesAndFolders) {
  WCHAR temp[MAX_PATH];
  DWORD length = GetTempPathW(MAX_PATH, temp);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(temp[length - 1], u'\\');
  EXPECT_NE(GetFileAttributesW(temp), INVALID_FILE_ATTRIBUTES);
  WCHAR name[MAX_PATH];
  // Only the first three characters of the prefix are used, so "OAUxyz" gives names beginning with
  // OAU. The number 0 asks for an unused name, and the file is created at once.
  UINT number = GetTempFileNameW(temp, u"OAUxyz", 0, name);
  ASSERT_NE(number, 0u);
  std::u16string made(name);
  EXPECT_EQ(made.substr(0, length + 3), std::u16string(temp) + u"OAU");
  EXPECT_EQ(made.substr(made.size() - 4), u".tmp");
  EXPECT_NE(GetFileAttributesW(name), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetTempFileNameW(u"C:\\Missing", u"OAU", 0, name), 0u);
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);
  char ansi[MAX_PATH];
  EXPECT_GT(GetTempPathA(MAX_PATH, ansi), 0u);

  WCHAR folder[MAX_PATH];
  // 3 + 7 + 1 + 8 = 19 characters, without the NUL.
  EXPECT_EQ(GetSystemDirectoryW(folder, MAX_PATH), 19u);
  EXPECT_EQ(std::u16string(folder), u"C:\\Windows\\system32");
  // The buffer is too small, so the result is the room needed: 10 characters and the NUL.
  EXPECT_EQ(GetWindowsDirectoryW(folder, 5), 11u);
}

// ---- Initialisation files ------------------------------------------------------------------------

TEST_F(FsTest, ProfileStrings) {
  const char16_t* ini = u"C:\\settings.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(u"General", u"Name", u"first", ini));
  ASSERT_TRUE(WritePrivateProfileStringW(u"General", u"Count", u"42", ini));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Other", u"Key", u"  \"quoted value\"  ", ini));
  // Same section and key in another case: the line is replaced where it stands and takes the key's
  // new spelling, while the section header keeps the old one.
  ASSERT_TRUE(WritePrivateProfileStringW(u"GENERAL", u"name", u"second", ini));
  // The value is stored with its blanks and quotes as given; they are taken off only when it is
  // read.
  EXPECT_EQ(Read(ini), "[General]\r\nname=second\r\nCount=42\r\n[Other]\r\nKey=  \"quoted value\"  \r\n");

  WCHAR buffer[4096];
  EXPECT_EQ(GetPrivateProfileStringW(u"general", u"NAME", u"dflt", buffer, 4096, ini), 6u);
  EXPECT_EQ(std::u16string(buffer), u"second");
  EXPECT_EQ(GetPrivateProfileStringW(u"Other", u"key", u"", buffer, 4096, ini), 12u);
  EXPECT_EQ(std::u16string(buffer), u"quoted value");
  // The default goes through the same clean-up: its two trailing blanks are cut, which leaves 4
  // characters.
  EXPECT_EQ(GetPrivateProfileStringW(u"Other", u"none", u"dflt  ", buffer, 4096, ini), 4u);
  EXPECT_EQ(std::u16string(buffer), u"dflt");
  EXPECT_EQ(GetPrivateProfileIntW(u"General", u"Count", 7, ini), 42u);
  // The key exists but its value is not a number, so the default comes back.
  EXPECT_EQ(GetPrivateProfileIntW(u"General", u"Name", 7, ini), 7u);
  // Lists: section names, then the keys of a section, NUL-separated.
  DWORD length = GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer, 4096, ini);
  // The explicit length keeps the NULs in the comparison: 7 + 1 + 5 + 1 = 14 here, and 4 + 1 + 5 +
  // 1 = 11 for the keys.
  EXPECT_EQ(std::u16string(buffer, length), std::u16string(u"General\0Other\0", 14));
  length = GetPrivateProfileStringW(u"General", nullptr, nullptr, buffer, 4096, ini);
  EXPECT_EQ(std::u16string(buffer, length), std::u16string(u"name\0Count\0", 11));
  // A short buffer cuts the value.
  EXPECT_EQ(GetPrivateProfileStringW(u"General", u"Name", u"", buffer, 4, ini), 3u);
  // A buffer of four holds three characters and the NUL, and the length returned is that of the
  // cut value.
  EXPECT_EQ(std::u16string(buffer), u"sec");
  // Deleting a key, then a section.
  ASSERT_TRUE(WritePrivateProfileStringW(u"General", u"Count", nullptr, ini));
  ASSERT_TRUE(WritePrivateProfileStringW(u"Other", nullptr, nullptr, ini));
  EXPECT_EQ(Read(ini), "[General]\r\nname=second\r\n");
  // A missing file gives the default.
  EXPECT_EQ(GetPrivateProfileStringW(u"A", u"B", u"fallback", buffer, 4096, u"C:\\none.ini"), 8u);
  // A UTF-16 file stays UTF-16.
  std::string unicode = std::string("\xFF\xFE", 2);
  // Each ASCII character followed by a zero byte is UTF-16 with the low byte first, which the mark
  // written before announces.
  for (char c : std::string("[S]\r\nK=v\r\n")) unicode += std::string{c, '\0'};
  Write(u"C:\\wide.ini", unicode);
  ASSERT_TRUE(WritePrivateProfileStringW(u"S", u"K", u"\u00E9t\u00E9", u"C:\\wide.ini"));
  EXPECT_EQ(GetPrivateProfileStringW(u"S", u"K", u"", buffer, 4096, u"C:\\wide.ini"), 3u);
  EXPECT_EQ(std::u16string(buffer), u"\u00E9t\u00E9");
  EXPECT_EQ(Read(u"C:\\wide.ini").substr(0, 2), "\xFF\xFE");

  // The same answers from a file the caller opened itself, from where its
  // file pointer stands.
  win::fs::CLinkSafeFolder root;
  ASSERT_EQ(root.Open(u"C:\\"), 0u);
  HANDLE opened = root.OpenFileToRead(u"wide.ini", FILE_SHARE_READ);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  EXPECT_EQ(win::fs::GetProfileStringFromFile(opened, u"s", u"k", u"", buffer, 4096), 3u);
  EXPECT_EQ(std::u16string(buffer), u"\u00E9t\u00E9");
  // The first call left the file pointer at the end, so nothing is found from there on and the
  // 4-character default "read" comes back.
  EXPECT_EQ(win::fs::GetProfileStringFromFile(opened, u"S", u"K", u"read", buffer, 4096), 4u) << "read to its end";
  CloseHandle(opened);
}

// A write keeps the rest of the file as it read: a UTF-8 file stays UTF-8
// (a name no 8-bit code page holds survives), and an 8-bit file's lines
// after a NUL byte stay in the file.
TEST_F(FsTest, ProfileStringWritesKeepTheRestOfTheFile) {
  WCHAR buffer[256];
  // The three bytes in front mark the file as UTF-8. The name takes 6 bytes on disk and 2 UTF-16
  // units when read, which is the length expected below.
  Write(u"C:\\utf8.ini", "\xEF\xBB\xBF[Profile0]\nName=\xE5\xB1\xB1\xE7\x94\xB0\n");
  ASSERT_TRUE(WritePrivateProfileStringW(u"Profile1", u"Path", u"p", u"C:\\utf8.ini"));
  EXPECT_EQ(GetPrivateProfileStringW(u"Profile0", u"Name", u"", buffer, 256, u"C:\\utf8.ini"), 2u);
  EXPECT_EQ(std::u16string(buffer), u"\u5C71\u7530");
  EXPECT_EQ(Read(u"C:\\utf8.ini").substr(0, 3), "\xEF\xBB\xBF");

  // The length is given because of the NUL in the second line: 5 + 7 + 5 + 5 = 22 bytes. Without
  // it the file would end after "K=x".
  Write(u"C:\\nul.ini", std::string("[A]\r\nK=x\0y\r\n[B]\r\nL=z\r\n", 22));
  ASSERT_TRUE(WritePrivateProfileStringW(u"C", u"M", u"w", u"C:\\nul.ini"));
  // The section after the NUL byte must still be found once another section has been written.
  EXPECT_EQ(GetPrivateProfileStringW(u"B", u"L", u"", buffer, 256, u"C:\\nul.ini"), 1u);
  EXPECT_EQ(GetPrivateProfileStringW(u"C", u"M", u"", buffer, 256, u"C:\\nul.ini"), 1u);
}

// ---- File-system controls --------------------------------------------------------------------------

DWORD Control(HANDLE h, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) {
  // Asks the object behind the handle directly, without DeviceIoControl, so the error is the
  // return value and the last error plays no part.
  auto file = win::LookupHandleAs<win::fs::IFileObject>(h);
  return file ? file->DeviceControl(code, in, in_size, out, out_size, returned) : ERROR_INVALID_HANDLE;
}

TEST_F(FsTest, ReparseDataOfHostLinks) {
  fsys::create_directory_symlink(Host("Windows"), Host("Absolute"));
  // The target is given as relative text and stays so in the link, which is what sets the relative
  // flag below.
  fsys::create_symlink("Windows/system32", Host("Relative"));
  struct Case {
    std::u16string name;
    std::u16string substitute, print;
    DWORD flags;
  };
  // The names end in a backslash, and still the link itself is opened because of the
  // open-reparse-point flag.
  const Case cases[] = {{u"C:\\Absolute\\", u"\\??\\C:\\Windows", u"C:\\Windows", 0},
                        {u"C:\\Relative\\", u"Windows\\system32", u"Windows\\system32", SYMLINK_FLAG_RELATIVE}};
  for (const auto& c : cases) {
    SCOPED_TRACE(win::ToUtf8(c.name));
    HANDLE h = CreateFileW(c.name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<BYTE> buffer(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, 0);
    DWORD returned = 0;
    ASSERT_EQ(Control(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer.data(), 16384, &returned), 0u);
    auto u16 = [&](std::size_t at) { return static_cast<WORD>(buffer[at] | (buffer[at + 1] << 8)); };
    // Builds 32 bits from two 16-bit halves, low half first. The tag at 0 and the flags at 16 are
    // that wide.
    auto u32 = [&](std::size_t at) { return static_cast<DWORD>(u16(at) | (u16(at + 2) << 16)); };
    EXPECT_EQ(u32(0), IO_REPARSE_TAG_SYMLINK);
    EXPECT_EQ(u16(4), returned - 8);
    auto name_at = [&](std::size_t offset_field) {
      // The names begin at byte 20: 8 of header, four 2-byte fields and 4 of flags. Offsets count
      // from there.
      const char16_t* base = reinterpret_cast<const char16_t*>(buffer.data() + 20 + u16(offset_field));
      return std::u16string(base, u16(offset_field + 2) / 2);
    };
    EXPECT_EQ(name_at(8), c.substitute);
    EXPECT_EQ(name_at(12), c.print);
    EXPECT_EQ(u32(16), c.flags);
    CloseHandle(h);
  }
  Write(u"C:\\plain.txt", "x");
  // The flag is harmless on a file that is no link: the open works, and only the question about
  // reparse data is refused.
  HANDLE h = CreateFileW(u"C:\\plain.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  BYTE buffer[64];
  DWORD returned = 0;
  EXPECT_EQ(Control(h, FSCTL_GET_REPARSE_POINT, nullptr, 0, buffer, sizeof buffer, &returned),
            ERROR_NOT_A_REPARSE_POINT);
  CloseHandle(h);
}

TEST_F(FsTest, VolumePathNamesAndRedirection) {
  WCHAR name[261];
  ASSERT_TRUE(GetVolumePathNameW(u"c:\\Windows\\system32\\x.dll", name, 261));
  EXPECT_EQ(std::u16string(name), u"C:\\");
  // "C:\" needs four units with its NUL, so a buffer of three is one short.
  EXPECT_FALSE(GetVolumePathNameW(u"C:\\Windows", name, 3));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  PVOID old = nullptr;
  EXPECT_TRUE(Wow64DisableWow64FsRedirection(&old));
  EXPECT_TRUE(Wow64RevertWow64FsRedirection(old));
}

// ---- Image-backed drives -----------------------------------------------------------------------------

// A stand-in volume for the I/O manager's opener: a map of upper-cased
// paths to entries, enough to see each name call take its way through the
// opener and the handle.
struct FakeVolume {
  // The map's key is the folded path. The entry keeps the last component in its stored case,
  // because that is what a listing must show.
  struct Entry {
    std::u16string name;  // stored case
    DWORD attributes;
  };
  std::map<std::u16string, Entry> entries;  // "F:\DIR\X" -> entry
  std::vector<std::u16string> log;

  // Folds only a to z, which is enough for the names used here. Opener and file objects must build
  // their keys through it, or an entry would not be found again.
  static std::u16string Key(const std::u16string& path) {
    std::u16string key = path;
    for (auto& c : key)
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    return key;
  }
};

// The object behind a handle on the fake volume. It keeps a path, not an entry, and looks the
// entry up at each call, so the volume must outlive the handles and the entry must exist while it
// is asked about.
class FakeFile : public win::fs::IFileObject {
 public:
  FakeFile(FakeVolume* volume, std::u16string path, bool delete_on_close)
      : volume_(volume), path_(std::move(path)), delete_on_close_(delete_on_close) {}
  ~FakeFile() override {
    // The entry goes when the last reference to the object does. This is how deletes reach the
    // volume: the interface used here has no delete call, only an open with the delete-on-close
    // flag.
    if (delete_on_close_) volume_->entries.erase(FakeVolume::Key(path_));
  }
  DWORD QueryInformation(BY_HANDLE_FILE_INFORMATION* info) override {
    *info = {};
    info->dwFileAttributes = volume_->entries.at(FakeVolume::Key(path_)).attributes;
    return 0;
  }
  DWORD QueryDirectory(std::vector<WIN32_FIND_DATAW>* out) override {
    std::u16string prefix = FakeVolume::Key(path_);
    // The root already ends in a backslash. Other folders get one, so that F:\SUB does not take
    // F:\SUBWAY for its child.
    if (prefix.back() != u'\\') prefix += u'\\';
    for (const auto& [key, entry] : volume_->entries) {
      // The length check drops the folder itself, whose key is no longer than the prefix. The
      // check after it drops anything in a deeper folder.
      if (key.size() <= prefix.size() || key.compare(0, prefix.size(), prefix) != 0) continue;
      if (key.find(u'\\', prefix.size()) != std::u16string::npos) continue;
      WIN32_FIND_DATAW data{};
      data.dwFileAttributes = entry.attributes;
      std::copy(entry.name.begin(), entry.name.end(), data.cFileName);
      out->push_back(data);
    }
    return 0;
  }
  DWORD SetAttributes(DWORD attributes) override {
    auto& entry = volume_->entries.at(FakeVolume::Key(path_));
    // The directory bit is kept from the entry: a caller may change the other attributes but
    // cannot turn a folder into a file.
    entry.attributes = (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) | attributes;
    return 0;
  }
  DWORD Rename(const std::u16string& target, bool replace) override {
    if (volume_->entries.count(FakeVolume::Key(target)) && !replace) return ERROR_ALREADY_EXISTS;
    auto entry = volume_->entries.at(FakeVolume::Key(path_));
    entry.name = target.substr(target.rfind(u'\\') + 1);
    // The old key is erased before the new one is written. With a rename that changes only the
    // case both keys are equal, and the other order would lose the entry.
    volume_->entries.erase(FakeVolume::Key(path_));
    volume_->entries[FakeVolume::Key(target)] = entry;
    return 0;
  }

 private:
  FakeVolume* volume_;
  std::u16string path_;
  bool delete_on_close_;
};

TEST_F(FsTest, NameCallsReachImageDrives) {
  { std::ofstream(prefix_ / "disk.img") << "image"; }
  ASSERT_EQ(win::fs::AttachDrive('F', prefix_ / "disk.img"), 0u);
  // Without the I/O manager the drive is not ready.
  EXPECT_EQ(GetFileAttributesW(u"F:\\x"), INVALID_FILE_ATTRIBUTES);
  // An open by name and a question about attributes fail differently when no opener is registered:
  // here the error is ERROR_NOT_READY.
  EXPECT_EQ(GetLastError(), ERROR_NOT_READY);

  FakeVolume volume;
  volume.entries[u"F:\\"] = {u"", FILE_ATTRIBUTE_DIRECTORY};
  volume.entries[u"F:\\DATA.TXT"] = {u"Data.txt", FILE_ATTRIBUTE_ARCHIVE};
  win::fs::RegisterOpener(win::fs::EOpenerKind::kImageDrive, [&](const win::fs::OpenRequest& request) -> HANDLE {
    EXPECT_EQ(request.image, prefix_ / "disk.img");
    std::u16string key = FakeVolume::Key(request.path);
    // Making a folder comes through the opener as well. It fails if the key exists in any case,
    // and otherwise adds the entry and returns a handle to it.
    if (request.create_directory) {
      if (volume.entries.count(key)) {
        SetLastError(ERROR_ALREADY_EXISTS);
        return INVALID_HANDLE_VALUE;
      }
      volume.entries[key] = {request.path.substr(request.path.rfind(u'\\') + 1), FILE_ATTRIBUTE_DIRECTORY};
    } else if (!volume.entries.count(key)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    // The handle owns the object. The flag test becomes a bool here, so a delete is an open whose
    // handle is closed again.
    return win::InsertHandle(
        std::make_shared<FakeFile>(&volume, request.path, request.flags_and_attributes & FILE_FLAG_DELETE_ON_CLOSE));
  });

  EXPECT_EQ(GetFileAttributesW(u"f:\\data.txt"), FILE_ATTRIBUTE_ARCHIVE);
  EXPECT_EQ(GetFileAttributesW(u"F:\\none"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  ASSERT_TRUE(SetFileAttributesW(u"F:\\Data.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesW(u"F:\\Data.txt"), FILE_ATTRIBUTE_HIDDEN);
  ASSERT_TRUE(CreateDirectoryW(u"F:\\Sub", nullptr));
  EXPECT_FALSE(CreateDirectoryW(u"F:\\sub", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  DWORD error = 0;
  // The fake volume lists no "." or "..", so only its entries appear. Patterns still apply,
  // although QueryDirectory knows nothing of them.
  EXPECT_EQ(Find(u"F:\\*", &error), (std::set<std::u16string>{u"Data.txt", u"Sub"}));
  EXPECT_EQ(Find(u"F:\\*.txt", &error), (std::set<std::u16string>{u"Data.txt"}));
  ASSERT_TRUE(MoveFileExW(u"F:\\Data.txt", u"F:\\Sub\\Moved.txt", 0));
  EXPECT_EQ(Find(u"F:\\sub\\*", &error), (std::set<std::u16string>{u"Moved.txt"}));
  // The volume would erase any entry opened with the flag, so refusing to delete a folder as a
  // file is left to the call above it.
  EXPECT_FALSE(DeleteFileW(u"F:\\Sub"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(SetFileAttributesW(u"F:\\Sub\\Moved.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(DeleteFileW(u"F:\\Sub\\Moved.txt"));
  ASSERT_TRUE(RemoveDirectoryW(u"F:\\Sub"));
  // Only the root entry is left, which shows that both the file and the folder were removed
  // through their handles.
  EXPECT_EQ(volume.entries.size(), 1u);
  // The opener refers to the local volume, so it is taken out before the volume goes away.
  win::fs::RegisterOpener(win::fs::EOpenerKind::kImageDrive, nullptr);
}

}  // namespace

// ---- Folders walked without following links ------------------------------------

// The link-safe folder: opened from the drive's root without following a
// link, its entries acted on only while they are the files listed, and a
// file with a second name or of another account never opened to be
// overwritten; the containment rule built on the same walk.
TEST_F(FsTest, LinkSafeFoldersFollowNoLinkAndActOnlyOnTheFilesListed) {
  fsys::create_directories(Host("tree/sub"));
  fsys::create_directories(Host("elsewhere"));
  Write(u"C:\\tree\\sub\\a.txt", "aaa");
  Write(u"C:\\elsewhere\\a.txt", "keep");
  fsys::create_directory_symlink(Host("elsewhere"), Host("tree/link"));

  win::fs::CLinkSafeFolder folder;
  // The link is refused as the last component, and in the next call as a folder on the way.
  EXPECT_EQ(folder.Open(u"C:\\tree\\link"), DWORD{ERROR_CANT_ACCESS_FILE});
  EXPECT_EQ(folder.Open(u"C:\\TREE\\link\\a.txt"), DWORD{ERROR_CANT_ACCESS_FILE});
  ASSERT_EQ(folder.Open(u"C:\\Tree\\Sub"), 0u);
  std::vector<win::fs::FolderEntry> entries;
  ASSERT_EQ(folder.List(&entries), 0u);
  ASSERT_EQ(entries.size(), 1u);
  // A copy of the entry as first listed. It is used again after the name has passed to another
  // file, so it must not be refreshed.
  const win::fs::FolderEntry listed = entries[0];
  EXPECT_EQ(listed.size, 3u);

  // The name now stands for another file: it is left alone.
  fsys::rename(Host("tree/sub/a.txt"), Host("tree/sub/b.txt"));
  Write(u"C:\\tree\\sub\\a.txt", "new");
  EXPECT_EQ(folder.DeleteEntry(listed, false), DWORD{ERROR_FILE_INVALID});
  EXPECT_EQ(folder.OpenEntryToOverwrite(listed, win::CurrentUser().sid), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_INVALID});
  EXPECT_EQ(Read(u"C:\\tree\\sub\\a.txt"), "new");

  // A second name: never opened to overwrite. Another account's file
  // neither.
  win::fs::FolderEntry b;
  // Looks the entry up again under its new name, without regard to case, so that it describes the
  // file now called b.txt.
  ASSERT_EQ(folder.Find(u"B.TXT", &b), 0u);
  HANDLE writable = folder.OpenEntryToOverwrite(b, win::CurrentUser().sid);
  ASSERT_NE(writable, INVALID_HANDLE_VALUE);
  CloseHandle(writable);
  // The same file and the same entry; only the owner expected differs. The open before shows that
  // nothing else stands in the way.
  EXPECT_EQ(folder.OpenEntryToOverwrite(b, win::IdentityOfUid(65534).sid), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
  fsys::create_hard_link(Host("tree/sub/b.txt"), Host("elsewhere/b.txt"));
  // The file now has two names, and overwriting it through this one would destroy what the other
  // name shows.
  EXPECT_EQ(folder.OpenEntryToOverwrite(b, win::CurrentUser().sid), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
  ASSERT_EQ(folder.Find(u"b.txt", &b), 0u);
  // Deleting is allowed where overwriting was not, because it takes away only this name; the
  // content stays under the other.
  EXPECT_EQ(folder.DeleteEntry(b, false), 0u);
  EXPECT_EQ(Read(u"C:\\elsewhere\\b.txt"), "aaa");

  // A subfolder swapped for a link after the listing is not entered.
  ASSERT_EQ(folder.Open(u"C:\\tree"), 0u);
  win::fs::FolderEntry sub;
  ASSERT_EQ(folder.Find(u"sub", &sub), 0u);
  fsys::rename(Host("tree/sub"), Host("tree/moved"));
  fsys::create_directory_symlink(Host("elsewhere"), Host("tree/sub"));
  win::fs::CLinkSafeFolder child;
  EXPECT_EQ(child.OpenChild(folder, sub), DWORD{ERROR_CANT_ACCESS_FILE});
  // Removing is refused too: the name no longer stands for the folder that was listed.
  EXPECT_EQ(folder.RemoveEntryFolder(sub), DWORD{ERROR_FILE_INVALID});

  struct Case {
    const char16_t* folder;
    const char16_t* path;
    bool within;
  };
  // Some rows tell the rule from a comparison of text: "treehouse" begins with the same letters
  // but is another folder, a missing path below the folder counts as within, and "sub", now a
  // link, is outside even by its own name.
  for (const Case& c :
       {Case{u"C:\\tree", u"C:\\tree", true}, Case{u"C:\\tree", u"c:\\TREE\\moved\\a.txt", true},
        Case{u"C:\\tree", u"C:\\tree\\missing\\deeper", true}, Case{u"C:\\tree", u"C:\\tree\\sub\\a.txt", false},
        Case{u"C:\\tree", u"C:\\tree\\sub", false}, Case{u"C:\\tree", u"C:\\tree\\moved\\..\\..\\elsewhere", false},
        Case{u"C:\\tree", u"C:\\treehouse", false}, Case{u"C:\\tree\\moved", u"C:\\tree", false}})
    EXPECT_EQ(win::fs::LiesWithinWithoutLinks(c.folder, c.path), c.within)
        << win::ToUtf8(c.folder) << " " << win::ToUtf8(c.path);

  // A host name of an entry, for a library that opens by host path: it is
  // looked up in the folder held, whatever stands under the folder's path.
  ASSERT_EQ(folder.Open(u"C:\\tree\\moved"), 0u);
  // Renamed on the host while the folder is held open, with a link to another folder put in its
  // old place.
  fsys::rename(Host("tree/moved"), Host("tree/moved2"));
  fsys::create_directory_symlink(Host("elsewhere"), Host("tree/moved"));
  std::string host;
  ASSERT_EQ(folder.HostNameOf(u"a.txt", &host), 0u);
  std::ifstream in(host);
  // "new" is the content in the folder held. A look-up by the old path would go through the link
  // and read "keep".
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
  // A single component is accepted. An empty name, "..", or a name with either kind of slash could
  // lead out of the folder held.
  for (const char16_t* name : {u"", u"..", u"sub\\a.txt", u"sub/a.txt"})
    EXPECT_EQ(folder.HostNameOf(name, &host), DWORD{ERROR_INVALID_NAME}) << win::ToUtf8(name);
}

// A link-safe folder opens its files to read as CreateFileW opens them by
// their paths (the sharing of other opens, the file's identity and
// contents), but never through a link and never a folder.
TEST_F(FsTest, LinkSafeFoldersOpenTheirFilesToReadAsTheirPathsWould) {
  fsys::create_directories(Host("reading/sub"));
  Write(u"C:\\reading\\plain.txt", "plain");
  Write(u"C:\\reading\\held.txt", "held");
  fsys::create_symlink(Host("reading/plain.txt"), Host("reading/link.txt"));
  // Stays open for the whole test. It writes and shares reading, so another open of held.txt
  // succeeds only if it shares writing.
  win::UniqueHandle writer(
      CreateFileW(u"C:\\reading\\held.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(writer);
  win::fs::CLinkSafeFolder folder;
  ASSERT_EQ(folder.Open(u"C:\\reading"), 0u);

  struct Case {
    const char16_t* name;
    DWORD share;
    DWORD error;
  };
  for (const Case& c :
       {Case{u"plain.txt", FILE_SHARE_READ, 0}, Case{u"held.txt", FILE_SHARE_READ, ERROR_SHARING_VIOLATION},
        Case{u"held.txt", FILE_SHARE_READ | FILE_SHARE_WRITE, 0},
        Case{u"missing.txt", FILE_SHARE_READ, ERROR_FILE_NOT_FOUND}, Case{u"sub", FILE_SHARE_READ, ERROR_FILE_INVALID},
        Case{u"link.txt", FILE_SHARE_READ, ERROR_FILE_INVALID}}) {
    SCOPED_TRACE(win::ToUtf8(c.name));
    win::UniqueHandle opened(folder.OpenFileToRead(c.name, c.share));
    // The last error is read only when there is no handle; after a successful open it is not
    // looked at.
    EXPECT_EQ(opened ? 0u : GetLastError(), c.error);
    if (!opened) continue;
    const std::u16string path = std::u16string(u"C:\\reading\\") + c.name;
    // Opened beside the first handle, and sharing writing as well, since held.txt still has its
    // writer.
    win::UniqueHandle by_path(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                          OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(by_path);
    // Volume serial number and file index together identify a file, so equal values show that both
    // ways of opening reached the same one.
    BY_HANDLE_FILE_INFORMATION mine{}, theirs{};
    ASSERT_TRUE(GetFileInformationByHandle(opened.Get(), &mine));
    ASSERT_TRUE(GetFileInformationByHandle(by_path.Get(), &theirs));
    EXPECT_EQ(mine.dwVolumeSerialNumber, theirs.dwVolumeSerialNumber);
    EXPECT_EQ(mine.nFileIndexLow, theirs.nFileIndexLow);
    EXPECT_EQ(mine.nFileIndexHigh, theirs.nFileIndexHigh);
    EXPECT_EQ(mine.dwFileAttributes, theirs.dwFileAttributes);
    auto contents = [](HANDLE file) {
      std::string data(64, '\0');
      DWORD got = 0;
      EXPECT_TRUE(ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr));
      data.resize(got);
      return data;
    };
    // Each handle has its own file pointer, so both reads start at the beginning and neither
    // shortens the other.
    EXPECT_EQ(contents(opened.Get()), contents(by_path.Get()));
  }
}
