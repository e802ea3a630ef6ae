// Processes: the command line as Windows splits it, starting programs of the
// prefix, waiting on them, their exit codes, termination and enumeration,
// and ShellExecuteExW for programs and documents.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/svc/tests/SvcFixture.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/module.h"
#include "win/process.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/text.h"

// Starts a small helper program under Windows paths of the test machine and checks what the
// platform's process calls report about it. The fixture links the helper to two places, and
// RunToEnd starts a command line, waits and returns the exit code. What the helper saw comes back
// through out.txt, which a test reads with Lines after the process has ended. FindProcessesByName
// looks for a running program the way other tools do. The environment declared here is passed to a
// process spawned outside the platform.
extern char** environ;

namespace {

namespace stdfs = std::filesystem;

// Resolved from the running binary, so the result does not depend on the current folder, which one
// test changes.
stdfs::path HelperPath(const char* name) { return stdfs::read_symlink("/proc/self/exe").parent_path() / name; }

// A file that cannot be opened gives an empty list, so callers that index into the result depend
// on the helper having written it.
std::vector<std::string> Lines(const stdfs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The child program at C:\tools\child.exe and C:\Windows\System32\cvxchild.exe.
class ProcessTest : public MachineTest {
 protected:
  void SetUp() override {
    // The base comes first: prefix_, used below, is inherited from it, and the Windows paths are
    // mapped into the machine it prepares.
    MachineTest::SetUp();
    ASSERT_EQ(win::fs::HostPathOf(u"C:\\tools\\child.exe", &child_), 0u);
    stdfs::create_directories(child_.parent_path());
    // A link, not a copy. The tests still expect the name C:\tools\child.exe for the process, not
    // the name of the link's target.
    stdfs::create_symlink(HelperPath("svc_test_child"), child_);
    stdfs::path system;
    ASSERT_EQ(win::fs::HostPathOf(u"C:\\Windows\\System32\\cvxchild.exe", &system), 0u);
    stdfs::create_directories(system.parent_path());
    stdfs::create_symlink(HelperPath("svc_test_child"), system);
    out_ = prefix_ / "out.txt";
  }

  // Starts the command line, waits for it and returns its exit code.
  DWORD RunToEnd(std::u16string command_line, LPCWSTR application = nullptr, LPVOID environment = nullptr,
                 DWORD flags = 0, LPCWSTR directory = nullptr) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION info{};
    // CreateProcessW takes a writable command line. The parameter is passed by value, so the
    // buffer belongs to this call.
    if (!CreateProcessW(application, command_line.data(), nullptr, nullptr, FALSE, flags | CREATE_NO_WINDOW,
                        environment, directory, &startup, &info)) {
      ADD_FAILURE() << "CreateProcessW failed with " << GetLastError();
      // Not proof of a failed start by itself, since a process may end with this code; the
      // recorded failure is what marks it.
      return 0xFFFFFFFF;
    }
    EXPECT_NE(info.dwProcessId, 0u);
    // The limit of 20 seconds keeps a hung helper from blocking the whole run.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
    // A time of 0 only looks: once the process has ended, its main thread must already count as
    // ended too.
    EXPECT_EQ(WaitForSingleObject(info.hThread, 0), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
  }

  stdfs::path child_, out_;
};

struct SplitCase {
  std::u16string line;
  std::vector<std::u16string> args;
};

TEST(CommandLineTest, SplitsAsWindowsDoes) {
  // Backslashes are special only before a quote. Three and a quote give one backslash and a
  // literal quote; four and a quote give two backslashes, and the quote opens or closes a quoted
  // part. Three before a letter stay three. Inside quotes a doubled quote yields one, so "a""b"
  // becomes a"b. An empty pair of quotes is still an argument, and a missing closing quote ends
  // with the line.
  const SplitCase cases[] = {
      {u"prog a b c", {u"prog", u"a", u"b", u"c"}},
      {u"\"C:\\Program Files\\x.exe\" arg", {u"C:\\Program Files\\x.exe", u"arg"}},
      {u"C:\\dir\\\\x.exe \"a b\"", {u"C:\\dir\\\\x.exe", u"a b"}},
      {u"p \"abc\" d e", {u"p", u"abc", u"d", u"e"}},
      {u"p a\\\\\\b d\"e f\"g h", {u"p", u"a\\\\\\b", u"de fg", u"h"}},
      {u"p a\\\\\\\"b c d", {u"p", u"a\\\"b", u"c", u"d"}},
      {u"p a\\\\\\\\\"b c\" d e", {u"p", u"a\\\\b c", u"d", u"e"}},
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p \"a\"\"b\" c", {u"p", u"a\"b", u"c"}},
      {u"p   \t a\t\tb  ", {u"p", u"a", u"b"}},
      {u"p \"unterminated arg", {u"p", u"unterminated arg"}},
      {u"p trailing\\", {u"p", u"trailing\\"}},
  };
  for (const auto& c : cases) {
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(c.line.c_str(), &count);
    ASSERT_NE(argv, nullptr);
    // Must stop here on a mismatch, because the loop below indexes the expected arguments with
    // count.
    ASSERT_EQ(count, static_cast<int>(c.args.size())) << win::ToUtf8(c.line);
    for (int i = 0; i < count; ++i) EXPECT_EQ(std::u16string(argv[i]), c.args[i]) << win::ToUtf8(c.line);
    EXPECT_EQ(argv[count], nullptr);
    // One call frees the pointer array together with the strings it points to.
    LocalFree(argv);
    // Quoting gives every argument back unchanged.
    std::u16string rebuilt = u"p";
    // Begins at 1: the program name is replaced by a plain p, and only the arguments are quoted
    // and compared.
    for (std::size_t i = 1; i < c.args.size(); ++i) rebuilt += u" " + win::process::QuoteArgument(c.args[i]);
    auto again = win::process::SplitCommandLine(rebuilt);
    EXPECT_EQ(std::vector<std::u16string>(again.begin() + 1, again.end()),
              std::vector<std::u16string>(c.args.begin() + 1, c.args.end()));
  }
}

TEST_F(ProcessTest, ChildSeesTheArgumentsWindowsWouldGiveIt) {
  std::u16string out = win::FromUtf8(out_.string());
  std::u16string line = u"\"C:\\tools\\child\" args " + win::process::QuoteArgument(out) +
                        u" plain \"two words\" a\\\\\\\"b \"x\"\"y\" tail\\";
  EXPECT_EQ(RunToEnd(line), 0u);
  auto lines = Lines(out_);
  // Five arguments and the command line. The words args and the output path are used up by the
  // helper and not listed.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines[0], "plain");
  EXPECT_EQ(lines[1], "two words");
  EXPECT_EQ(lines[2], "a\\\"b");
  EXPECT_EQ(lines[3], "x\"y");
  EXPECT_EQ(lines[4], "tail\\");
  // GetCommandLineW in the child is the line as the parent gave it.
  EXPECT_EQ(lines[5], "cmdline=" + win::ToUtf8(line));
}

TEST_F(ProcessTest, ProgramFoundOnTheSystemFolderAndByApplicationName) {
  std::u16string out = win::FromUtf8(out_.string());
  // Neither a path nor an extension: cvxchild is found as cvxchild.exe in System32.
  EXPECT_EQ(RunToEnd(u"cvxchild args " + win::process::QuoteArgument(out) + u" one"), 0u);
  EXPECT_EQ(Lines(out_)[0], "one");
  // The application name decides what runs, and the first word of the line is merely passed along.
  // The first line of out.txt is now "two", so the helper starts the file afresh on each run.
  EXPECT_EQ(RunToEnd(u"whatever args " + win::process::QuoteArgument(out) + u" two", u"C:\\tools\\child.exe"), 0u);
  EXPECT_EQ(Lines(out_)[0], "two");

  std::u16string missing = u"nosuchprogram a";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  EXPECT_FALSE(CreateProcessW(nullptr, missing.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Root starts a program named without a path from the system folders only:
// one of that name in its current folder (C:\tools, which another account
// may fill) is not taken, the system folder's is.
TEST_F(ProcessTest, RootNeverTakesAProgramFromItsCurrentFolder) {
  if (::geteuid() != 0) GTEST_SKIP() << "a start as root";
  const stdfs::path before = stdfs::current_path();
  // From here on child.exe lies in the current folder, where a search that included it would find
  // it.
  stdfs::current_path(child_.parent_path());
  std::u16string planted = u"child a";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const BOOL started =
      CreateProcessW(nullptr, planted.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info);
  // Read at once, since the start below may change the last error.
  const DWORD error = GetLastError();
  // Run while the current folder is still C:\tools, to show that the system folder is searched
  // from there as well.
  const DWORD system = RunToEnd(u"cvxchild args " + win::process::QuoteArgument(win::FromUtf8(out_.string())) + u" x");
  // The current folder belongs to the whole process and is put back before anything is checked.
  stdfs::current_path(before);
  EXPECT_FALSE(started);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  // If the start did succeed, its process is waited for and its handles are closed, so that it
  // does not outlive the test.
  if (started) {
    WaitForSingleObject(info.hProcess, INFINITE);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
  }
  EXPECT_EQ(system, 0u);
}

TEST_F(ProcessTest, EnvironmentBlockAndWorkingFolder) {
  // Each entry ends with a zero and one more zero ends the block. The zeros are appended as
  // characters, because appending a string literal stops at the first zero.
  std::u16string block = u"CVX_ONE=first value";
  block += u'\0';
  block += u"CVX_TWO=2";
  block += u'\0';
  block += u'\0';
  stdfs::path work;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\work", &work), 0u);
  stdfs::create_directories(work);
  std::u16string out = win::FromUtf8(out_.string());
  // The flag says that the block is made of wide characters; without it, it would be read as
  // narrow text.
  EXPECT_EQ(RunToEnd(u"C:\\tools\\child.exe env " + win::process::QuoteArgument(out) + u" CVX_ONE", nullptr,
                     block.data(), CREATE_UNICODE_ENVIRONMENT | CREATE_NEW_PROCESS_GROUP, u"C:\\work"),
            0u);
  auto lines = Lines(out_);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "first value");
  // Both sides are resolved, since the same folder can have two spellings when a link is on the
  // way.
  EXPECT_EQ(stdfs::canonical(lines[1]), stdfs::canonical(work));
  // The block above says nothing about the prefix, yet the child reports it, so the platform must
  // pass it on in addition to the caller's environment.
  EXPECT_EQ(lines[2], prefix_.string());  // the child stays on this machine
}

TEST_F(ProcessTest, ExitCodesWholeAndWhileRunning) {
  EXPECT_EQ(RunToEnd(u"C:\\tools\\child.exe exit 0"), 0u);
  EXPECT_EQ(RunToEnd(u"C:\\tools\\child.exe exit 3"), 3u);
  // The low 8 bits of 577 are 65, so the full value has to travel by another way than the kernel's
  // exit status. The same goes for the HRESULT-sized code below.
  EXPECT_EQ(RunToEnd(u"C:\\tools\\child.exe exit 577"), 577u);  // more than the kernel's 8 bits
  EXPECT_EQ(RunToEnd(u"C:\\tools\\child.exe exit 0x800B010B"), 0x800B010Bu);
}

TEST_F(ProcessTest, TerminateOpenAndEnumerate) {
  std::u16string line = u"C:\\tools\\child.exe sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | NORMAL_PRIORITY_CLASS,
                             nullptr, nullptr, &startup, &info));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  // A running process has no exit code yet; the call succeeds all the same and gives this marker.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 1), WAIT_TIMEOUT);

  DWORD ids[1024];
  DWORD bytes = 0;
  ASSERT_TRUE(EnumProcesses(ids, sizeof ids, &bytes));
  // The call reports bytes, so the end of the list is bytes divided by the size of one id.
  EXPECT_NE(std::find(ids, ids + bytes / sizeof(DWORD), info.dwProcessId), ids + bytes / sizeof(DWORD));

  // A second handle, independent of the one from CreateProcessW, to show that both follow the same
  // process.
  HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION | SYNCHRONIZE | PROCESS_TERMINATE, FALSE, info.dwProcessId);
  ASSERT_NE(opened, nullptr);
  IO_COUNTERS counters{};
  EXPECT_TRUE(GetProcessIoCounters(opened, &counters));
  // Its image by the Windows name it was started under.
  WCHAR name[260];
  DWORD size = 260;
  ASSERT_TRUE(QueryFullProcessImageNameW(opened, 0, name, &size));
  // On return size is the number of characters without the terminator.
  EXPECT_EQ(std::u16string(name, size), u"C:\\tools\\child.exe");
  HMODULE module = nullptr;
  DWORD needed = 0;
  ASSERT_TRUE(EnumProcessModules(opened, &module, sizeof module, &needed));
  // The size needed is that of one handle, so exactly one module is reported for the process.
  EXPECT_EQ(needed, sizeof module);
  // The result is the length without the terminator: "child.exe" has 9 characters.
  EXPECT_EQ(GetModuleBaseNameW(opened, module, name, 260), 9u);
  EXPECT_EQ(std::u16string(name), u"child.exe");
  FILETIME created{}, ended{}, kernel{}, user{};
  EXPECT_TRUE(GetProcessTimes(opened, &created, &ended, &kernel, &user));
  // A FILETIME counts 100 ns steps from 1601, so the high half of any present-day time is not
  // zero.
  EXPECT_NE(created.dwHighDateTime, 0u);
  HANDLE query_only = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, info.dwProcessId);
  ASSERT_NE(query_only, nullptr);
  // Rights belong to the handle, not the process: the same process can be ended through opened
  // below.
  EXPECT_FALSE(TerminateProcess(query_only, 1));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  ASSERT_TRUE(TerminateProcess(opened, 42));
  // Termination may take a moment, so the exit codes are read only after both handles are
  // signalled.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(opened, 20000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, 42u);

  ASSERT_TRUE(EnumProcesses(ids, sizeof ids, &bytes));
  // The ended process is gone from the list and cannot be opened by id, even though four handles
  // from before its end are still open here.
  EXPECT_EQ(std::find(ids, ids + bytes / sizeof(DWORD), info.dwProcessId), ids + bytes / sizeof(DWORD));
  EXPECT_EQ(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, info.dwProcessId), nullptr);
  for (HANDLE h : {info.hProcess, info.hThread, opened, query_only}) CloseHandle(h);
}

// Whether a process of that image name runs, found the three ways the
// tools look: EnumProcesses into a buffer that starts too small and grows,
// then the image path through QueryFullProcessImageNameW looked up in
// Kernel32.dll (version 6 and later) or GetModuleFileNameExW (earlier), or
// the first module's base name.
enum class EImageQuery { kFullImageName, kModuleFileName, kModuleBaseName };

std::vector<DWORD> FindProcessesByName(const std::u16string& wanted, EImageQuery how) {
  std::vector<DWORD> ids(1);
  DWORD bytes = 0;
  for (;;) {
    if (!EnumProcesses(ids.data(), static_cast<DWORD>(ids.size() * sizeof(DWORD)), &bytes)) return {};
    // A completely filled buffer may have been cut short, so only a list that leaves room is
    // accepted. The size doubles from 1; with 300 processes, for example, it stops at 512.
    if (bytes < ids.size() * sizeof(DWORD)) break;
    ids.assign(ids.size() * 2, 0);
  }
  // Cuts off the unused zeros at the end, which would otherwise be tried as process ids.
  ids.resize(bytes / sizeof(DWORD));
  std::vector<DWORD> found;
  HMODULE kernel32 = LoadLibraryW(u"Kernel32.dll");
  using QueryFn = BOOL (*)(HANDLE, DWORD, LPWSTR, PDWORD);
  auto query =
      reinterpret_cast<QueryFn>(reinterpret_cast<void*>(GetProcAddress(kernel32, "QueryFullProcessImageNameW")));
  for (DWORD id : ids) {
    // The image name needs only the limited query right; the two module queries ask for reading
    // the process's memory too.
    DWORD access = how == EImageQuery::kFullImageName ? PROCESS_QUERY_LIMITED_INFORMATION
                                                      : PROCESS_QUERY_INFORMATION | PROCESS_VM_READ;
    HANDLE process = OpenProcess(access, FALSE, id);
    // A process may have ended since the list was made, or may refuse the access asked for; it is
    // passed over.
    if (!process) continue;
    WCHAR path[260] = {};
    DWORD size = 260;
    bool got = false;
    HMODULE first = nullptr;
    DWORD needed = 0;
    switch (how) {
      case EImageQuery::kFullImageName:
        // If the function was not found in the library, nothing matches in this mode.
        got = query && query(process, 0, path, &size);
        break;
      case EImageQuery::kModuleFileName:
        got = GetModuleFileNameExW(process, nullptr, path, 260) > 0;
        break;
      case EImageQuery::kModuleBaseName:
        // The base name is asked for only once the first module is known.
        got = EnumProcessModules(process, &first, sizeof first, &needed) &&
              GetModuleBaseNameW(process, first, path, 260) > 0;
        break;
    }
    CloseHandle(process);
    if (!got) continue;
    std::u16string text(path);
    // The part after the last backslash, or the whole text if there is none, as with a module's
    // base name.
    std::u16string name =
        text.substr(text.find_last_of(u'\\') == std::u16string::npos ? 0 : text.find_last_of(u'\\') + 1);
    // Upper and lower case are equal here, so a search for FIREFOX.EXE finds firefox.exe.
    if (_wcsicmp(name.c_str(), wanted.c_str()) == 0) found.push_back(id);
  }
  FreeLibrary(kernel32);
  return found;
}

// Another process's end (one this process did not start through the
// platform) wakes its waiter: the waiter sleeps without a time limit, so
// nothing polls for the end.
TEST_F(ProcessTest, AnotherProcesssEndWakesItsWaiterWithoutPolling) {
  char program[] = "/bin/sleep", seconds[] = "120";
  char* argv[] = {program, seconds, nullptr};
  pid_t pid = -1;
  // Spawned directly, so the platform's own start code never sees this process and can only open
  // it by its id.
  ASSERT_EQ(posix_spawn(&pid, program, nullptr, nullptr, argv, environ), 0);
  HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  // Stays 0 until the thread has started and stored its id, and the loop below does not accept a
  // reading before that.
  std::atomic<pid_t> waiter{0};
  std::atomic<DWORD> waited{WAIT_FAILED};
  std::thread wait([&] {
    // The kernel's thread id, because that is what names the folders under /proc/self/task.
    waiter = static_cast<pid_t>(::syscall(SYS_gettid));
    waited = WaitForSingleObject(process, INFINITE);
  });
  // Until the waiter is seen asleep in its futex wait: /proc gives the
  // system call and its arguments, the fourth of which is the time limit.
  bool unlimited = false;
  // Up to 30000 looks with 1 ms between them, so at least about 30 seconds before giving up.
  for (int look = 0; look < 30000 && !unlimited; ++look) {
    std::ifstream syscall("/proc/self/task/" + std::to_string(waiter.load()) + "/syscall");
    std::string number, word, op, value, limit;
    // While the thread is running, the file holds a single word, the reads after it fail and the
    // loop looks again. A sleeping thread shows the call number in decimal and the arguments in
    // hexadecimal, so no time limit appears as 0x0.
    if (waiter != 0 && syscall >> number >> word >> op >> value >> limit && number == std::to_string(SYS_futex)) {
      EXPECT_EQ(limit, "0x0") << "the waiter sleeps with a time limit: it polls";
      unlimited = true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Not an ASSERT: the process still has to be killed and the thread joined, or the test would
  // leave a joinable thread behind.
  EXPECT_TRUE(unlimited);
  ::kill(pid, SIGKILL);
  wait.join();
  // The spawned process is reaped only after this, so the waiter was woken by the end itself and
  // not by the reaping.
  EXPECT_EQ(waited.load(), WAIT_OBJECT_0);
  ::waitpid(pid, nullptr, 0);
  CloseHandle(process);
}

TEST_F(ProcessTest, AProgramNamedFirefoxIsSeenRunning) {
  // A copy of the small child program under the browser's name.
  stdfs::path firefox;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\Program Files\\Mozilla Firefox\\firefox.exe", &firefox), 0u);
  stdfs::create_directories(firefox.parent_path());
  stdfs::copy_file(HelperPath("svc_test_child"), firefox);
  const EImageQuery ways[] = {EImageQuery::kFullImageName, EImageQuery::kModuleFileName, EImageQuery::kModuleBaseName};
  // A check beforehand that nothing of that name runs, without which the matches below would prove
  // little.
  for (EImageQuery how : ways) EXPECT_TRUE(FindProcessesByName(u"firefox.exe", how).empty());

  // Quoted because of the blanks in the path.
  std::u16string line = u"\"C:\\Program Files\\Mozilla Firefox\\firefox.exe\" sleep";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS | NORMAL_PRIORITY_CLASS,
                             nullptr, nullptr, &startup, &info));
  for (EImageQuery how : ways) {
    SCOPED_TRACE(static_cast<int>(how));
    // Compared with a list of one id, so a second match fails as well as a missing one.
    EXPECT_EQ(FindProcessesByName(u"FIREFOX.EXE", how), std::vector<DWORD>{info.dwProcessId});
  }
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, info.dwProcessId);
  ASSERT_NE(process, nullptr);
  WCHAR path[260];
  DWORD size = 260;
  ASSERT_TRUE(QueryFullProcessImageNameW(process, 0, path, &size));
  EXPECT_EQ(std::u16string(path, size), u"C:\\Program Files\\Mozilla Firefox\\firefox.exe");
  // Too small a buffer: 122 and nothing copied.
  size = 10;
  // The path is longer than the 10 characters offered.
  EXPECT_FALSE(QueryFullProcessImageNameW(process, 0, path, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  CloseHandle(process);

  // The caller itself is always listed.
  DWORD ids[1024];
  DWORD bytes = 0;
  ASSERT_TRUE(EnumProcesses(ids, sizeof ids, &bytes));
  EXPECT_NE(std::find(ids, ids + bytes / sizeof(DWORD), GetCurrentProcessId()), ids + bytes / sizeof(DWORD));

  ASSERT_TRUE(TerminateProcess(info.hProcess, 0));
  // Waiting first is needed, since the searches below expect the process to be gone.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  for (EImageQuery how : ways) EXPECT_TRUE(FindProcessesByName(u"firefox.exe", how).empty());
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
}

TEST_F(ProcessTest, ShellExecuteStartsProgramsAndOpensDocuments) {
  std::u16string out = win::FromUtf8(out_.string());
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  // Without SEE_MASK_NOCLOSEPROCESS no process handle is handed back, and there would be nothing
  // to wait on or close.
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_UNICODE;
  info.lpVerb = u"open";
  info.lpFile = u"C:\\tools\\child.exe";
  std::u16string params = u"exit 7";
  info.lpParameters = params.c_str();
  ASSERT_TRUE(ShellExecuteExW(&info));
  ASSERT_NE(info.hProcess, nullptr);
  // For this old-style result, values above 32 mean success and lower ones are error codes.
  EXPECT_GT(reinterpret_cast<INT_PTR>(info.hInstApp), 32);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(info.hProcess);

  // A document opens with the program its extension is associated with.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\.cvxdoc", u"", u"CvxDoc.Document"), 0);
  ASSERT_EQ(
      win::registry::SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CvxDoc.Document\\shell\\open\\command", u"",
                               u"\"C:\\tools\\child.exe\" args " + win::process::QuoteArgument(out) + u" \"%1\""),
      0);
  stdfs::path doc;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\docs\\my file.cvxdoc", &doc), 0u);
  stdfs::create_directories(doc.parent_path());
  std::ofstream(doc) << "x";
  // Cleared completely, so that the verb and parameters of the first start do not carry over; this
  // one names no verb.
  info = SHELLEXECUTEINFOW{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpFile = u"C:\\docs\\my file.cvxdoc";
  ASSERT_TRUE(ShellExecuteExW(&info)) << GetLastError();
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
  CloseHandle(info.hProcess);
  // %1 was replaced by the document's Windows path, and the quotes around it in the command kept
  // "my file" together as one argument.
  EXPECT_EQ(Lines(out_)[0], "C:\\docs\\my file.cvxdoc");

  // No association: SE_ERR_NOASSOC from ShellExecuteW.
  EXPECT_EQ(reinterpret_cast<INT_PTR>(
                ShellExecuteW(nullptr, u"open", u"C:\\docs\\x.unknownext", nullptr, nullptr, SW_SHOWNORMAL)),
            SE_ERR_NOASSOC);
}

}  // namespace
