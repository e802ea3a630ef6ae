// The registry cleaner in real processes: CleanerTestHost.exe hosts
// Nq2Cleaner.dll as the agent will, and this test drives it through COM
// from its own process: the records a subscriber receives, the statistics
// rows in kv_local.db (read with sqlite3), the last-run date, the advice
// handed back to Fix, a clean rolled back to the very same registry, the
// report, backup and restore through the registry editor, what an ordinary
// account and a planted rollback file are refused, and a clean killed with
// its host at registry changes that a fresh host rolls back whole.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "Nq2Cleaner.h"
#include "Nq2Utils.h"
#include "cleaner/RegistryAccess.h"
#include "cleaner/tests/RegistryTreeText.h"
#include "common/bytes/ByteReader.h"
#include "common/localdb/LocalDatabase.h"
#include "common/notify/NotificationSlot.h"
#include "common/records/RegCleanerAdvice.h"
#include "kvdb/LocalSchema.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/regfile.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using win::atl::CComBSTR;
using win::atl::CComPtr;

const std::u16string kClsidKey = u"SOFTWARE\\Classes\\CLSID";
const std::u16string kBroken = u"{C1EA0000-0000-4000-8000-000000000001}";
const std::u16string kSound = u"{C1EA0000-0000-4000-8000-000000000002}";
const std::u16string kRunKey = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<TestPrefix> g_prefix;

class CMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix.emplace("cleaner-server");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    // An ordinary account reaches the cleaner's sockets.
    ::chmod(g_prefix->path().c_str(), 0755);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The database as the prefix tool sets it up: folder, then tables.
    fs::path folder;
    ASSERT_EQ(win::fs::HostPathOf(nq2utils::GetProductDataFolder(), &folder), 0u);
    fs::create_directories(folder);
    kvdb::EnsureLocalSchema(nq2utils::GetLocalDbPath());
  }
  void TearDown() override { g_prefix.reset(); }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CMachineEnvironment());

std::string Narrow(const std::u16string& text) { return win::ToUtf8(text); }

fs::path Host(const std::u16string& path) {
  fs::path host;
  win::fs::HostPathOf(path, &host);
  return host;
}

std::string Shell(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[512];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// The security of every key below `path` after its export text: what a
// roll back must give back byte for byte.
std::u16string Snapshot(HKEY root, const std::u16string& path) {
  std::u16string text;
  if (win::registry::ExportRegText(root, path, &text) != 0) return u"<missing>";
  std::vector<std::u16string> pending{path};
  while (!pending.empty()) {
    const std::u16string key = pending.back();
    pending.pop_back();
    std::u16string sddl;
    if (ReadKeySecurityText(root, key, sddl) == 0) text += u"\n" + key + u" " + sddl;
    RegKeyHolder holder;
    if (holder.Open(root, key, KEY_READ) != 0) continue;
    std::vector<std::u16string> names;
    EnumSubKeyNames(holder.Address(), names);
    for (const std::u16string& name : names) pending.push_back(key + u"\\" + name);
  }
  return text;
}

// The first line where two texts differ, each side's version of it.
std::string FirstDifference(const std::u16string& now, const std::u16string& then) {
  std::size_t at = 0;
  while (at < now.size() && at < then.size() && now[at] == then[at]) ++at;
  const std::size_t start = now.rfind(u'\n', at) == std::u16string::npos ? 0 : now.rfind(u'\n', at);
  return "now: " + Narrow(now.substr(start, 160)) + "\nbefore: " + Narrow(then.substr(start, 160));
}

struct Status {
  std::uint32_t type;
  std::int32_t busy;
  double percent;
  bool operator==(const Status&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Status& s) {
  return out << s.type << "(" << s.busy << "," << s.percent << ")";
}

// The records of one run, up to and with 1004.
std::vector<Status> ReadRunRecords(CNotificationSlot& slot) {
  std::vector<Status> records;
  NotificationRecord record;
  while (slot.Next(&record)) {
    Status status{record.type, 0, 0.0};
    if (record.type == 1001) {
      EXPECT_EQ(record.payload_size, 12u);
      std::memcpy(&status.busy, record.payload, 4);
      std::memcpy(&status.percent, record.payload + 4, 8);
    } else {
      EXPECT_EQ(record.payload_size, 0u);
    }
    records.push_back(status);
    if (record.type == 1004) break;
  }
  return records;
}

// Starts CleanerTestHost.exe, ended by the event `end_name`, with `extra`
// arguments after the library and the event, and reaches its class once it
// is up: the host's pid (-1 when it did not start).
pid_t StartCleanerHost(const std::u16string& end_name, const std::vector<std::string>& extra,
                       CComPtr<INQ2RegCleaner>& cleaner) {
  std::vector<std::string> args = {BuildProgram("Nq2Cleaner.dll"), Narrow(end_name)};
  args.insert(args.end(), extra.begin(), extra.end());
  const pid_t host = SpawnHelper("CleanerTestHost.exe", args);
  if (host <= 0) return host;
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (FAILED(cleaner.CoCreateInstance(CLSID_Nq2Cleaner, nullptr, CLSCTX_LOCAL_SERVER)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(20ms);
  return host;
}

class CleanerServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_end_name = u"CleanerHostEnd-" + win::FromUtf8(std::to_string(::getpid()));
    m_end = CreateEventW(nullptr, TRUE, FALSE, m_end_name.c_str());
    ASSERT_NE(m_end, nullptr);
    m_host = StartCleanerHost(m_end_name, {}, m_cleaner);
    ASSERT_GT(m_host, 0);
    ASSERT_TRUE(m_cleaner);
    ASSERT_TRUE(m_slot.IsOpen());
    ASSERT_EQ(m_cleaner->Subscribe(CComBSTR(u""), CComBSTR(m_slot.ConnectionId())), S_OK);
  }
  void TearDown() override {
    if (m_cleaner) m_cleaner->UnSubscribe(CComBSTR(u""), CComBSTR(m_slot.ConnectionId()));
    m_cleaner.Release();
    SetEvent(m_end);
    if (m_host > 0) {
      EXPECT_EQ(WaitHelper(m_host), 0);
    }
    CloseHandle(m_end);
  }

  // The records of one run, up to and with 1004.
  std::vector<Status> RunRecords() { return ReadRunRecords(m_slot); }

  // A machine with one broken class registration, one sound one and a Run
  // value naming a missing program.
  void MakeFindings() {
    fs::create_directories(Host(u"C:\\Program Files\\Sound"));
    std::ofstream(Host(u"C:\\Program Files\\Sound\\sound.dll")) << "x";
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kClsidKey + u"\\" + kBroken + u"\\InprocServer32", u"",
                                       u"C:\\Program Files\\Gone\\gone.dll"),
              0);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kClsidKey + u"\\" + kBroken, u"", u"Broken class"), 0);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kClsidKey + u"\\" + kSound + u"\\InprocServer32", u"",
                                       u"C:\\Program Files\\Sound\\sound.dll"),
              0);
  }

  std::u16string m_end_name;
  HANDLE m_end = nullptr;
  pid_t m_host = -1;
  CComPtr<INQ2RegCleaner> m_cleaner;
  CNotificationSlot m_slot{30000};
};

TEST_F(CleanerServerTest, AnalyzeAndFixRecordsRowsLastRunRollBackAndTheAdviceRoundTrip) {
  MakeFindings();
  ASSERT_EQ(m_cleaner->put_CleanOptions(0x8000001), S_OK);
  DATE last_run = -1;
  ASSERT_EQ(m_cleaner->get_LastRun(&last_run), S_OK);
  EXPECT_EQ(last_run, 0.0);
  const std::u16string before = Snapshot(HKEY_LOCAL_MACHINE, kClsidKey);
  const std::string rows_before = Shell("sqlite3 -cmd '.timeout 10000' '" + Host(nq2utils::GetLocalDbPath()).string() +
                                        "' 'SELECT COUNT(*) FROM StatsRegCleanerClean'");

  ASSERT_EQ(m_cleaner->AnalyzeAndFix(1), S_OK);
  std::vector<Status> records = RunRecords();
  ASSERT_GE(records.size(), 10u);
  EXPECT_EQ(records[0], (Status{1000, 0, 0.0}));
  EXPECT_EQ(records[1], (Status{1001, 1, 0.0}));
  // The analysis: each fixed drive's walk, then COM/ActiveX alone.
  const std::vector<Status> tail = {
      {1001, 1, 11.0}, {1001, 1, 20.0},  {1001, 1, 100.0}, {1001, 2, 0.0},  {1001, 3, 5.0},  {1001, 3, 100.0},
      {1001, 2, 11.0}, {1001, 2, 20.0},  {1001, 2, 21.0},  {1001, 2, 30.0}, {1001, 2, 31.0}, {1001, 2, 40.0},
      {1001, 2, 41.0}, {1001, 2, 50.0},  {1001, 2, 51.0},  {1001, 2, 60.0}, {1001, 2, 61.0}, {1001, 2, 70.0},
      {1001, 2, 71.0}, {1001, 2, 80.0},  {1001, 2, 81.0},  {1001, 2, 90.0}, {1001, 2, 91.0}, {1001, 2, 99.0},
      {1005, 0, 0.0},  {1001, 2, 100.0}, {1003, 0, 0.0},   {1001, 0, 0.0},  {1004, 0, 0.0}};
  ASSERT_GE(records.size(), tail.size() + 2);
  EXPECT_EQ(std::vector<Status>(records.end() - static_cast<long>(tail.size()), records.end()), tail);
  for (size_t i = 2; i + tail.size() < records.size(); ++i) EXPECT_EQ(records[i], (Status{1001, 1, 5.0}));

  // The broken class lost its server key; the sound one kept it.
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kClsidKey + u"\\" + kBroken + u"\\InprocServer32"));
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kClsidKey + u"\\" + kSound + u"\\InprocServer32"));
  CComBSTR advice_bytes, result_bytes;
  ASSERT_EQ(m_cleaner->GetAdvice(&advice_bytes), S_OK);
  ASSERT_EQ(m_cleaner->GetResults(&result_bytes), S_OK);
  CRegCleanerAdvice advice, results;
  ASSERT_EQ(CRegCleanerAdvice::FromBstr(advice_bytes, advice), S_OK);
  ASSERT_EQ(CRegCleanerAdvice::FromBstr(result_bytes, results), S_OK);
  ASSERT_EQ(advice.lists[kComActiveX].size(), 1u);
  EXPECT_EQ(advice.lists[kComActiveX][0].key_path, kClsidKey + u"\\" + kBroken);
  EXPECT_EQ(results, advice);

  // The rows with the nine counts, and the last run.
  const std::string db = Host(nq2utils::GetLocalDbPath()).string();
  EXPECT_EQ(Shell("sqlite3 -cmd '.timeout 10000' '" + db +
                  "' 'SELECT ComputerId, COMErrors, StartupErrors, SharedDLLsErrors, FontsErrors, AppInfoErrors, "
                  "FileExtensionsErrors, SharedFoldersErrors, HelpErrors, MRUKeysErrors FROM "
                  "StatsRegCleanerAnalyze ORDER BY StatsDate DESC LIMIT 1'"),
            "localhost|1|0|0|0|0|0|0|0|0\n");
  EXPECT_EQ(Shell("sqlite3 -cmd '.timeout 10000' '" + db +
                  "' 'SELECT COMErrorsBefore, MRUKeysErrorsBefore, COMErrorsAfter, MRUKeysErrorsAfter FROM "
                  "StatsRegCleanerClean ORDER BY StatsDate DESC LIMIT 1'"),
            "1|0|0|0\n");
  EXPECT_EQ(Shell("sqlite3 -cmd '.timeout 10000' '" + db + "' 'SELECT COUNT(*) FROM StatsRegCleanerClean'"),
            std::to_string(std::stoi(rows_before) + 1) + "\n");
  ASSERT_EQ(m_cleaner->get_LastRun(&last_run), S_OK);
  EXPECT_GT(last_run, 40000.0);

  // The report: the analysis, then the clean, each with its nine sections.
  std::ifstream report(Host(u"C:\\ProgramData\\Ostrel\\Calvorix\\2.0\\cleaner_log.log"), std::ios::binary);
  const std::string report_bytes((std::istreambuf_iterator<char>(report)), std::istreambuf_iterator<char>());
  std::u16string report_text(report_bytes.size() / 2, u'\0');
  std::memcpy(report_text.data(), report_bytes.data(), report_text.size() * 2);
  EXPECT_NE(report_text.find(u"The results of TidySweep registry analyze pass."), std::u16string::npos);
  EXPECT_NE(report_text.find(u"The results of TidySweep registry clean pass."), std::u16string::npos);
  EXPECT_NE(report_text.find(u"HKEY_LOCAL_MACHINE\\" + kClsidKey + u"\\" + kBroken +
                             u":\r\nSubkeys to delete:\r\n"
                             u"InprocServer32\r\n"),
            std::u16string::npos);

  // Rolled back: the registry as it was, security included; the file goes.
  VARIANT_BOOL available = VARIANT_FALSE;
  ASSERT_EQ(m_cleaner->IsRollBackAvailable(&available), S_OK);
  EXPECT_EQ(available, VARIANT_TRUE);
  ASSERT_EQ(m_cleaner->RollBack(), S_OK);
  records = RunRecords();
  EXPECT_EQ(records, (std::vector<Status>{{1000, 0, 0.0},
                                          {1001, 4, 0.0},
                                          {1001, 4, 5.0},
                                          {1001, 4, 100.0},
                                          {1001, 4, 100.0},
                                          {1001, 0, 0.0},
                                          {1004, 0, 0.0}}));
  EXPECT_EQ(Narrow(Snapshot(HKEY_LOCAL_MACHINE, kClsidKey)), Narrow(before));
  ASSERT_EQ(m_cleaner->IsRollBackAvailable(&available), S_OK);
  EXPECT_EQ(available, VARIANT_FALSE);

  // The advice handed back to Fix cleans exactly it.
  ASSERT_EQ(m_cleaner->Fix(advice_bytes, 2), S_OK);
  RunRecords();
  ASSERT_EQ(m_cleaner->GetResults(&result_bytes), S_OK);
  EXPECT_TRUE(result_bytes == advice_bytes);
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kClsidKey + u"\\" + kBroken + u"\\InprocServer32"));
  ASSERT_EQ(m_cleaner->RollBack(), S_OK);
  RunRecords();
  EXPECT_EQ(Narrow(Snapshot(HKEY_LOCAL_MACHINE, kClsidKey)), Narrow(before));

  // A client's selection is held to what an analysis could have found: a
  // key outside every category is not touched.
  CRegCleanerAdvice outside;
  RegistryIssue issue;
  issue.root = 3;
  issue.key_path = u"SOFTWARE\\Ostrel";
  issue.actions.flags = 1;
  outside.lists[kComActiveX].push_back(issue);
  CComBSTR outside_bytes;
  ASSERT_EQ(outside.ToBstr(&outside_bytes), S_OK);
  ASSERT_EQ(m_cleaner->Fix(outside_bytes, 2), S_OK);
  RunRecords();
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Ostrel"));
  // That clean left the analysis's one issue (rolled back above) where it
  // was: its row (the last written; two cleans may share a date) says so,
  // for the health rating read after it.
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kClsidKey + u"\\" + kBroken + u"\\InprocServer32"));
  EXPECT_EQ(Shell("sqlite3 -cmd '.timeout 10000' '" + db +
                  "' 'SELECT COMErrorsBefore, MRUKeysErrorsBefore, COMErrorsAfter, MRUKeysErrorsAfter FROM "
                  "StatsRegCleanerClean ORDER BY rowid DESC LIMIT 1'"),
            "1|0|1|0\n");
  // Nor is a finding the last analysis did not make, however well formed:
  // the cleaner changes only issues of its own last advice.
  const std::u16string unseen = u"{C1EA0000-0000-4000-8000-000000000003}";
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kClsidKey + u"\\" + unseen + u"\\InprocServer32", u"",
                                     u"C:\\Program Files\\Gone\\gone.dll"),
            0);
  CRegCleanerAdvice forged = advice;
  RegistryIssue unseen_issue = advice.lists[kComActiveX][0];
  unseen_issue.key_path = kClsidKey + u"\\" + unseen;
  forged.lists[kComActiveX].push_back(unseen_issue);
  CComBSTR forged_bytes;
  ASSERT_EQ(forged.ToBstr(&forged_bytes), S_OK);
  ASSERT_EQ(m_cleaner->Fix(forged_bytes, 2), S_OK);
  RunRecords();
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kClsidKey + u"\\" + unseen + u"\\InprocServer32"));
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kClsidKey + u"\\" + kBroken + u"\\InprocServer32"));
  ASSERT_EQ(m_cleaner->GetResults(&result_bytes), S_OK);
  EXPECT_TRUE(result_bytes == advice_bytes);
  ASSERT_EQ(m_cleaner->RollBack(), S_OK);
  RunRecords();
  // A selection cut short starts nothing.
  EXPECT_EQ(m_cleaner->Fix(CComBSTR::FromBytes("\0\0\0\0", 4), 2), E_FAIL);
}

TEST_F(CleanerServerTest, BackUpAndRestoreThroughTheRegistryEditor) {
  const std::u16string kBackupFile = nq2utils::GetProductDataFolder() + u"\\backup.reg";
  const std::u16string kWholeFile = nq2utils::GetProductDataFolder() + u"\\Saved\\whole.reg";
  CreateDirectoryW((nq2utils::GetProductDataFolder() + u"\\Saved").c_str(), nullptr);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\BackedUp", u"v", u"before"), 0);
  ASSERT_EQ(m_cleaner->BackUp(CComBSTR(u"HKEY_LOCAL_MACHINE\\SOFTWARE\\BackedUp"), CComBSTR(kBackupFile)), S_OK);
  std::vector<Status> records = RunRecords();
  EXPECT_EQ(records,
            (std::vector<Status>{{1000, 0, 0.0}, {1001, 3, 0.0}, {1001, 3, 100.0}, {1001, 0, 0.0}, {1004, 0, 0.0}}));
  const DWORD attributes = GetFileAttributesW(kBackupFile.c_str());
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  // Drive C: compresses files, so the backup is stored compressed.
  EXPECT_NE(attributes & FILE_ATTRIBUTE_COMPRESSED, 0u);

  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\BackedUp", u"v", u"after"), 0);
  ASSERT_EQ(m_cleaner->Restore(CComBSTR(kBackupFile)), S_OK);
  RunRecords();
  std::u16string value;
  ASSERT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\BackedUp", u"v", &value), 0);
  EXPECT_EQ(value, u"before");

  // The whole registry when no branch is named.
  ASSERT_EQ(m_cleaner->BackUp(CComBSTR(u""), CComBSTR(kWholeFile)), S_OK);
  RunRecords();
  std::ifstream whole(Host(kWholeFile), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(whole)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find(std::string("B\0a\0c\0k\0e\0d\0U\0p\0", 16)), std::string::npos);
  // A quote would end the editor's argument early.
  EXPECT_EQ(m_cleaner->BackUp(CComBSTR(u""), CComBSTR(u"C:\\a\" /s \"C:\\b.reg")), E_INVALIDARG);
  EXPECT_EQ(m_cleaner->Restore(CComBSTR(u"relative.reg")), E_INVALIDARG);
  // The cleaner writes a backup only below the product's data folder.
  for (const char16_t* outside :
       {u"C:\\backup.reg", u"C:\\ProgramData\\Ostrel\\Calvorix\\2.0",
        u"C:\\ProgramData\\Ostrel\\Calvorix\\2.0\\..\\x.reg", u"C:\\ProgramData\\Ostrel\\Calvorix\\2.0\\a/../../x.reg",
        u"C:\\ProgramData\\Ostrel\\Calvorix\\2.0x\\x.reg"}) {
    EXPECT_EQ(m_cleaner->BackUp(CComBSTR(u""), CComBSTR(outside)), E_INVALIDARG) << Narrow(outside);
    EXPECT_EQ(m_cleaner->put_BackupPath(CComBSTR(outside)), E_INVALIDARG) << Narrow(outside);
  }
  // Nor through a link below that folder that leads out of it.
  const std::u16string linked = nq2utils::GetProductDataFolder() + u"\\Linked";
  fs::create_directory_symlink(Host(u"C:\\"), Host(linked));
  for (const std::u16string& through : {linked + u"\\x.reg", linked + u"\\Deeper\\x.reg"}) {
    EXPECT_EQ(m_cleaner->BackUp(CComBSTR(u""), CComBSTR(through.c_str())), E_INVALIDARG) << Narrow(through);
    EXPECT_EQ(m_cleaner->put_BackupPath(CComBSTR(through.c_str())), E_INVALIDARG) << Narrow(through);
  }
  EXPECT_FALSE(fs::exists(Host(u"C:\\x.reg")));
}

TEST_F(CleanerServerTest, AnOrdinaryAccountIsRefusedAndAPlantedRollbackFileIsNotApplied) {
  if (UnprivilegedAccount())
    EXPECT_EQ(WaitHelper(SpawnHelper("CleanerProbeClient.exe", {"--as-nobody", "rights"})), 0);
  else
    GTEST_LOG_(INFO) << "no unprivileged account: the refusals are not checked";

  // A rollback file that another account owns re-creates nothing and stays.
  MakeFindings();
  ASSERT_EQ(m_cleaner->put_CleanOptions(0x8000001), S_OK);
  ASSERT_EQ(m_cleaner->AnalyzeAndFix(2), S_OK);
  RunRecords();
  CComBSTR path;
  ASSERT_EQ(m_cleaner->get_BackupPath(&path), S_OK);
  const fs::path file = Host(path.str());
  ASSERT_TRUE(fs::exists(file));
  ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0);
  const std::u16string cleaned = Snapshot(HKEY_LOCAL_MACHINE, kClsidKey);
  ASSERT_EQ(m_cleaner->RollBack(), S_OK);
  RunRecords();
  EXPECT_EQ(Snapshot(HKEY_LOCAL_MACHINE, kClsidKey), cleaned);
  EXPECT_TRUE(fs::exists(file));
  ASSERT_EQ(::chown(file.c_str(), 0, 0), 0);
  ASSERT_EQ(m_cleaner->RollBack(), S_OK);
  RunRecords();
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(CleanerServerTest, SettingsTheRollbackPathAndNullResults) {
  // The options reach the registry; the rollback path lives in the agent's
  // settings record, which is made with its defaults when missing.
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"Security");
  ASSERT_EQ(m_cleaner->put_CleanOptions(0x21), S_OK);
  DWORD stored = 0;
  ASSERT_EQ(
      win::registry::GetDword(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"KvCleanerOptions", &stored), 0);
  EXPECT_EQ(stored, 0x21u);
  CComBSTR default_path, path;
  ASSERT_EQ(m_cleaner->get_DefaultBackupPath(&default_path), S_OK);
  EXPECT_EQ(default_path.str(), u"C:\\ProgramData\\Ostrel\\Calvorix\\2.0\\cleaner_rollback.bin");
  ASSERT_EQ(m_cleaner->get_BackupPath(&path), S_OK);
  EXPECT_EQ(path.str(), default_path.str());
  EXPECT_EQ(m_cleaner->put_BackupPath(CComBSTR(u"C:\\Rollback\\mine.bin")), E_INVALIDARG);
  const std::u16string mine = u"c:\\programdata\\Ostrel\\Calvorix\\2.0\\Rollback\\mine.bin";
  ASSERT_EQ(m_cleaner->put_BackupPath(CComBSTR(mine)), S_OK);
  ASSERT_EQ(m_cleaner->get_BackupPath(&path), S_OK);
  EXPECT_EQ(path.str(), mine);
  std::vector<BYTE> record;
  DWORD type = 0;
  ASSERT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"Security", &type, &record),
            0);
  ASSERT_GE(record.size(), 20u);
  EXPECT_EQ(std::vector<BYTE>(record.begin(), record.begin() + 20),
            (std::vector<BYTE>{1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(m_cleaner->put_BackupPath(CComBSTR(u"C:\\a\"b.bin")), E_INVALIDARG);
  ASSERT_EQ(m_cleaner->put_BackupPath(CComBSTR(u"")), S_OK);
  ASSERT_EQ(m_cleaner->get_BackupPath(&path), S_OK);
  EXPECT_EQ(path.str(), default_path.str());

  // A fresh object's advice and results: nine empty lists.
  CComBSTR bytes;
  ASSERT_EQ(m_cleaner->GetResults(&bytes), S_OK);
  EXPECT_EQ(bytes.ByteLength(), 36u);
  EXPECT_EQ(m_cleaner->GetAdvice(nullptr), E_POINTER);
  EXPECT_EQ(m_cleaner->get_BusyStatus(nullptr), E_POINTER);
  EXPECT_EQ(m_cleaner->IsRollBackAvailable(nullptr), E_POINTER);
  // An analysis alone leaves the last clean's date as it was.
  DATE before = 0, after = 0;
  ASSERT_EQ(m_cleaner->get_LastRun(&before), S_OK);
  ASSERT_EQ(m_cleaner->Analyze(1), S_OK);
  const std::vector<Status> analysis = RunRecords();
  ASSERT_GE(analysis.size(), 4u);
  EXPECT_EQ(analysis.front(), (Status{1000, 0, 0.0}));
  EXPECT_EQ(analysis[analysis.size() - 3], (Status{1003, 0, 0.0}));
  ASSERT_EQ(m_cleaner->get_LastRun(&after), S_OK);
  EXPECT_EQ(after, before);
  // No roll back without a file: the run reports its status, nothing more.
  ASSERT_EQ(m_cleaner->RollBack(), S_OK);
  EXPECT_EQ(RunRecords(),
            (std::vector<Status>{
                {1000, 0, 0.0}, {1001, 4, 0.0}, {1001, 4, 5.0}, {1001, 4, 100.0}, {1001, 0, 0.0}, {1004, 0, 0.0}}));
}

// A clean killed with its host at a registry change, then rolled back by a
// fresh host (as after the agent's restart). The clean, of what the host's
// own analysis found, deletes an application id's whole tree (its service
// is not installed), one key of which shuts the administrators out (taken
// over first), and rewrites a user's Run list that holds many values
// besides its entries.
class CleanerKillTest : public ::testing::Test {
 protected:
  static constexpr int kExtraValues = 1200;
  const std::u16string kClass = u"SOFTWARE\\Classes\\AppID\\{C1EA0000-0000-4000-8000-0000000000F1}";
  const std::u16string kMru = u"S-1-5-18\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\RunMRU";
  const std::u16string kLog = u"C:\\cleaner-events.log";

  void SetUp() override {
    // The cleaner's log lines go into a file through the log object.
    HMODULE utils = LoadLibraryW(win::FromUtf8(BuildProgram("Nq2Utils.dll")).c_str());
    ASSERT_NE(utils, nullptr);
    auto do_register =
        reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(utils, "DllRegisterServer")));
    ASSERT_EQ(do_register(), S_OK);
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0"), 0);
    CComPtr<INQ2Log> log;
    ASSERT_EQ(log.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(log->put_Destination(4), S_OK);
    ASSERT_EQ(log->put_LogFilter(15), S_OK);
    ASSERT_EQ(log->put_FilePath(CComBSTR(kLog)), S_OK);
    ASSERT_EQ(log->SaveSettings(), S_OK);
    m_end_name = u"CleanerKillEnd-" + win::FromUtf8(std::to_string(::getpid()));
    m_end = CreateEventW(nullptr, TRUE, FALSE, m_end_name.c_str());
    ASSERT_NE(m_end, nullptr);
    m_count = g_prefix->root() / "registry-writes";
  }
  void TearDown() override {
    RemoveFixture();
    CloseHandle(m_end);
  }

  void MakeFixture() {
    RemoveFixture();
    // The Run list's sound entries name a file that is there.
    fs::create_directories(Host(u"C:\\Program Files\\Sound"));
    std::ofstream(Host(u"C:\\Program Files\\Sound\\sound.dll")) << "x";
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kClass, u"", u"Killed class"), 0);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kClass + u"\\LocalService", u"", u"GoneService"), 0);
    RegKeyHolder locked;
    ASSERT_EQ(CreateKeyWithSecurity(locked, HKEY_LOCAL_MACHINE, kClass + u"\\Locked",
                                    u"O:S-1-5-21-7-7-7-1000G:S-1-5-21-7-7-7-513D:(A;OICI;KR;;;BA)"
                                    u"(A;OICI;GA;;;S-1-5-21-7-7-7-1000)",
                                    KEY_READ | KEY_SET_VALUE),
              0u);
    ASSERT_EQ(RegSetValueExW(locked.Get(), u"v", 0, REG_SZ, reinterpret_cast<const BYTE*>(u"w"), 4), 0);
    for (const auto& [name, data] :
         std::vector<std::pair<std::u16string, std::u16string>>{{u"a", u"C:\\Program Files\\Sound\\sound.dll"},
                                                                {u"b", u"C:\\Gone\\gone.exe"},
                                                                {u"c", u"C:\\Program Files\\Sound\\sound.dll /x"},
                                                                {u"MRUList", u"bca"}})
      ASSERT_EQ(win::registry::SetString(HKEY_USERS, kMru, name, data), 0);
    RegKeyHolder mru;
    ASSERT_EQ(mru.Open(HKEY_USERS, kMru, KEY_SET_VALUE), 0);
    for (int i = 0; i < kExtraValues; ++i) {
      const std::u16string name = win::FromUtf8("extra" + std::to_string(i));
      ASSERT_EQ(RegSetValueExW(mru.Get(), name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&i), 4), 0);
    }
  }
  void RemoveFixture() {
    KeySecurity saved;
    TakeKeyOwnership(HKEY_LOCAL_MACHINE, kClass + u"\\Locked", saved);
    win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kClass);
    win::registry::DeleteTree(HKEY_USERS, kMru);
  }
  std::u16string State() { return TreeText(HKEY_LOCAL_MACHINE, kClass) + TreeText(HKEY_USERS, kMru); }

  // The analysis's findings of the fixture, alone: the class's whole tree
  // (its service is not installed) and the Run list rewritten to its sound
  // entries. The cleaner fixes only what its own last analysis found.
  CComBSTR FixtureAdvice(INQ2RegCleaner* cleaner) {
    CComBSTR found, bytes;
    EXPECT_EQ(cleaner->GetAdvice(&found), S_OK);
    CRegCleanerAdvice all, advice;
    EXPECT_EQ(CRegCleanerAdvice::FromBstr(found, all), S_OK);
    for (const RegistryIssue& issue : all.lists[kComActiveX])
      if (issue.key_path == kClass) advice.lists[kComActiveX].push_back(issue);
    for (const RegistryIssue& issue : all.lists[kMruList])
      if (issue.key_path == kMru) advice.lists[kMruList].push_back(issue);
    EXPECT_EQ(advice.lists[kComActiveX].size(), 1u);
    EXPECT_EQ(advice.lists[kMruList].size(), 1u);
    for (const RegistryIssue& issue : advice.lists[kComActiveX]) EXPECT_EQ(issue.actions.flags, 1u);
    for (const RegistryIssue& issue : advice.lists[kMruList]) EXPECT_EQ(issue.actions.flags, 8u);
    EXPECT_EQ(advice.ToBstr(&bytes), S_OK);
    return bytes;
  }

  enum class EPass { kSetUpOnly, kFixAdvice, kAnalyzeAndFix };

  // A pass with the rollback option in a host
  // that kills itself at its registry change `kill_at` (0: never): only
  // the host's set-up and an analysis, then a clean of FixtureAdvice(), or
  // an analysis and clean.
  // Whether the host was killed; a host that ran to its end leaves its
  // count of changes in `writes`.
  bool RunClean(long kill_at, EPass pass, long* writes = nullptr) {
    CComPtr<INQ2RegCleaner> cleaner;
    const pid_t host = StartCleanerHost(m_end_name, {std::to_string(kill_at), m_count.string()}, cleaner);
    EXPECT_GT(host, 0);
    if (host <= 0 || !cleaner) return false;
    CNotificationSlot slot(120000);
    EXPECT_EQ(cleaner->Subscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId())), S_OK);
    // The whole analysis walks COM/ActiveX only; the other one MRU List too.
    EXPECT_EQ(cleaner->put_CleanOptions(pass == EPass::kAnalyzeAndFix ? 0x8000001 : 0x8000101), S_OK);
    if (pass != EPass::kAnalyzeAndFix) {
      EXPECT_EQ(cleaner->Analyze(2), S_OK);
      ReadRunRecords(slot);
    }
    if (pass == EPass::kFixAdvice) {
      EXPECT_EQ(cleaner->Fix(FixtureAdvice(cleaner), 2), S_OK);
    } else if (pass == EPass::kAnalyzeAndFix) {
      EXPECT_EQ(cleaner->AnalyzeAndFix(2), S_OK);
    }
    if (kill_at != 0) {
      cleaner.Release();
      return WaitHelper(host) == -1;
    }
    if (pass != EPass::kSetUpOnly) ReadRunRecords(slot);
    cleaner->UnSubscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId()));
    EndHost(host, cleaner);
    std::ifstream count(m_count);
    if (writes) count >> *writes;
    return false;
  }

  // Ends a host that serves `cleaner` once the reference is dropped.
  void EndHost(pid_t host, CComPtr<INQ2RegCleaner>& cleaner) {
    cleaner.Release();
    SetEvent(m_end);
    EXPECT_EQ(WaitHelper(host), 0);
    ResetEvent(m_end);
  }

  // Rolls the last clean back in a fresh host; the log's lines of it. With
  // `saved`, whether there was a rollback file at all (a host killed before
  // its clean saved one has nothing to roll back).
  std::string RollBackInFreshHost(bool* saved = nullptr) {
    CComPtr<INQ2RegCleaner> cleaner;
    const pid_t host = StartCleanerHost(m_end_name, {}, cleaner);
    EXPECT_GT(host, 0);
    if (host <= 0 || !cleaner) return {};
    CNotificationSlot slot(60000);
    EXPECT_EQ(cleaner->Subscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId())), S_OK);
    VARIANT_BOOL available = VARIANT_FALSE;
    EXPECT_EQ(cleaner->IsRollBackAvailable(&available), S_OK);
    if (saved) {
      *saved = available == VARIANT_TRUE;
    } else {
      EXPECT_EQ(available, VARIANT_TRUE);
    }
    std::filesystem::resize_file(Host(kLog), 0);
    EXPECT_EQ(cleaner->RollBack(), S_OK);
    ReadRunRecords(slot);
    EXPECT_EQ(cleaner->IsRollBackAvailable(&available), S_OK);
    EXPECT_EQ(available, VARIANT_FALSE);
    cleaner->UnSubscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId()));
    EndHost(host, cleaner);
    std::ifstream in(Host(kLog), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return Narrow(text);
  }

  std::u16string m_end_name;
  HANDLE m_end = nullptr;
  fs::path m_count;
};

TEST_F(CleanerKillTest, AKilledCleanRollsBackWholeInAFreshHost) {
  // Where the clean's changes lie among the host's: after those of a host
  // that only starts and takes its options, up to those of a whole clean.
  MakeFixture();
  const std::u16string before = State();
  long setup = 0, whole = 0;
  RunClean(0, EPass::kSetUpOnly, &setup);
  RunClean(0, EPass::kFixAdvice, &whole);
  ASSERT_GT(whole, setup + kExtraValues);
  std::u16string text;
  ASSERT_EQ(win::registry::GetString(HKEY_USERS, kMru, u"MRUList", &text), 0);
  EXPECT_EQ(text, u"ab");
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kClass));
  std::string log = RollBackInFreshHost();
  EXPECT_TRUE(State() == before) << FirstDifference(State(), before);
  EXPECT_NE(log.find("Rollback of the last TidySweep pass completed with status 0."), std::string::npos) << log;

  // Kills at the host's first four changes after its set-up (the clean's
  // start, inside the class's tree and its takeover of the locked key), and
  // halfway through, which is inside the Run list's rewrite: there the new
  // list is whole already and only old values are going. A host killed
  // before its clean saved the rollback file has changed nothing. The long
  // run (scripts/crash-rounds) kills at every change of the clean.
  std::vector<long> kills = {setup + 1, setup + 2, setup + 3, setup + 4, (setup + whole) / 2};
  if (std::getenv("CALVORIX_EVERY_WRITE")) {
    kills.clear();
    for (long at = setup + 1; at <= whole; ++at) kills.push_back(at);
  }
  int rolled_back = 0;
  for (const long kill_at : kills) {
    SCOPED_TRACE(kill_at);
    MakeFixture();
    ASSERT_TRUE(State() == before) << FirstDifference(State(), before);
    ASSERT_TRUE(RunClean(kill_at, EPass::kFixAdvice)) << "the host died at the change asked for";
    if (kill_at == (setup + whole) / 2) {
      std::u16string value;
      ASSERT_EQ(win::registry::GetString(HKEY_USERS, kMru, u"MRUList", &value), 0);
      EXPECT_EQ(value, u"ab");
      ASSERT_EQ(win::registry::GetString(HKEY_USERS, kMru, u"a", &value), 0);
      EXPECT_EQ(value, u"C:\\Program Files\\Sound\\sound.dll /x");
      DWORD values = 0;
      RegKeyHolder mru;
      ASSERT_EQ(mru.Open(HKEY_USERS, kMru, KEY_READ), 0);
      ASSERT_EQ(RegQueryInfoKeyW(mru.Get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr,
                                 nullptr, nullptr, nullptr),
                0);
      EXPECT_GT(values, 3u);
      EXPECT_LT(values, 4u + kExtraValues);
    }
    bool saved = false;
    log = RollBackInFreshHost(&saved);
    EXPECT_TRUE(State() == before) << FirstDifference(State(), before);
    if (!saved) continue;
    ++rolled_back;
    EXPECT_NE(log.find("Rollback of the last TidySweep pass completed with status 0."), std::string::npos) << log;
    EXPECT_EQ(log.find("could not restore"), std::string::npos) << log;
  }
  EXPECT_GE(rolled_back, 3) << "most kills landed inside the clean";
}

// The suite's own class registrations survive an analysis and clean of
// the COM/ActiveX category that does remove a broken class beside them,
// and a clean killed at any of its changes is rolled back whole by a
// fresh host (as after the agent's restart).
TEST_F(CleanerKillTest, ACleanNeverRemovesTheSuitesOwnRegistrations) {
  WCHAR guid[40] = {};
  ASSERT_GT(StringFromGUID2(CLSID_NQ2Log, guid, 40), 0);
  MakeFixture();
  const std::u16string before = TreeText(HKEY_LOCAL_MACHINE, kClsidKey);
  ASSERT_NE(before.find(guid), std::u16string::npos);

  long setup = 0, whole = 0;
  RunClean(0, EPass::kSetUpOnly, &setup);
  ASSERT_FALSE(RunClean(0, EPass::kAnalyzeAndFix, &whole));
  ASSERT_GT(whole, setup);
  EXPECT_FALSE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kClass + u"\\InprocServer32"))
      << "the analysis found the broken class";
  EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, kClsidKey + u"\\" + guid + u"\\InprocServer32"));
  CComPtr<INQ2Log> log;
  EXPECT_EQ(log.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  log.Release();
  RollBackInFreshHost();
  EXPECT_TRUE(TreeText(HKEY_LOCAL_MACHINE, kClsidKey) == before)
      << FirstDifference(TreeText(HKEY_LOCAL_MACHINE, kClsidKey), before);

  // The analysis writes before the clean saves its rollback file; a host
  // killed there has nothing to roll back and has removed nothing.
  int rolled_back = 0;
  for (long kill_at = setup + 1; kill_at <= whole; ++kill_at) {
    SCOPED_TRACE(kill_at);
    ASSERT_TRUE(RunClean(kill_at, EPass::kAnalyzeAndFix)) << "the host died at the change asked for";
    bool saved = false;
    RollBackInFreshHost(&saved);
    rolled_back += saved ? 1 : 0;
    EXPECT_TRUE(TreeText(HKEY_LOCAL_MACHINE, kClsidKey) == before)
        << FirstDifference(TreeText(HKEY_LOCAL_MACHINE, kClsidKey), before);
  }
  EXPECT_GE(rolled_back, 1) << "a kill landed inside the clean";
}

}  // namespace
