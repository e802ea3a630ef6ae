// Finding a running browser by its file name among the machine's processes:
// a copy of a harmless program started as FIREFOX.EXE through
// CreateProcessW, looked up the way each Windows version allows, also when
// the machine lists more processes than the first id buffer holds.
#include <QTest>

#include <pthread.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

#include "gui/core/ProcessSearch.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"

namespace fs = std::filesystem;

namespace {

// Serves as the place of the copied program, as its command line and as the path expected back.
// Its file name is in capitals while a test searches in small letters, so a match must ignore
// case.
const std::u16string kFirefox = u"C:\\Program Files\\Mozilla Firefox\\FIREFOX.EXE";

// Threads that wait until told to end, each listed as a process of the
// machine, so that the machine has more processes than the search's first
// buffer holds without starting a thousand programs.
class CListedThreads {
 public:
  // Starts the threads, waits until each has noted its id, and only then writes one file per id.
  // If a thread cannot be started it stops early, so a caller has to check Count.
  CListedThreads(const fs::path& records, int count) : m_records(records) {
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // Small stacks keep the number affordable: 1500 threads of 64 KB reserve about 94 MB.
    pthread_attr_setstacksize(&attributes, 64 * 1024);
    for (int i = 0; i < count; ++i) {
      pthread_t thread;
      if (pthread_create(&thread, &attributes, &CListedThreads::Wait, this) != 0) break;
      m_threads.push_back(thread);
    }
    pthread_attr_destroy(&attributes);
    std::unique_lock<std::mutex> lock(m_lock);
    // Waiting releases the lock, which the threads need to add their ids. Without this wait some
    // ids would be missing from the files.
    m_changed.wait(lock, [this] { return m_ids.size() == m_threads.size(); });
    fs::create_directories(records);
    for (pid_t id : m_ids) std::ofstream(records / std::to_string(id)) << "listed thread\n";
  }
  // The flag is set under the lock so that no thread misses it, and the lock is released before
  // joining, because each thread must take it again to wake up. Joining comes before the members
  // go, since the threads use them to the end.
  ~CListedThreads() {
    {
      std::lock_guard<std::mutex> lock(m_lock);
      m_ending = true;
    }
    m_changed.notify_all();
    for (pthread_t thread : m_threads) pthread_join(thread, nullptr);
    for (pid_t id : m_ids) fs::remove(m_records / std::to_string(id));
  }
  size_t Count() const { return m_threads.size(); }

 private:
  static void* Wait(void* self) {
    auto* threads = static_cast<CListedThreads*>(self);
    std::unique_lock<std::mutex> lock(threads->m_lock);
    // The kernel's thread id, from the same number range as process ids, so it cannot collide with
    // that of a running program.
    threads->m_ids.push_back(static_cast<pid_t>(::syscall(SYS_gettid)));
    // The constructor and the threads wait on the same condition. Waking only one could reach
    // another thread and leave the constructor asleep.
    threads->m_changed.notify_all();
    threads->m_changed.wait(lock, [threads] { return threads->m_ending; });
    return nullptr;
  }

  fs::path m_records;
  std::vector<pthread_t> m_threads;
  std::vector<pid_t> m_ids;
  std::mutex m_lock;
  std::condition_variable m_changed;
  bool m_ending = false;
};

}  // namespace

// Each test gets a fresh prefix with its own registry and drive C, so the Windows version written
// by one test does not reach the next. The tests start a real process and compare the search's
// answer with the id that CreateProcessW returned.
class ProcessSearchTest : public QObject {
  Q_OBJECT

  std::optional<TestPrefix> m_prefix;
  // A null process handle means that nothing was started and cleanup has nothing to end.
  PROCESS_INFORMATION m_firefox{};

  void StartFirefox() {
    fs::path host;
    QCOMPARE(win::fs::HostPathOf(kFirefox, &host), 0u);
    fs::create_directories(host.parent_path());
    fs::copy_file("/bin/sleep", host, fs::copy_options::overwrite_existing);
    // The path contains spaces, so it is quoted. The argument makes the program sleep for 600
    // seconds, long enough to be found. CreateProcessW may write to its command line, hence a
    // string that can be changed.
    std::u16string line = u"\"" + kFirefox + u"\" 600";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    QVERIFY(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr, &startup,
                           &m_firefox));
  }
  void SetVersion(const std::u16string& version, const std::u16string& build) {
    const std::u16string key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"CurrentVersion", version), 0);
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"CurrentBuildNumber", build), 0);
  }

 private slots:
  void init() {
    m_prefix.emplace("process-search", "prefix");
    QVERIFY(win::registry::InitializeMachine() == ERROR_SUCCESS);
    m_prefix->MapDriveC();
    m_firefox = {};
  }
  // Ends the program and waits for it before the prefix goes. The first test has already ended it
  // by then, but its handles are still open and have to be closed here.
  void cleanup() {
    if (m_firefox.hProcess) {
      TerminateProcess(m_firefox.hProcess, 0);
      WaitForSingleObject(m_firefox.hProcess, 60000);
      CloseHandle(m_firefox.hProcess);
      CloseHandle(m_firefox.hThread);
    }
    m_prefix.reset();
  }

  void aProgramNamedFirefoxIsFoundOnEveryVersion_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("build");
    QTest::newRow("Windows 7: the limited right and the full image name") << "6.1"
                                                                          << "7601";
    QTest::newRow("Windows XP: the module's file name") << "5.1"
                                                        << "2600";
  }
  void aProgramNamedFirefoxIsFoundOnEveryVersion() {
    QFETCH(QString, version);
    QFETCH(QString, build);
    SetVersion(version.toStdU16String(), build.toStdU16String());
    QVERIFY(!IsFirefoxRunning());
    StartFirefox();
    QVERIFY(IsFirefoxRunning());
    // The 7 is there to be kept: a search adds to the list and does not clear it.
    std::list<DWORD> ids{7};  // found ids are appended
    QCOMPARE(FindProcessesByName(u"firefox.exe", ids), DWORD(ERROR_SUCCESS));
    QCOMPARE(ids, (std::list<DWORD>{7, m_firefox.dwProcessId}));
    std::u16string path;
    QCOMPARE(GetProcessImagePath(m_firefox.dwProcessId, path), DWORD(ERROR_SUCCESS));
    QCOMPARE(QString::fromStdU16String(path), QString::fromStdU16String(kFirefox));

    ids.clear();
    // Finding nothing is still a success, so a caller has to look at the list and not at the
    // result.
    QCOMPARE(FindProcessesByName(u"firefox", ids), DWORD(ERROR_SUCCESS));  // the whole file name only
    QVERIFY(ids.empty());
    QVERIFY(GetProcessImagePath(0, path) != ERROR_SUCCESS);  // no such process

    QVERIFY(TerminateProcess(m_firefox.hProcess, 0));
    // TerminateProcess returns before the process is gone, so the wait has to come before the last
    // search.
    QCOMPARE(WaitForSingleObject(m_firefox.hProcess, 60000), WAIT_OBJECT_0);
    QVERIFY(!IsFirefoxRunning());
  }

  void theIdBufferGrowsPastItsFirstSize() {
    // Destroyed when the test returns, which is before cleanup removes the prefix that holds its
    // files.
    CListedThreads threads(m_prefix->path() / "run" / "processes", 1500);
    QCOMPARE(threads.Count(), size_t(1500));
    // The buffer takes 1024 ids of four bytes, 4096 bytes in all. EnumProcesses succeeds even when
    // it has to cut the list short, so a completely filled buffer is the only sign of that.
    DWORD ids[1024];
    DWORD bytes = 0;
    QVERIFY(EnumProcesses(ids, sizeof ids, &bytes));
    QCOMPARE(bytes, DWORD(sizeof ids));  // full: more are listed
    // Started last, so its id sorts after the first 1024.
    StartFirefox();
    std::list<DWORD> found;
    QCOMPARE(FindProcessesByName(u"FIREFOX.EXE", found), DWORD(ERROR_SUCCESS));
    QCOMPARE(found, std::list<DWORD>{m_firefox.dwProcessId});
  }
};

CALVORIX_GUILESS_TEST_MAIN(ProcessSearchTest)
#include "ProcessSearchTest.moc"
