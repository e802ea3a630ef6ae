// The event log: reports read back as EVENTLOGRECORDs, message texts from a
// source's message file, several writer processes, and damaged files.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <set>

#include "platform/svc/tests/SvcFixture.h"
#include "win/errors.h"
#include "win/eventlog.h"
#include "win/prefix.h"
#include "win/text.h"

namespace {

namespace stdfs = std::filesystem;
using EventLogTest = MachineTest;

// Writes events through the Win32 reporting calls and reads them back two ways: as raw
// EVENTLOGRECORD bytes through ReadAll, or as parsed entries from win::eventlog::ReadLog. Report
// opens a source, writes one event of category 3 and closes the source again, so consecutive calls
// share nothing but the log on disk. ReadAll opens a log by name and walks it forwards to its end.
// The tests check record numbers that start at 1, so they depend on MachineTest giving them an
// empty log. The damage test edits the log file itself between such writes and reads.
void Report(const char16_t* source, WORD type, DWORD id, std::vector<std::u16string> strings,
            std::vector<BYTE> data = {}) {
  HANDLE h = RegisterEventSourceW(nullptr, source);
  ASSERT_NE(h, nullptr);
  std::vector<LPCWSTR> pointers;
  for (const auto& s : strings) pointers.push_back(s.c_str());
  // The pointers borrow from strings, which has to stay alive until this call returns. A failed
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE(ReportEventW(h, type, 3, id, nullptr, static_cast<WORD>(pointers.size()), static_cast<DWORD>(data.size()),
                           pointers.data(), data.empty() ? nullptr : data.data()));
  ASSERT_TRUE(DeregisterEventSource(h));
}

// Every record of the log through ReadEventLogW, with a small buffer first.
std::vector<std::vector<BYTE>> ReadAll(const char16_t* log) {
  std::vector<std::vector<BYTE>> records;
  HANDLE h = OpenEventLogW(nullptr, log);
  EXPECT_NE(h, nullptr);
  // Eight bytes cannot hold even the fixed header of a record, so the first read of a log with
  // records must fail and state the size it needs.
  std::vector<BYTE> buffer(8);
  while (true) {
    DWORD read = 0, needed = 0;
    if (!ReadEventLogW(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_FORWARDS_READ, 0, buffer.data(),
                       static_cast<DWORD>(buffer.size()), &read, &needed)) {
      DWORD error = GetLastError();
      if (error == ERROR_INSUFFICIENT_BUFFER) {
        EXPECT_GE(needed, sizeof(EVENTLOGRECORD));
        // The same sequential read is repeated after growing. This relies on the failed read not
        // moving the log position; otherwise the first record would be lost.
        buffer.resize(needed);
        continue;
      }
      EXPECT_EQ(error, ERROR_HANDLE_EOF);
      break;
    }
    // One read may return several records back to back. Length is the step to the next one, so it
    // has to cover the strings, data and trailer as well as the header.
    for (DWORD pos = 0; pos < read;) {
      EVENTLOGRECORD head;
      // Copied out instead of cast, because a position in a byte buffer need not be aligned for
      // the struct.
      std::memcpy(&head, buffer.data() + pos, sizeof head);
      records.emplace_back(buffer.begin() + pos, buffer.begin() + pos + head.Length);
      pos += head.Length;
    }
  }
  EXPECT_TRUE(CloseEventLog(h));
  return records;
}

TEST_F(EventLogTest, ReportsReadBackAsRecords) {
  Report(u"CvxSource", EVENTLOG_ERROR_TYPE, 0x40000010, {u"first", u"second"}, {1, 2, 3});
  Report(u"CvxSource", EVENTLOG_WARNING_TYPE, 0x40000011, {});
  Report(u"CvxSource", EVENTLOG_INFORMATION_TYPE, 0x40000012, {u"x"});
  Report(u"CvxSource", EVENTLOG_AUDIT_SUCCESS, 0x40000013, {u"y"});
  Report(u"CvxSource", EVENTLOG_AUDIT_FAILURE, 0x40000014, {u"z"});

  auto records = ReadAll(u"Application");
  ASSERT_EQ(records.size(), 5u);
  // The values behind the five event types, in the order in which they were reported above.
  const WORD types[] = {1, 2, 4, 8, 16};
  for (std::size_t i = 0; i < records.size(); ++i) {
    EVENTLOGRECORD head;
    std::memcpy(&head, records[i].data(), sizeof head);
    EXPECT_EQ(head.Reserved, 0x654C664Cu);
    // Numbers count from 1 while i counts from 0; the event ids were chosen consecutive so that
    // the same index checks them.
    EXPECT_EQ(head.RecordNumber, i + 1);
    EXPECT_EQ(head.EventType, types[i]);
    EXPECT_EQ(head.EventID, 0x40000010u + i);
    EXPECT_EQ(head.EventCategory, 3);
    DWORD trailer;
    // The length is repeated in the last four bytes of a record, which lets a reader find the
    // start of a record from its end.
    std::memcpy(&trailer, records[i].data() + head.Length - 4, 4);
    EXPECT_EQ(trailer, head.Length);
    // The source name follows the fixed header directly and ends with a zero.
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(records[i].data() + sizeof head)), u"CvxSource");
  }
  EVENTLOGRECORD first;
  std::memcpy(&first, records[0].data(), sizeof first);
  ASSERT_EQ(first.NumStrings, 2);
  auto* strings = reinterpret_cast<const char16_t*>(records[0].data() + first.StringOffset);
  EXPECT_EQ(std::u16string(strings), u"first");
  // Strings lie one after the other with their terminators: "first" takes 5 units plus the zero,
  // so "second" begins at unit 6.
  EXPECT_EQ(std::u16string(strings + 6), u"second");
  ASSERT_EQ(first.DataLength, 3u);
  EXPECT_EQ(records[0][first.DataOffset + 2], 3);

  HANDLE h = OpenEventLogW(nullptr, u"Application");
  DWORD count = 0;
  EXPECT_TRUE(GetNumberOfEventLogRecords(h, &count));
  EXPECT_EQ(count, 5u);
  // Backwards: the newest first.
  std::vector<BYTE> buffer(4096);
  DWORD read = 0, needed = 0;
  ASSERT_TRUE(
      ReadEventLogW(h, EVENTLOG_SEQUENTIAL_READ | EVENTLOG_BACKWARDS_READ, 0, buffer.data(), 4096, &read, &needed));
  EVENTLOGRECORD newest;
  std::memcpy(&newest, buffer.data(), sizeof newest);
  EXPECT_EQ(newest.RecordNumber, 5u);
  CloseEventLog(h);
  // CvxSource was never registered under a log, so its events went to Application and System stays
  // empty.
  EXPECT_TRUE(ReadAll(u"System").empty());
}

TEST_F(EventLogTest, SourcesGoToTheirLogAndMessagesComeFromTheMessageFile) {
  stdfs::path module;
  // Only the host folder is made. The program itself never exists; the texts are looked up in a
  // file beside it, named engine.exe.messages.
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\Program Files\\Cvx\\engine.exe", &module), 0u);
  stdfs::create_directories(module.parent_path());
  // Ids may be hexadecimal or decimal: 1073741826 is 0x40000002. The doubled backslashes put the
  // four characters \r\n into the file, and the reader has to turn them into a real line end.
  std::ofstream(module.string() + ".messages") << "; texts\n0x40000001=%1\\r\\n\n1073741826=Stopped %2 after %1\n";
  // The key's parent, System, decides which log the source writes to; the value below names the
  // message file, with a variable that must be expanded.
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\System\\CvxEngine";
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"EventMessageFile",
                                     u"%SystemDrive%\\Program Files\\Cvx\\engine.exe", REG_EXPAND_SZ),
            0);
  Report(u"CvxEngine", EVENTLOG_INFORMATION_TYPE, 0x40000001, {u"Engine started"});
  Report(u"CvxEngine", EVENTLOG_WARNING_TYPE, 0x40000002, {u"5 s", u"scan"});
  Report(u"CvxEngine", EVENTLOG_WARNING_TYPE, 0x40000099, {u"no", u"text"});

  EXPECT_TRUE(win::eventlog::ReadLog(u"Application").empty());
  auto entries = win::eventlog::ReadLog(u"System");
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(win::eventlog::FormatEntry(u"System", entries[0]), u"Engine started\r\n");
  // The text uses its inserts out of order: %2 is "scan" and %1 is "5 s".
  EXPECT_EQ(win::eventlog::FormatEntry(u"System", entries[1]), u"Stopped scan after 5 s");
  // Id 0x40000099 has no text in the message file, so the strings themselves are joined with a
  // space.
  EXPECT_EQ(win::eventlog::FormatEntry(u"System", entries[2]), u"no text");
}

TEST_F(EventLogTest, SeveralWriterProcessesNumberRecordsWithoutGaps) {
  constexpr int kWriters = 4, kEach = 40;
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // The helper program is expected in the same folder as the running test binary.
      std::string child = (stdfs::read_symlink("/proc/self/exe").parent_path() / "svc_test_child").string();
      std::string count = std::to_string(kEach), text = "writer " + std::to_string(w);
      ::execl(child.c_str(), child.c_str(), "report", count.c_str(), text.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    // A child that could not start the helper exits with 127 and fails the check below.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto entries = win::eventlog::ReadLog(u"Application");
  ASSERT_EQ(entries.size(), static_cast<std::size_t>(kWriters * kEach));
  // 160 distinct numbers with lowest 1 and highest 160 leave no room for a gap or a duplicate.
  std::set<DWORD> numbers;
  for (const auto& e : entries) numbers.insert(e.record_number);
  EXPECT_EQ(numbers.size(), entries.size());
  EXPECT_EQ(*numbers.begin(), 1u);
  EXPECT_EQ(*numbers.rbegin(), static_cast<DWORD>(kWriters * kEach));
}

TEST_F(EventLogTest, DebuggerOutputGoesWhereTheProcessDebuggerSaysAndNowhereByDefault) {
  const stdfs::path channel = win::PrefixPath("log") / "debug.log";
  ::unsetenv("CALVORIX_DEBUGGER");
  OutputDebugStringW(u"unheard\n");
  ::setenv("CALVORIX_DEBUGGER", "none", 1);
  OutputDebugStringW(u"unheard\n");
  EXPECT_FALSE(stdfs::exists(channel));

  ::setenv("CALVORIX_DEBUGGER", "log", 1);
  OutputDebugStringW(u"Encoding took 3ms\n");
  OutputDebugStringW(u"no line end, \u00e9");
  OutputDebugStringW(nullptr);
  std::ifstream in(channel);
  std::string first, second, third;
  std::getline(in, first);
  std::getline(in, second);
  const std::string pid = std::to_string(::getpid());
  EXPECT_EQ(first, pid + ": Encoding took 3ms");
  EXPECT_EQ(second, pid + ": no line end, \xc3\xa9");
  // Two lines only: the text without a line end was given one, and the null call wrote nothing.
  EXPECT_FALSE(std::getline(in, third));

  // Standard error, as the text was given.
  ::setenv("CALVORIX_DEBUGGER", "stderr", 1);
  const stdfs::path captured = win::PrefixPath("captured.txt");
  // Anything still buffered must go to the real standard error first, or it would land in the
  // captured file.
  fflush(stderr);
  // Keeps the real standard error so that it can be put back before the checks, whose failures
  // should not go into the file.
  const int saved = ::dup(STDERR_FILENO);
  const int file = ::open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ASSERT_GE(file, 0);
  ::dup2(file, STDERR_FILENO);
  OutputDebugStringW(u"to the console\n");
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  ::close(file);
  ::unsetenv("CALVORIX_DEBUGGER");
  std::ifstream err(captured);
  std::string text((std::istreambuf_iterator<char>(err)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "to the console\n");
}

TEST_F(EventLogTest, DamagedFileIsReadUpToTheDamage) {
  // The event ids become 100, 101 and 102, which tells below which records survived.
  for (int i = 0; i < 3; ++i) Report(u"CvxSource", EVENTLOG_INFORMATION_TYPE, 100 + i, {u"entry"});
  stdfs::path file = win::PrefixPath("log") / "Application.evt";
  auto size = stdfs::file_size(file);
  // A torn last record.
  stdfs::resize_file(file, size - 10);
  auto records = ReadAll(u"Application");
  ASSERT_EQ(records.size(), 2u);

  // Garbage in the middle of the first record; the second stays readable.
  {
    std::fstream f(file, std::ios::in | std::ios::out | std::ios::binary);
    // Bytes 20 to 27 are overwritten first, then the length at offset 0 becomes 16, less than the
    // fixed header. The reader cannot step over this record by its length and has to find the next
    // one another way.
    f.seekp(20);
    f.write("\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 8);
    f.seekp(0);
    f.write("\x10\x00\x00\x00", 4);  // a length too small to be a record
  }
  auto entries = win::eventlog::ReadLog(u"Application");
  // Record 100 is damaged and 102 was torn, which leaves 101.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].event_id, 101u);

  // Writing goes on after the damage and the new record can be read.
  Report(u"CvxSource", EVENTLOG_INFORMATION_TYPE, 200, {u"after"});
  entries = win::eventlog::ReadLog(u"Application");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[1].event_id, 200u);
  // The last readable record is number 2, so the new one gets 3, the number the torn record had.
  EXPECT_EQ(entries[1].record_number, 3u);
  EXPECT_EQ(entries[1].strings, std::vector<std::u16string>{u"after"});

  // Random bytes only: nothing to read, no failure.
  {
    std::ofstream f(file, std::ios::binary | std::ios::trunc);
    // A fixed pattern, the same on each run: 0x00, 0xEF, 0xDE and so on, repeating after 256
    // bytes.
    for (int i = 0; i < 4096; ++i) f.put(static_cast<char>((i * 7919) & 0xFF));
  }
  EXPECT_TRUE(ReadAll(u"Application").empty());
}

}  // namespace
