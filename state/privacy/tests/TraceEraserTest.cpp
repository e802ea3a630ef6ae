// The trace eraser as its clients drive it: the object registered as a COM
// class in this process (as the agent hosts it), called through COM, with
// its records read from a mailslot; and a client in another process under
// the ordinary account nobody. The machine has two profiles: nobody's,
// known only from ProfileList (its hive is loaded for a look-up and
// unloaded again), and daemon's, whose hive is loaded (logged on) in the
// tests that ask for it.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes/ByteReader.h"
#include "common/localdb/LocalDatabase.h"
#include "common/notify/NotificationSlot.h"
#include "common/settings/ProductKey.h"
#include "common/toolframe/StateToolNotifications.h"
#include "common/toolframe/ToolServices.h"
#include "kvdb/KvDb.h"
#include "state/privacy/CookieWhitelist.h"
#include "state/privacy/TraceRecords.h"
#include "state/privacy/TraceStatistics.h"
#include "state/privacy/TraceUsers.h"
#include "state/privacy/WebBrowserCleaner.h"
#include "tests/support/include/ClassRegistrations.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/security.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

using namespace std::chrono_literals;
using win::atl::CComBSTR;
using win::atl::CComPtr;

// The Win32 error ERROR_BUSY (170, hex AA) in HRESULT form: what a start or a stop gets when its
// priority does not suffice against the pass that is running.
constexpr HRESULT kBusy = static_cast<HRESULT>(0x800700AA);
// Begins with a backslash because it is appended directly to a user's SID to form a path under
// HKEY_USERS.
const std::u16string kRunMru = u"\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU";

// Gives an empty string for an account the host does not have. The fixture checks that both
// accounts exist before it uses the result in a registry path.
std::u16string SidOf(const char* account) {
  passwd* entry = ::getpwnam(account);
  return entry ? win::IdentityOfUid(entry->pw_uid).sid : std::u16string();
}

// Polls `done` until it holds or a minute passes; its last answer.
bool WaitFor(const std::function<bool()>& done) {
  // The steady clock keeps a change of the system time from shortening or stretching the wait. The
  // condition is asked once more after the deadline, so one that came true during the last sleep
  // still counts.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

std::u16string ProfileListKey(const std::u16string& sid) {
  return u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\" + sid;
}

// Turns a Windows path into the host file behind it, so that the tests can prepare and inspect
// files without the code under test. It uses EXPECT because an ASSERT cannot stand in a function
// that returns a value.
std::filesystem::path Host(const std::u16string& path) {
  std::filesystem::path host;
  EXPECT_EQ(win::fs::HostPathOf(path, &host), 0u);
  return host;
}

// Loading and unloading a hive needs the backup and restore privileges enabled in the process
// token, not merely held. They are switched on one at a time because TOKEN_PRIVILEGES has room for
// a single entry.
void EnableHivePrivileges() {
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
  for (const char16_t* name : {SE_BACKUP_NAME, SE_RESTORE_NAME}) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    ASSERT_TRUE(LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid));
    ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  }
  CloseHandle(token);
}

// One record a subscriber received.
struct Record {
  uint32_t type = 0;
  int32_t values[4] = {};  // 2000: phase; 2004: percent, result, 0; 2003: percent, result, kind, browser
  // The user the record is about; it stays empty for a phase record, which carries one number and
  // no text.
  std::u16string key;
};

// Gives each test the same start: default settings, empty statistics, two shortcuts for nobody and
// three for daemon, one shared eraser object and a mailslot subscribed to it. A test usually sets
// the masks, starts a pass, reads its records with RecordsOfPass and waits until Busy() is 0
// before it reads the outcome or starts again, since a start of equal priority during a pass is
// answered kBusy.
class TraceEraserTest : public ::testing::Test {
 protected:
  // Runs once for all the tests. Both profiles are created, but daemon's ProfileList entry is
  // taken out again, so that without a log-on nobody is the one user found. Where root or an
  // account is missing it just returns; SetUp then skips each test.
  static void SetUpTestSuite() {
    if (::geteuid() != 0 || !::getpwnam("nobody") || !::getpwnam("daemon")) return;
    ASSERT_EQ(win::CreateUserProfile(u"nobody"), 0u);
    ASSERT_EQ(win::CreateUserProfile(u"daemon"), 0u);
    // daemon is a user only while logged on (LogOnDaemon).
    ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, ProfileListKey(SidOf("daemon"))), 0);
    // The privileges belong to the process and stay enabled, so one call serves the later
    // RegLoadKeyW and RegUnLoadKeyW calls.
    EnableHivePrivileges();
  }

  void SetUp() override {
    if (::geteuid() != 0 || !::getpwnam("nobody") || !::getpwnam("daemon"))
      GTEST_SKIP() << "needs root and the accounts nobody and daemon to play two users";
    m_nobody = SidOf("nobody");
    m_daemon = SidOf("daemon");
    // A new object takes its masks from these values, so they must be gone before the object is
    // made below; otherwise the settings of an earlier test would carry over.
    for (const char16_t* value : {u"SelectedBrowsers", u"CleaningMethods", u"CookieWhitelist", u"BrowserCleanLastRun"})
      win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, value);
    // One test expects exactly one statistics point after its analysis, so the rows of earlier
    // passes have to go.
    ASSERT_EQ(ExecuteLocalSql(u"DELETE FROM StatsEraseTracesAnalyze"), S_OK);
    ASSERT_EQ(ExecuteLocalSql(u"DELETE FROM StatsEraseTracesClean"), S_OK);
    // The two numbers differ so that a count in a record or a result shows whose folder it came
    // from.
    PutShortcuts(u"nobody", 2);
    PutShortcuts(u"daemon", 3);
    // The singleton factory hands the same object to this process and to the client in the helper
    // process. That is what lets a test run a pass here and have another account try to stop it
    // from there.
    m_classes.Register(CLSID_Nq2WebBrowserCleaner, new win::atl::CComClassFactorySingleton<CNq2WebBrowserCleaner>());
    ASSERT_EQ(m_eraser.CoCreateInstance(CLSID_Nq2WebBrowserCleaner, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    ASSERT_TRUE(m_slot.IsOpen());
    // Subscribed before a pass starts, so that the slot also gets the start phase that the tests
    // compare.
    ASSERT_EQ(m_eraser->Subscribe(CComBSTR(u""), CComBSTR(m_slot.ConnectionId())), S_OK);
  }

  void TearDown() override {
    // A skipped test comes through here as well, with no object made, hence the check. The
    // subscription is ended and the reference released while the class is still registered.
    if (m_eraser) m_eraser->UnSubscribe(CComBSTR(u""), CComBSTR(m_slot.ConnectionId()));
    m_eraser.Release();
    m_classes.RevokeAll();
    LogOff();
  }

  // daemon logs on: its hive is loaded under HKEY_USERS, with a Run list.
  void LogOnDaemon() {
    // The ProfileList entry makes daemon a known user, and the hive loaded below makes it a
    // logged-on one. Some tests write this entry alone to get an account that is known but not
    // logged on.
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, ProfileListKey(m_daemon), u"ProfileImagePath",
                                       u"C:\\Users\\daemon", REG_EXPAND_SZ),
              0);
    ASSERT_EQ(RegLoadKeyW(HKEY_USERS, m_daemon.c_str(), u"C:\\Users\\daemon\\ntuser.dat"), ERROR_SUCCESS);
    // Set directly after the load, so that TearDown unloads the hive even when one of the
    // assertions below ends the test early.
    m_daemonLoaded = true;
    // Three values, MRUList among them, which is the 3 that an analysis later reports for daemon's
    // Run list.
    for (const char16_t* name : {u"a", u"b", u"MRUList"})
      ASSERT_EQ(win::registry::SetString(HKEY_USERS, m_daemon + kRunMru, name, u"cmd\\1"), 0);
  }
  void LogOff() {
    if (m_daemonLoaded) RegUnLoadKeyW(HKEY_USERS, m_daemon.c_str());
    m_daemonLoaded = false;
    // Done whether or not the hive was loaded, because some tests add the entry without logging
    // daemon on, and the next test counts on daemon being unknown.
    win::registry::DeleteTree(HKEY_LOCAL_MACHINE, ProfileListKey(m_daemon));
  }

  // `count` shortcut files in the user's Recent folder, and one other file.
  static void PutShortcuts(const std::u16string& user, int count) {
    const std::filesystem::path recent =
        Host(u"C:\\Users\\" + user + u"\\AppData\\Roaming\\Microsoft\\Windows\\Recent");
    // The folder is made anew, so the number of shortcuts is exactly `count` whatever a test left
    // there. If Recent is a symbolic link, the link itself goes and its target stays.
    std::filesystem::remove_all(recent);
    std::filesystem::create_directories(recent);
    for (int i = 0; i < count; ++i) std::ofstream(recent / ("doc" + std::to_string(i) + ".lnk")) << "L";
    // Not a shortcut: it shows up neither in the analysis count nor in Shortcuts().
    std::ofstream(recent / "notes.txt") << "kept";
    // The user's own files, as the user's programs leave them.
    const passwd* account = ::getpwnam(win::ToUtf8(user).c_str());
    // The test runs as root, so the files it makes are root's until this walk hands them over. It
    // covers the whole profile, which is why tests that add browser files call PutShortcuts with a
    // count of 0 afterwards. lchown changes a link and not what the link points to.
    const std::filesystem::path profile = Host(u"C:\\Users\\" + user);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(profile))
      ::lchown(entry.path().c_str(), account->pw_uid, account->pw_gid);
  }
  // The run made no file of its own in nobody's profile (a journal, a
  // temporary file or a replacement of an administrator's).
  static void ExpectOnlyNobodysFiles() {
    // Works only after PutShortcuts has given the whole profile to nobody: from then on a file
    // with another owner must come from the run, which works as root.
    const passwd* nobody = ::getpwnam("nobody");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(Host(u"C:\\Users\\nobody"))) {
      struct stat st {};
      EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0);
      EXPECT_EQ(st.st_uid, nobody->pw_uid) << entry.path();
    }
  }
  // Counts files ending in .lnk directly in the Recent folder, each comparison adding 0 or 1;
  // notes.txt is left out.
  static int Shortcuts(const std::u16string& user) {
    int n = 0;
    for (const auto& entry : std::filesystem::directory_iterator(
             Host(u"C:\\Users\\" + user + u"\\AppData\\Roaming\\Microsoft\\Windows\\Recent")))
      n += entry.path().extension() == ".lnk";
    return n;
  }

  // The records up to and including the next end phase (8, 9, 5 or 6).
  std::vector<Record> RecordsOfPass() {
    // Phases 4 and 7 open a clean and an analysis, so any other phase ends the pass and the
    // reading. Records behind it stay in the slot for the next call. After a minute without an end
    // phase the records so far are returned, possibly none, so callers check the last phase or the
    // number of records.
    std::vector<Record> records;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    NotificationRecord raw;
    while (std::chrono::steady_clock::now() < deadline) {
      // No record yet is no failure: the loop goes round and the deadline is looked at again.
      if (!m_slot.Next(&raw)) continue;
      Record r;
      r.type = raw.type;
      CByteReader in(raw.payload, raw.payload_size);
      // The payload has no count of its own; the type decides how many numbers stand before the
      // text: one for a phase, three for an analysis step, four for a cleaning step.
      const int numbers = raw.type == kStatePhase ? 1 : raw.type == kTraceCount ? 3 : 4;
      for (int i = 0; i < numbers; ++i) {
        EXPECT_TRUE(in.I32(&r.values[i]));
      }
      if (raw.type != kStatePhase) {
        EXPECT_TRUE(in.Text(&r.key));
      }
      // Nothing may be left over, so a field added to a record without a change here fails at
      // once.
      EXPECT_EQ(in.Left(), 0u);
      records.push_back(r);
      if (raw.type == kStatePhase && r.values[0] != 4 && r.values[0] != 7) break;
    }
    return records;
  }

  LONG Busy() {
    // Starts at -1, a value no test waits for, so a call that fails without writing the status is
    // not taken for idle. The tests see 0 when idle, 1 during an analysis and 2 during a clean.
    LONG busy = -1;
    m_eraser->get_BusyStatus(&busy);
    return busy;
  }

  // False when the object has no advice to give and also when its bytes cannot be read. The BSTR
  // is used as a byte string and ByteLength gives its size, since an advice ends in a single flag
  // byte and may have an odd length.
  bool GetAdvice(CAllUsersBrowserAdvice* plan) {
    CComBSTR bytes;
    if (m_eraser->GetAdvice(&bytes) != S_OK) return false;
    return SUCCEEDED(ReadBrowserAdvice(reinterpret_cast<const BYTE*>(static_cast<BSTR>(bytes)), bytes.ByteLength(),
                                       *plan, kAnyTrailingBytes));
  }
  // Replaces what the caller's list held. False means that there are no results to fetch or that
  // their bytes did not parse; an empty list with true is a pass that had nothing to do.
  bool GetResults(std::list<TraceResult>* results) {
    CComBSTR bytes;
    if (m_eraser->GetResults(&bytes) != S_OK) return false;
    return SUCCEEDED(
        ReadTraceResults(reinterpret_cast<const BYTE*>(static_cast<BSTR>(bytes)), bytes.ByteLength(), *results));
  }
  // SysAllocStringByteLen keeps the exact number of bytes, odd ones included, where a character
  // count would not. Attach hands the string to the CComBSTR, which frees it.
  static CComBSTR Bytes(const std::vector<BYTE>& bytes) {
    CComBSTR text;
    text.Attach(SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bytes.data()), static_cast<UINT>(bytes.size())));
    return text;
  }

  std::u16string m_nobody, m_daemon;
  bool m_daemonLoaded = false;
  ClassRegistrations m_classes;
  CComPtr<INq2WebBrowserCleaner> m_eraser;
  CNotificationSlot m_slot{200};
};

// Picks one number out of the records of one type and keeps their order, so a whole pass can be
// compared with a short list, such as {7, 9} for the phases of an analysis.
std::vector<int32_t> Values(const std::vector<Record>& records, uint32_t type, int index) {
  std::vector<int32_t> values;
  for (const Record& r : records)
    if (r.type == type) values.push_back(r.values[index]);
  return values;
}

TEST_F(TraceEraserTest, SettingsComeFromTheRegistryAndWritesStoreThem) {
  // Creates an object directly instead of through the class factory, whose singleton would return
  // one that has already read its settings. Each call therefore reads the registry anew.
  auto fresh = [] {
    CComPtr<INq2WebBrowserCleaner> object;
    EXPECT_EQ(win::atl::CComObject<CNq2WebBrowserCleaner>::CreateInstance(IID_INq2WebBrowserCleaner,
                                                                          reinterpret_cast<void**>(&object)),
              S_OK);
    return object;
  };
  auto masks = [](INq2WebBrowserCleaner* object) {
    ULONG browsers = 0, methods = 0;
    EXPECT_EQ(object->get_SelectedBrowsers(&browsers), S_OK);
    EXPECT_EQ(object->get_CleaningMethod(&methods), S_OK);
    return std::make_pair(browsers, methods);
  };
  EXPECT_EQ(masks(fresh()), (std::pair<ULONG, ULONG>{1, 31})) << "no values: the defaults";
  // The text "15" would be a valid mask if it were converted; the browsers still read 1, the
  // default, while the DWORD 6 is taken.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kProductKey, u"SelectedBrowsers", u"15"), 0);
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"CleaningMethods", 6), 0);
  EXPECT_EQ(masks(fresh()), (std::pair<ULONG, ULONG>{1, 6})) << "a mask stored as text is ignored";

  CComPtr<INq2WebBrowserCleaner> object = fresh();
  ASSERT_EQ(object->put_SelectedBrowsers(9), S_OK);
  ASSERT_EQ(object->put_CleaningMethod(4), S_OK);
  EXPECT_EQ(masks(object), (std::pair<ULONG, ULONG>{9, 4}));
  DWORD stored = 0;
  ASSERT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, u"CleaningMethods", &stored), 0);
  EXPECT_EQ(stored, 4u);
  ASSERT_EQ(win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, u"SelectedBrowsers", &stored), 0);
  EXPECT_EQ(stored, 9u);
  // Another new object sees 9 and 4, so the setters wrote to the registry and did not merely
  // change the object they were called on.
  EXPECT_EQ(masks(fresh()), (std::pair<ULONG, ULONG>{9, 4}));
  EXPECT_EQ(object->get_SelectedBrowsers(nullptr), E_POINTER);
  ULONG available = 0;
  EXPECT_EQ(object->GetAvailableBrowsers(nullptr), E_POINTER);
  ASSERT_EQ(object->GetAvailableBrowsers(&available), S_OK);
  // Tests bit 0 alone, because what other browsers are found depends on the profiles and the
  // machine.
  EXPECT_EQ(available & 1u, 1u) << "Internet Explorer is always there";
}

TEST_F(TraceEraserTest, UsersKnownOnlyFromProfileListComeFirstAndServiceAccountsNever) {
  LogOnDaemon();
  std::vector<std::u16string> keys;
  for (const ProfileFolders& user : EnumerateTraceUsers()) keys.push_back(user.key);
  // The order matters to the tests that take daemon as the last user of an advice: users known
  // from ProfileList alone come first, then those with a loaded hive.
  EXPECT_EQ(keys, (std::vector<std::u16string>{m_nobody, m_daemon}));
  // nobody's hive went back after the look-up.
  win::UniqueKey key;
  // The look-up loads nobody's hive to find its folders. Were it left loaded, nobody would count
  // as logged on from then on and its file would stay in use.
  EXPECT_NE(key.Open(HKEY_USERS, m_nobody.c_str(), KEY_READ), ERROR_SUCCESS);
  // S-1-5-18 is the local system account. Its hive is open under HKEY_USERS, so its absence from
  // the list above comes from a rule and not from a missing key.
  EXPECT_EQ(key.Open(HKEY_USERS, u"S-1-5-18", KEY_READ), ERROR_SUCCESS) << "loaded, yet never a user";
}

TEST_F(TraceEraserTest, AnAnalysisOfOneUserReportsFourteenStepsAndStoresAdviceAndStatistics) {
  ASSERT_EQ(m_eraser->put_SelectedBrowsers(0xF), S_OK);
  ASSERT_EQ(m_eraser->put_CleaningMethod(0x1F), S_OK);
  CComBSTR none;
  EXPECT_EQ(m_eraser->GetAdvice(&none), E_INVALIDARG) << "nothing analysed yet";
  ASSERT_EQ(m_eraser->Analyze(2), S_OK);
  const std::vector<Record> records = RecordsOfPass();
  ASSERT_GE(records.size(), 2u);
  EXPECT_EQ(Values(records, kStatePhase, 0), (std::vector<int32_t>{7, 9}));
  // Mask 0x1F holds five methods. 8 and 16 are one step each, while 1, 2 and 4 run once for each
  // of the four browsers: 2 + 3 × 4 = 14. A percentage is the step times 100 over 14, rounded
  // down: step 3 gives 21 and step 6 gives 42.
  EXPECT_EQ(Values(records, kTraceCount, 0),
            (std::vector<int32_t>{7, 14, 21, 28, 35, 42, 50, 57, 64, 71, 78, 85, 92, 100}));
  for (const Record& r : records) {
    if (r.type == kTraceCount) {
      EXPECT_EQ(r.key, m_nobody);
    }
  }
  // The end phase is read from the slot, but the next start of priority 2 is accepted only once
  // the object is idle again.
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));

  CAllUsersBrowserAdvice plan;
  ASSERT_TRUE(GetAdvice(&plan));
  EXPECT_EQ(plan.cleaningMethod, 0x1F);
  EXPECT_EQ(plan.browsers, 0xF);
  EXPECT_EQ(plan.internetExplorerItems, 1);
  ASSERT_EQ(plan.users.size(), 1u);
  const UserBrowserAdvice user = plan.users.front();
  EXPECT_EQ(user.user, m_nobody);
  const std::vector<TraceCount> counts(user.itemCounts.begin(), user.itemCounts.end());
  // 14 steps leave 10 counts, because the four cookie steps are stored as cookie lists instead.
  ASSERT_EQ(counts.size(), 10u);
  EXPECT_EQ(counts[0], (TraceCount{8, 0, 2, 0})) << "two shortcuts in Recent";
  EXPECT_EQ(counts[1].kind, 16);
  // The step records the plain Win32 code, 2, and not its HRESULT form. The analysis goes on after
  // it: the counts that follow are there.
  EXPECT_EQ(counts[1].result, static_cast<int32_t>(ERROR_FILE_NOT_FOUND))
      << "the hive of a user who is not logged on is not there during the pass";
  std::vector<int32_t> order;
  for (const TraceCount& c : counts) order.push_back(c.kind * 100 + c.browser);
  // Each number is kind × 100 + browser, so 108 is kind 1 for browser 8. The computer's own kinds
  // come first, then the browsers in the order 1, 8, 2, 4, which is not the order of their bits.
  EXPECT_EQ(order, (std::vector<int32_t>{800, 1600, 101, 108, 102, 104, 401, 408, 402, 404}));
  std::vector<int32_t> cookie_order;
  for (const auto& list : user.cookieLists) cookie_order.push_back(list.browser);
  EXPECT_EQ(std::vector<int32_t>(cookie_order.begin(), cookie_order.begin() + 3), (std::vector<int32_t>{1, 8, 2}));
  CComBSTR results;
  // An analysis erases nothing and so leaves no results to fetch.
  EXPECT_EQ(m_eraser->GetResults(&results), E_INVALIDARG);

  std::list<TraceStatisticsPoint> points;
  ASSERT_EQ(QueryTraceStatistics(&points), S_OK);
  ASSERT_EQ(points.size(), 1u);
  // The two shortcuts are certain; what the other steps find may add to them, so this is a lower
  // bound.
  EXPECT_GE(points.front().traces, 2u);
  DATE last_run = 0;
  ASSERT_EQ(m_eraser->get_LastRun(&last_run), S_OK);
  // A DATE counts days from the end of 1899, so a value above 40000 cannot be the initial 0 or a
  // stray small number.
  EXPECT_GT(last_run, 40000.0);
  CComBSTR statistics;
  ASSERT_EQ(m_eraser->GetStatistics(&statistics), S_OK);
  // Four bytes for the number of points and twelve for the one point.
  EXPECT_EQ(statistics.ByteLength(), 16u);

  // No browser selected: no step, yet the user is in the advice.
  ASSERT_EQ(m_eraser->put_SelectedBrowsers(0), S_OK);
  // Methods 1, 2 and 4 work by browser, so with no browser selected they give no step. Adding 8 or
  // 16 to the mask would bring steps back and break the checks below.
  ASSERT_EQ(m_eraser->put_CleaningMethod(7), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  ASSERT_EQ(m_eraser->Analyze(2), S_OK);
  const std::vector<Record> none_selected = RecordsOfPass();
  EXPECT_EQ(Values(none_selected, kStatePhase, 0), (std::vector<int32_t>{7, 9}));
  EXPECT_TRUE(Values(none_selected, kTraceCount, 0).empty());
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  ASSERT_TRUE(GetAdvice(&plan));
  ASSERT_EQ(plan.users.size(), 1u);
  EXPECT_TRUE(plan.users.front().itemCounts.empty());
  EXPECT_TRUE(plan.users.front().cookieLists.empty());
  EXPECT_EQ(plan.internetExplorerItems, 0);
}

TEST_F(TraceEraserTest, FixCleansOnlyWhatTheThinnedAdviceListsAndSkipsUsersThatAreGone) {
  LogOnDaemon();
  ASSERT_EQ(m_eraser->put_SelectedBrowsers(1), S_OK);
  // 0x18 is 8 and 16, the two kinds that need no browser, so each user gets exactly two counts.
  ASSERT_EQ(m_eraser->put_CleaningMethod(0x18), S_OK);
  ASSERT_EQ(m_eraser->Analyze(2), S_OK);
  RecordsOfPass();
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  CAllUsersBrowserAdvice plan;
  ASSERT_TRUE(GetAdvice(&plan));
  ASSERT_EQ(plan.users.size(), 2u);
  const UserBrowserAdvice daemon = plan.users.back();
  ASSERT_EQ(daemon.user, m_daemon);
  ASSERT_EQ(daemon.itemCounts.size(), 2u);
  EXPECT_EQ(daemon.itemCounts.back(), (TraceCount{16, 0, 3, 0})) << "daemon's Run list, its hive loaded";

  // The user keeps daemon's computer history only, and an advice user
  // that no longer exists comes along.
  CAllUsersBrowserAdvice thinned = plan;
  thinned.users = {UserBrowserAdvice{u"S-1-5-21-1-2-3-4444", {{8, 0, 1, 0}}, {}}, daemon};
  // Cuts the Run list count off daemon's entry. Two steps remain in the advice: one for the user
  // that is gone and one for daemon's shortcuts.
  thinned.users.back().itemCounts.resize(1);
  ASSERT_EQ(m_eraser->Fix(Bytes(WriteBrowserAdvice(thinned)), 2), S_OK);
  const std::vector<Record> records = RecordsOfPass();
  EXPECT_EQ(Values(records, kStatePhase, 0), (std::vector<int32_t>{4, 6}));
  // The total is fixed at two from the advice. The missing user's step sends no record, and
  // daemon's is reported as 50, so a clean can end without a record at 100.
  EXPECT_EQ(Values(records, kTraceProgress, 0), (std::vector<int32_t>{50})) << "the gone user's step still counts";
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  EXPECT_EQ(Shortcuts(u"daemon"), 0);
  // nobody was in the analysis but not in the thinned advice, so its shortcuts stay.
  EXPECT_EQ(Shortcuts(u"nobody"), 2);
  std::vector<std::u16string> run;
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(win::registry::GetRaw(HKEY_USERS, m_daemon + kRunMru, u"a", &type, &data), 0) << "Run list kept";
  std::list<TraceResult> results;
  ASSERT_TRUE(GetResults(&results));
  // The one result is daemon's: kind 8, no browser, three shortcuts before, none after, no error.
  // The user that is gone gets no entry, not even one with a failure.
  EXPECT_EQ(results, (std::list<TraceResult>{{8, 0, 3, 0, 0, m_daemon}}));
  CComBSTR advice;
  EXPECT_EQ(m_eraser->GetAdvice(&advice), E_INVALIDARG) << "a completed clean drops the advice";

  // An advice whose only cookie list is an empty Firefox list: no step.
  CAllUsersBrowserAdvice empty_list;
  empty_list.users = {UserBrowserAdvice{m_daemon, {}, {BrowserCookieList{2, 0, {}}}}};
  // The advice comes with the call, so Fix works although the stored one has just been dropped.
  ASSERT_EQ(m_eraser->Fix(Bytes(WriteBrowserAdvice(empty_list)), 2), S_OK);
  const std::vector<Record> no_steps = RecordsOfPass();
  EXPECT_EQ(Values(no_steps, kStatePhase, 0), (std::vector<int32_t>{4, 6}));
  EXPECT_TRUE(Values(no_steps, kTraceProgress, 0).empty());
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  ASSERT_TRUE(GetResults(&results));
  EXPECT_TRUE(results.empty());

  // A damaged advice changes nothing.
  std::vector<BYTE> damaged = WriteBrowserAdvice(thinned);
  // Takes away the purge flag and the byte before it. Fix must refuse the string as a whole before
  // it starts a pass, and the results of the previous clean can still be fetched afterwards.
  damaged.resize(damaged.size() - 2);
  EXPECT_EQ(m_eraser->Fix(Bytes(damaged), 2), E_INVALIDARG);
  EXPECT_EQ(m_eraser->Fix(nullptr, 2), E_INVALIDARG);
  ASSERT_TRUE(GetResults(&results));
}

TEST_F(TraceEraserTest, CleanAllKeepsOperaCookiesForAWhiteListedEntryAndCleansEveryUser) {
  ASSERT_EQ(m_eraser->put_SelectedBrowsers(4), S_OK);
  ASSERT_EQ(m_eraser->put_CleaningMethod(2), S_OK);
  // Opera's cookies are dealt with as one file, so a single entry for browser 4 takes the whole
  // step out of the run instead of sparing one cookie.
  ASSERT_EQ(WriteCookieWhitelist({{u"opera", u"cookies4.dat", 4}}), S_OK);
  ASSERT_EQ(m_eraser->AnalyzeAndFix(2), S_OK);
  std::vector<Record> records = RecordsOfPass();
  EXPECT_EQ(Values(records, kStatePhase, 0), (std::vector<int32_t>{4, 6}));
  EXPECT_TRUE(Values(records, kTraceProgress, 0).empty());
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  // Starts with a made-up entry, so that the list can be empty below only if GetResults replaced
  // it.
  std::list<TraceResult> results = {{1, 1, 1, 1, 1, u"x"}};
  ASSERT_TRUE(GetResults(&results));
  EXPECT_TRUE(results.empty());

  // Without the entry: one step, whatever Opera's cookie file did.
  ASSERT_EQ(WriteCookieWhitelist({{u"SID", u".example.org", 2}}), S_OK);
  ASSERT_EQ(m_eraser->AnalyzeAndFix(2), S_OK);
  records = RecordsOfPass();
  ASSERT_EQ(Values(records, kTraceProgress, 0), (std::vector<int32_t>{100}));
  EXPECT_EQ(Values(records, kTraceProgress, 2), (std::vector<int32_t>{2}));
  EXPECT_EQ(Values(records, kTraceProgress, 3), (std::vector<int32_t>{4}));
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  ASSERT_TRUE(GetResults(&results));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results.front().kind, 2);
  EXPECT_EQ(results.front().browser, 4);
  EXPECT_EQ(results.front().countBefore, 1u);
  EXPECT_EQ(results.front().countAfter, 0u);

  // Computer history of both users; a damaged white list stops a clean-all
  // before it starts.
  LogOnDaemon();
  ASSERT_EQ(m_eraser->put_CleaningMethod(8), S_OK);
  ASSERT_EQ(m_eraser->AnalyzeAndFix(2), S_OK);
  ASSERT_TRUE(WaitFor([&] { return Busy() == 2; }));
  records = RecordsOfPass();
  // One step for each of the two users: 50 after the first and 100 after the second.
  EXPECT_EQ(Values(records, kTraceProgress, 0), (std::vector<int32_t>{50, 100}));
  EXPECT_EQ(Shortcuts(u"nobody"), 0);
  EXPECT_EQ(Shortcuts(u"daemon"), 0);
  // The length says 1, which is less than the two bytes of the terminator, so the value cannot be
  // read as a white list.
  std::vector<BYTE> damaged = {1, 0, 0, 0, 0};
  ASSERT_EQ(
      win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, kCookieWhitelistValue, damaged.data(), damaged.size()),
      0);
  // Without this wait the next call could be answered kBusy instead of with the error of the white
  // list.
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  EXPECT_EQ(m_eraser->AnalyzeAndFix(2), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
}

TEST_F(TraceEraserTest, ARecentFolderThatLeadsOutOfTheProfileIsNotEmptied) {
  const std::u16string recent = u"C:\\Users\\nobody\\AppData\\Roaming\\Microsoft\\Windows\\Recent";
  const std::filesystem::path elsewhere = Host(u"C:\\Elsewhere");
  std::filesystem::remove_all(elsewhere);
  std::filesystem::create_directories(elsewhere);
  std::ofstream(elsewhere / "other.lnk") << "L";
  std::filesystem::remove_all(Host(recent));
  // nobody could make such a link, and the run works with the administrator's rights. Following it
  // would delete files the user itself may have no right to delete.
  ASSERT_TRUE(CreateSymbolicLinkW(recent.c_str(), u"C:\\Elsewhere", SYMBOLIC_LINK_FLAG_DIRECTORY));

  ASSERT_EQ(m_eraser->put_CleaningMethod(8), S_OK);
  ASSERT_EQ(m_eraser->AnalyzeAndFix(2), S_OK);
  RecordsOfPass();
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  EXPECT_TRUE(std::filesystem::exists(elsewhere / "other.lnk"));
  std::list<TraceResult> results;
  ASSERT_TRUE(GetResults(&results));
  // The step is reported and not passed over: one before, one still there after, and
  // E_ACCESSDENIED as its result.
  EXPECT_EQ(results, (std::list<TraceResult>{{8, 0, 1, 1, E_ACCESSDENIED, m_nobody}}));
  // Removes the link and not the folder it points to.
  std::filesystem::remove(Host(recent));
}

// nobody's Firefox profile with three cookies in its cookies.sqlite; the
// white list keeps one.
TEST_F(TraceEraserTest, FirefoxIsFoundAndItsWhiteListedCookieSurvivesACleanAll) {
  const std::filesystem::path firefox = Host(u"C:\\Users\\nobody\\AppData\\Roaming\\Mozilla\\Firefox");
  std::filesystem::create_directories(firefox / "Profiles" / "t.default");
  // IsRelative=1 makes Path count from the folder of profiles.ini, so the profile is the t.default
  // folder created above.
  std::ofstream(firefox / "profiles.ini") << "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\nName=t\r\n"
                                             "IsRelative=1\r\nPath=Profiles/t.default\r\n";
  const std::filesystem::path cookies = firefox / "Profiles" / "t.default" / "cookies.sqlite";
  // The table layout of the cookie database comes from a fixture in the source tree, so the test
  // needs this variable set by whoever runs it.
  const char* source = std::getenv("CALVORIX_SOURCE_DIR");
  ASSERT_NE(source, nullptr);
  // Two sqlite3 calls joined by &&: the rows go in only if the tables were made, and the exit code
  // is 0 only if both worked.
  const std::string fill = "sqlite3 -batch '" + cookies.string() + "' < '" + source +
                           "/state/privacy/tests/fixtures/cookies.sql' && "
                           "sqlite3 -batch '" +
                           cookies.string() +
                           "' \"INSERT INTO moz_cookies (name, value, host, path) VALUES "
                           "('SID', 'v1', '.example.org', '/'), ('pref', 'v2', '.example.org', '/'), ('track', 'v3', "
                           "'.ads.example', '/');\"";
  ASSERT_EQ(std::system(fill.c_str()), 0);
  PutShortcuts(u"nobody", 0);  // gives the new files to nobody

  ULONG available = 0;
  ASSERT_EQ(m_eraser->GetAvailableBrowsers(&available), S_OK);
  // 3 is 1 for Internet Explorer plus 2 for Firefox, found through the profiles.ini written above.
  EXPECT_EQ(available, 3u) << "Internet Explorer and Firefox";

  ASSERT_EQ(WriteCookieWhitelist({{u"SID", u".example.org", 2}}), S_OK);
  ASSERT_EQ(m_eraser->put_SelectedBrowsers(2), S_OK);
  ASSERT_EQ(m_eraser->put_CleaningMethod(2), S_OK);
  ASSERT_EQ(m_eraser->AnalyzeAndFix(2), S_OK);
  RecordsOfPass();
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  std::list<TraceResult> results;
  ASSERT_TRUE(GetResults(&results));
  // The count leaves out the white-listed SID: before the run pref and track count, two of the
  // three rows, and after it none.
  EXPECT_EQ(results, (std::list<TraceResult>{{2, 2, 2, 0, 0, m_nobody}}))
      << "two cookies not on the white list before, none after";
  // Reads the file with a separate program, so the check does not lean on the code that cleaned
  // it. The object is idle by now and no longer at work on the file.
  FILE* left = ::popen(("sqlite3 -batch '" + cookies.string() + "' 'SELECT name FROM moz_cookies'").c_str(), "r");
  ASSERT_NE(left, nullptr);
  char line[64] = {};
  std::string names;
  while (std::fgets(line, sizeof line, left)) names += line;
  ::pclose(left);
  EXPECT_EQ(names, "SID\n");
  ExpectOnlyNobodysFiles();
  // Leaves nobody without Firefox again, so the profile does not change what later tests find.
  std::filesystem::remove_all(firefox);
}

// The administrator's run rewrites nobody's cookies.txt (as curl writes it,
// with an HttpOnly line): the file stays nobody's, with its group and mode,
// nobody can still write it, and the run leaves no file of its own in the
// profile.
TEST_F(TraceEraserTest, AnAdministratorsCleanLeavesTheUserItsCookiesTxt) {
  const std::filesystem::path firefox = Host(u"C:\\Users\\nobody\\AppData\\Roaming\\Mozilla\\Firefox");
  const std::filesystem::path jar = firefox / "Profiles" / "t.default" / "cookies.txt";
  std::filesystem::create_directories(jar.parent_path());
  std::ofstream(firefox / "profiles.ini") << "[General]\r\nStartWithLastProfile=1\r\n\r\n[Profile0]\r\nName=t\r\n"
                                             "IsRelative=1\r\nPath=Profiles/t.default\r\n";
  // A line marked HttpOnly begins with # like a comment. A reader that skipped all such lines
  // would lose the SID cookie when it writes the file back, although the white list keeps it.
  std::ofstream(jar) << "# Netscape HTTP Cookie File\n# This file was generated by libcurl! Edit at your own risk.\n\n"
                        "#HttpOnly_.example.org\tTRUE\t/\tFALSE\t0\tSID\tv1\n"
                        ".ads.example\tTRUE\t/\tFALSE\t0\ttrack\tv3\n";
  PutShortcuts(u"nobody", 0);  // gives the new files to nobody
  const passwd* nobody = ::getpwnam("nobody");
  // 0600 is stricter than the mode a new file normally gets, so a replacement that did not take
  // over the mode would show.
  ASSERT_EQ(::chmod(jar.c_str(), 0600), 0);

  ASSERT_EQ(WriteCookieWhitelist({{u"SID", u".example.org", 2}}), S_OK);
  ASSERT_EQ(m_eraser->put_SelectedBrowsers(2), S_OK);
  ASSERT_EQ(m_eraser->put_CleaningMethod(2), S_OK);
  ASSERT_EQ(m_eraser->AnalyzeAndFix(2), S_OK);
  RecordsOfPass();
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  std::ifstream in(jar);
  const std::string kept(std::istreambuf_iterator<char>(in), {});
  // The line has to come back whole, prefix and tabs included, and not just the cookie's name.
  EXPECT_NE(kept.find("#HttpOnly_.example.org\tTRUE\t/\tFALSE\t0\tSID\tv1\n"), std::string::npos) << kept;
  EXPECT_EQ(kept.find("track"), std::string::npos) << kept;

  struct stat st {};
  ASSERT_EQ(::lstat(jar.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, nobody->pw_uid);
  EXPECT_EQ(st.st_gid, nobody->pw_gid);
  // The mask drops the bits for the file type and keeps the permissions.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const OtherAccount account{nobody->pw_uid, nobody->pw_gid};
  EXPECT_EQ(RunAs(account,
                  [&] {
                    // Opened for appending, so the try adds one newline and changes nothing that
                    // is there. Owner and mode alone would not show a directory on the way that
                    // nobody can no longer enter.
                    const int fd = ::open(jar.c_str(), O_WRONLY | O_APPEND);
                    return fd >= 0 && ::write(fd, "\n", 1) == 1 ? 0 : 1;
                  }),
            0)
      << "the browser can still write its file";
  ExpectOnlyNobodysFiles();
  std::filesystem::remove_all(firefox);
}

// nobody makes FIFOs of its profiles.ini, then of its cookies.txt: the
// administrator's run ends either way (no reader waits for a writer), and
// a second run is not answered busy.
TEST_F(TraceEraserTest, AFifoInAProfileNeverHoldsTheRun) {
  const std::filesystem::path firefox = Host(u"C:\\Users\\nobody\\AppData\\Roaming\\Mozilla\\Firefox");
  const std::filesystem::path ini = firefox / "profiles.ini";
  const std::filesystem::path jar = firefox / "Profiles" / "t.default" / "cookies.txt";
  std::filesystem::create_directories(jar.parent_path());
  // Opening a FIFO for reading normally waits until someone opens it for writing. Nobody does so
  // here, so a run that opened either file in the ordinary way would hang.
  ASSERT_EQ(::mkfifo(ini.c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo(jar.c_str(), 0644), 0);
  PutShortcuts(u"nobody", 0);  // gives the new files to nobody
  // However the test ends, a reader that did wait is let go, so that the
  // object can end.
  struct LetGo {
    std::vector<std::filesystem::path> fifos;
    ~LetGo() {
      for (const std::filesystem::path& fifo : fifos) {
        // Opening the writing end releases a reader stuck in its own open. With O_NONBLOCK the
        // call fails at once when no reader waits, so the clean-up cannot hang either; a file
        // already removed just gives no descriptor. It runs when the test body ends, before
        // TearDown releases the object.
        const int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
        if (fd >= 0) ::close(fd);
      }
    }
  } let_go{{ini, jar}};
  ASSERT_EQ(m_eraser->put_SelectedBrowsers(2), S_OK);
  ASSERT_EQ(m_eraser->put_CleaningMethod(2), S_OK);
  for (int run = 0; run < 2; ++run) {
    if (run == 1) {
      // The first run meets the FIFO in place of profiles.ini; the second needs a real one that
      // leads it to the FIFO cookies.txt. The old one has to be removed first, because opening it
      // for writing would itself wait for a reader.
      std::filesystem::remove(ini);
      std::ofstream(ini) << "[Profile0]\r\nIsRelative=1\r\nPath=Profiles/t.default\r\n";
    }
    ASSERT_EQ(m_eraser->AnalyzeAndFix(2), S_OK) << "run " << run;
    const std::vector<Record> records = RecordsOfPass();
    ASSERT_FALSE(records.empty());
    // Shows that reading ended with the phase that closes a pass and not because the minute ran
    // out.
    EXPECT_EQ(records.back().type, kStatePhase);
    EXPECT_TRUE(WaitFor([&] { return Busy() == 0; })) << "run " << run;
  }
  EXPECT_TRUE(std::filesystem::is_fifo(jar)) << "the user's own FIFO stays";
  std::filesystem::remove_all(firefox);
}

TEST_F(TraceEraserTest, StopAndPrioritiesOfTheStartOperations) {
  ASSERT_EQ(m_eraser->put_CleaningMethod(0x1F), S_OK);
  ASSERT_EQ(m_eraser->put_SelectedBrowsers(0xF), S_OK);
  // A first analysis gives the advice a stopped one must leave alone.
  ASSERT_EQ(m_eraser->Analyze(2), S_OK);
  RecordsOfPass();
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  CComBSTR before;
  ASSERT_EQ(m_eraser->GetAdvice(&before), S_OK);

  // Many shortcuts: the first step takes a while.
  PutShortcuts(u"nobody", 20000);
  // With 20000 shortcuts to count, the pass is still in its first step while the calls below are
  // made.
  ASSERT_EQ(m_eraser->Analyze(2), S_OK);
  EXPECT_EQ(m_eraser->Stop(1), kBusy) << "a weaker stop";
  EXPECT_EQ(m_eraser->Analyze(1), kBusy);
  // A start needs a higher priority than the running pass, while a stop from the same account
  // needs only an equal one: Stop(2) below succeeds against the same analysis.
  EXPECT_EQ(m_eraser->Fix(Bytes(WriteBrowserAdvice(CAllUsersBrowserAdvice{})), 2), kBusy) << "equal priority";
  EXPECT_EQ(m_eraser->Stop(2), S_OK);
  const std::vector<Record> records = RecordsOfPass();
  // Phase 8 closes a stopped analysis, where 9 closes a completed one. Fewer than 14 step records
  // confirm that it broke off on the way.
  EXPECT_EQ(Values(records, kStatePhase, 0).back(), 8);
  EXPECT_LT(Values(records, kTraceCount, 0).size(), 14u);
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  CComBSTR after;
  ASSERT_EQ(m_eraser->GetAdvice(&after), S_OK);
  EXPECT_EQ(std::u16string(after, after.Length()), std::u16string(before, before.Length()));

  // A scheduled pass gives way to the user's.
  ASSERT_EQ(m_eraser->AnalyzeAndFix(1), S_OK);
  // Accepted without waiting for the scheduled run to end, because 2 is above 1; the caller need
  // not stop the weaker pass first.
  ASSERT_EQ(m_eraser->Analyze(2), S_OK);
  std::vector<Record> both = RecordsOfPass();
  // The scheduled run may or may not have sent an end phase of its own before giving way. If the
  // first batch ends with that phase, the analysis is still to come and a second batch is read.
  if (Values(both, kStatePhase, 0).back() != 9) {
    const std::vector<Record> more = RecordsOfPass();
    both.insert(both.end(), more.begin(), more.end());
  }
  EXPECT_EQ(Values(both, kStatePhase, 0).back(), 9);
}

TEST_F(TraceEraserTest, AsNobodyAnotherUsersProfileIsRefused) {
  LogOnDaemon();
  // An analysis of the administrator's: its advice names both users.
  ASSERT_EQ(m_eraser->put_CleaningMethod(8), S_OK);
  // Leaves an advice that was started by the administrator, which is what the client must be
  // refused when it calls GetAdvice.
  ASSERT_EQ(m_eraser->Analyze(2), S_OK);
  RecordsOfPass();
  ASSERT_TRUE(WaitFor([&] { return Busy() == 0; }));
  CAllUsersBrowserAdvice other;
  // Written by hand to name daemon alone, so a Fix that the client got through would empty
  // daemon's folder and show in the count below.
  other.users = {UserBrowserAdvice{m_daemon, {{8, 0, 3, 0}}, {}}};
  std::string hex;
  for (BYTE b : WriteBrowserAdvice(other)) {
    static const char kDigits[] = "0123456789abcdef";
    hex += kDigits[b >> 4];
    hex += kDigits[b & 15];
  }
  // The client's exit code is 0 or the number of the step that went wrong, so a failure here tells
  // which refusal was missing.
  EXPECT_EQ(WaitHelper(SpawnHelper("TraceEraserClient.exe", {"--as-nobody", "refusals", hex, win::ToUtf8(m_nobody)})),
            0);
  // The client ends with a clean-all of its own: it emptied nobody's folder, and daemon's three
  // shortcuts are untouched although daemon is logged on.
  EXPECT_EQ(Shortcuts(u"daemon"), 3);
  EXPECT_EQ(Shortcuts(u"nobody"), 0);
  ULONG methods = 0;
  ASSERT_EQ(m_eraser->get_CleaningMethod(&methods), S_OK);
  EXPECT_EQ(methods, 8u);
}

TEST_F(TraceEraserTest, AsNobodyTheAdministratorsRunIsNotStoppedAtEqualPriority) {
  // Another writer holds the local database: the administrator's analysis
  // waits at its statistics row, still running.
  kvdb::ConnectionPtr holder(kvdb::GetDbManager()->OpenConnection(LocalDbConnectionString()));
  ASSERT_TRUE(holder);
  holder->GetTransaction()->Begin();
  ASSERT_EQ(m_eraser->put_CleaningMethod(8), S_OK);
  ASSERT_EQ(m_eraser->Analyze(2), S_OK);
  // The analysis has to be under way before the client starts; otherwise its Stop would meet an
  // idle object.
  ASSERT_TRUE(WaitFor([&] { return Busy() == 1; }));
  EXPECT_EQ(WaitHelper(SpawnHelper("TraceEraserClient.exe", {"--as-nobody", "another-accounts-run"})), 0);
  // Has to come before the records are read: until the database is free the analysis cannot store
  // its row and send its end phase.
  holder->GetTransaction()->Rollback();
  const std::vector<Record> records = RecordsOfPass();
  // 9 and not 8. The same Stop(2) does end an analysis when it comes from the account that started
  // it, so the refusal here rests on the caller and not on the priority.
  EXPECT_EQ(Values(records, kStatePhase, 0).back(), 9) << "the run was not stopped";
}

// An ordinary account's Find & Erase works on its own profile alone: the
// hive of another account that is not logged on (known from the
// ProfileList) is never opened for it, and its file stays as it was, byte
// for byte.
TEST_F(TraceEraserTest, AsNobodyAnotherAccountsHiveFileIsLeftAsItIs) {
  // Writes the ProfileList entry alone. LogOnDaemon would load the hive and set values in it, and
  // the test is about a file that must not be opened. TearDown removes the entry again.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, ProfileListKey(m_daemon), u"ProfileImagePath",
                                     u"C:\\Users\\daemon", REG_EXPAND_SZ),
            0);
  const std::filesystem::path hive = Host(u"C:\\Users\\daemon\\ntuser.dat");
  auto contents = [&] {
    std::ifstream in(hive, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string before = contents();
  // A file that could not be read would give an empty string both times and pass the comparison,
  // so there must be something to compare.
  ASSERT_FALSE(before.empty());
  struct stat was {};
  ASSERT_EQ(::stat(hive.c_str(), &was), 0);

  EXPECT_EQ(WaitHelper(SpawnHelper("TraceEraserClient.exe", {"--as-nobody", "clean-all"})), 0);
  EXPECT_EQ(Shortcuts(u"nobody"), 0);
  EXPECT_EQ(Shortcuts(u"daemon"), 3);
  // Compared inside EXPECT_TRUE, so that a failure does not print two binary hives.
  EXPECT_TRUE(contents() == before) << "the other account's hive file was written";
  struct stat is {};
  ASSERT_EQ(::stat(hive.c_str(), &is), 0);
  // Equal contents would not be enough: the inode shows that the file was not replaced by a copy,
  // and the times show that it was not rewritten with the same bytes.
  EXPECT_EQ(is.st_ino, was.st_ino);
  EXPECT_EQ(is.st_mtim.tv_sec, was.st_mtim.tv_sec);
  EXPECT_EQ(is.st_mtim.tv_nsec, was.st_mtim.tv_nsec);
}

// An administrator's process without the administrator's rights (not
// elevated) is treated as its account alone: its Find & Erase works on its
// own profile, and another account's traces stay until it is elevated.
TEST_F(TraceEraserTest, AnAdministratorNotElevatedWorksOnItsOwnProfileAlone) {
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, ProfileListKey(m_daemon), u"ProfileImagePath",
                                     u"C:\\Users\\daemon", REG_EXPAND_SZ),
            0);
  const std::filesystem::path administrators = win::AdministratorsFile();
  // Keeps apart a file that did not exist and one that was empty, so that the end of the test can
  // put back exactly what was there.
  std::optional<std::string> listed;
  if (std::filesystem::exists(administrators)) {
    std::ifstream in(administrators, std::ios::binary);
    listed.emplace((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  ASSERT_EQ(win::AddAdministrator("nobody"), 0u);
  // Makes sure that the account now counts as an administrator; otherwise the test would just
  // repeat the one for an ordinary account.
  ASSERT_TRUE(win::IdentityOfUid(::getpwnam("nobody")->pw_uid).is_administrator);
  // The checks from here on are EXPECTs, so that a failed one still reaches the lines that restore
  // the list of administrators.
  EXPECT_EQ(WaitHelper(SpawnHelper("TraceEraserClient.exe", {"--as-nobody", "clean-all"})), 0);
  EXPECT_EQ(Shortcuts(u"nobody"), 0);
  EXPECT_EQ(Shortcuts(u"daemon"), 3);
  if (listed)
    std::ofstream(administrators, std::ios::binary | std::ios::trunc) << *listed;
  else
    std::filesystem::remove(administrators);
}

}  // namespace
