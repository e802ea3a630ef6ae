// The temporary-file and recycle-bin cleaner through COM, from the
// Nq2State.dll of the build, on a machine with drives C: and D: (folders):
// what a subscriber hears of an analysis and of a Fix of an edited advice,
// the advice and results read back, the files freed beside what du
// measured, the statistics rows in kv_local.db read with sqlite3, the
// GetStatistics answer and the reports in the event log; the refusals of
// an advice that names files outside the temporary folders (also through a
// link or a ".." part), of malformed advice and of temporary folders that
// are drive roots or hold system folders; an AnalyzeAndFix that purges the
// folders but keeps them; and, from another process, what the ordinary
// account "nobody" is refused and what it cannot delete.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <list>
#include <numeric>
#include <optional>
#include <thread>

#include "Nq2State.h"
#include "common/localdb/LocalDatabase.h"
#include "common/notify/NotificationSlot.h"
#include "common/toolframe/ToolServer.h"
#include "kvdb/KvDb.h"
#include "kvdb/LocalSchema.h"
#include "state/base/PathUtilities.h"
#include "state/base/tests/SpaceTestMachine.h"
#include "state/space/FreeSpaceStatistics.h"
#include "state/space/TempRecycleReports.h"
#include "tests/support/include/ClassRegistrations.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/oleauto.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

constexpr char16_t kProductKey[] = u"Software\\Ostrel\\Calvorix\\2.0";

std::filesystem::path BuildFile(const std::string& relative) {
  const char* bin = std::getenv("CALVORIX_BIN_DIR");
  return (std::filesystem::path(bin ? bin : ".") / relative).lexically_normal();
}

void LoadAndRegister(const std::string& library) {
  HMODULE module = LoadLibraryW(win::FromUtf8(BuildFile(library).string()).c_str());
  ASSERT_NE(module, nullptr) << library;
  auto register_server =
      reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllRegisterServer")));
  ASSERT_NE(register_server, nullptr);
  ASSERT_EQ(register_server(), S_OK) << library;
}

struct Heard {
  DWORD type = 0;
  LONG value = 0;
  std::u16string text;
};

// Every record until 2000 with phase 11 or 12, or the slot's time-out.
std::vector<Heard> ListenToPass(CNotificationSlot& slot) {
  std::vector<Heard> heard;
  NotificationRecord record;
  while (slot.Next(&record)) {
    Heard h;
    h.type = record.type;
    if (record.payload_size >= 4) std::memcpy(&h.value, record.payload, 4);
    if (record.type == 2005) {
      DWORD units = 0;
      if (record.payload_size >= 8) std::memcpy(&units, record.payload + 4, 4);
      EXPECT_EQ(record.payload_size, 8 + 2 * units);
      h.text.assign(reinterpret_cast<const char16_t*>(record.payload + 8), units);
    } else {
      EXPECT_EQ(record.payload_size, 4u);
    }
    heard.push_back(h);
    if (h.type == 2000 && (h.value == 11 || h.value == 12)) break;
  }
  return heard;
}

// "percent text" of each 2005 record, in order.
std::vector<std::string> Steps(const std::vector<Heard>& heard) {
  std::vector<std::string> steps;
  for (const auto& h : heard)
    if (h.type == 2005) steps.push_back(std::to_string(h.value) + " " + win::ToUtf8(h.text));
  return steps;
}

std::vector<BYTE> Bytes(BSTR bstr) {
  const auto* data = reinterpret_cast<const BYTE*>(bstr);
  return std::vector<BYTE>(data, data + SysStringByteLen(bstr));
}

BSTR BstrOfBytes(const std::vector<BYTE>& bytes) {
  return SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bytes.data()), static_cast<UINT>(bytes.size()));
}

std::filesystem::path HostPath(const std::u16string& path) {
  std::filesystem::path host;
  EXPECT_EQ(win::fs::HostPathOf(path, &host), 0u) << win::ToUtf8(path);
  return host;
}

// Output of a shell command.
std::string Run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  ::pclose(pipe);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Bytes of the files below a folder as du counts them.
long long DuBytes(const std::u16string& folder) {
  const std::string out = Run("find '" + HostPath(folder).string() +
                              "' -type f -print0 | du -cb --apparent-size --files0-from=- 2>/dev/null | tail -n1");
  return out.empty() ? -1 : std::atoll(out.c_str());
}

std::string Sqlite(const std::string& query) {
  return Run("sqlite3 -cmd '.timeout 10000' '" + HostPath(nq2utils::GetLocalDbPath()).string() + "' \"" + query + "\"");
}

std::vector<win::eventlog::Entry> ReportsWithId(DWORD id) {
  std::vector<win::eventlog::Entry> found;
  for (const auto& entry : win::eventlog::ReadLog(u"Application"))
    if (entry.source == u"Nq2State" && entry.event_id == id) found.push_back(entry);
  return found;
}

class TempRecycleCleanTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    LoadAndRegister("Nq2Utils.dll");
    LoadAndRegister("Nq2State.dll");
    std::filesystem::path data;
    ASSERT_EQ(win::fs::HostPathOf(nq2utils::GetProductDataFolder(), &data), 0u);
    std::filesystem::create_directories(data);
    kvdb::EnsureLocalSchema(nq2utils::GetLocalDbPath());
    // The installer makes the product key; the cleaner never does.
    HKEY product = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &product, nullptr), 0);
    RegCloseKey(product);
    const auto d = SpaceTestPrefix().path() / "drive_d";
    std::filesystem::create_directories(d);
    ASSERT_EQ(win::fs::AttachDrive('D', d), 0u);
  }

  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_TempRecycleClean, nullptr, CLSCTX_INPROC_SERVER, IID_ITempRecycleClean,
                               reinterpret_cast<void**>(&m_cleaner)),
              S_OK);
    ASSERT_TRUE(m_slot.IsOpen());
    ASSERT_EQ(m_cleaner->Subscribe(CComBSTR(u""), CComBSTR(m_slot.ConnectionId())), S_OK);
  }
  void TearDown() override { m_cleaner.Release(); }

  void SetTempDirectories(const std::u16string& folders) {
    ASSERT_EQ(m_cleaner->put_TempDirectories(CComBSTR(folders)), S_OK);
  }
  // A generous bound: a loaded two-core machine may take far longer than
  // usual, and the wait ends as soon as the pass does.
  bool WaitIdle() {
    for (int i = 0; i < 12000; ++i) {
      LONG busy = -1;
      m_cleaner->get_BusyStatus(&busy);
      if (busy == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<TempDriveAdvice> Advice() {
    BSTR bytes = nullptr;
    EXPECT_EQ(m_cleaner->GetAdvice(&bytes), S_OK);
    std::list<TempDriveAdvice> advice;
    const auto raw = Bytes(bytes);
    SysFreeString(bytes);
    EXPECT_EQ(ParseTempRecycleAdvice(raw.data(), raw.size(), advice), S_OK);
    return {advice.begin(), advice.end()};
  }
  std::vector<TempDriveResult> Results() {
    BSTR bytes = nullptr;
    EXPECT_EQ(m_cleaner->GetResults(&bytes), S_OK);
    std::list<TempDriveResult> results;
    const auto raw = Bytes(bytes);
    SysFreeString(bytes);
    EXPECT_EQ(ReadTempDriveResults(raw.data(), raw.size(), results), S_OK);
    return {results.begin(), results.end()};
  }
  // An analysis of the temporary files of `drives` with `options`: the
  // advice a Fix may then take back, whole or in part.
  std::vector<TempDriveAdvice> Analyze(const std::u16string& drives, LONG options = 2) {
    EXPECT_EQ(m_cleaner->put_Drives(CComBSTR(drives)), S_OK);
    EXPECT_EQ(m_cleaner->put_options(options), S_OK);
    EXPECT_EQ(m_cleaner->Analyze(2), S_OK);
    ListenToPass(m_slot);
    EXPECT_TRUE(WaitIdle());
    return Advice();
  }
  HRESULT FixWith(const std::vector<TempDriveAdvice>& advice) {
    BSTR bytes = BstrOfBytes(WriteTempDriveAdvice({advice.begin(), advice.end()}));
    const HRESULT hr = m_cleaner->Fix(bytes, 2);
    SysFreeString(bytes);
    return hr;
  }

  CNotificationSlot m_slot{10000};
  CComPtr<ITempRecycleClean> m_cleaner;
};

TEST_F(TempRecycleCleanTest, AnalyzeThenFixAnEditedAdviceWithStatisticsAndReports) {
  MakeFile(u"C:\\CleanA\\one.tmp", 1000);
  MakeFile(u"C:\\CleanA\\Sub\\two.tmp", 2000);
  MakeFile(u"D:\\CleanB\\a.tmp", 100);
  MakeFile(u"D:\\CleanB\\b.tmp", 200);
  MakeFile(u"D:\\CleanB\\Deep\\c.tmp", 300);
  MakeFile(u"D:\\CleanB\\Deep\\d.tmp", 400);
  const std::u16string bin = u"C:\\$Recycle.Bin\\S-1-5-21-7-7-7-1001\\";
  MakeFile(bin + u"$RAB12CD.txt", 5000);
  MakeFile(bin + u"$IAB12CD.txt", 544);
  MakeFile(bin + u"desktop.ini", 129);
  SetTempDirectories(u"C:\\CleanA|D:\\CleanB");
  BSTR joined = nullptr;
  ASSERT_EQ(m_cleaner->get_TempDirectories(&joined), S_OK);
  EXPECT_EQ(std::u16string(joined, SysStringLen(joined)), u"C:\\CleanA|D:\\CleanB");
  SysFreeString(joined);

  ASSERT_EQ(m_cleaner->put_Drives(CComBSTR(u"c:\\||D:\\|")), S_OK);
  ASSERT_EQ(m_cleaner->put_options(3), S_OK);
  BSTR drives = nullptr;
  ASSERT_EQ(m_cleaner->get_Drives(&drives), S_OK);
  EXPECT_EQ(std::u16string(drives, SysStringLen(drives)), u"c:\\|D:\\");
  SysFreeString(drives);

  // The analysis: both options on two drives.
  ASSERT_EQ(m_cleaner->Analyze(2), S_OK);
  auto heard = ListenToPass(m_slot);
  ASSERT_TRUE(WaitIdle());
  ASSERT_GE(heard.size(), 2u);
  EXPECT_EQ(heard.front().type, 2000u);
  EXPECT_EQ(heard.front().value, 10);
  EXPECT_EQ(Steps(heard),
            (std::vector<std::string>{"0 Analyzing Recycle Bin", "25 Analyzing Temp Files", "50 Analyzing Recycle Bin",
                                      "75 Analyzing Temp Files", "100 Done "}));
  EXPECT_EQ(heard.back().type, 2000u);
  EXPECT_EQ(heard.back().value, 12);
  DATE last_run = 0;
  EXPECT_EQ(m_cleaner->get_LastRun(&last_run), S_OK);
  EXPECT_GT(last_run, 40000.0);
  BSTR none = nullptr;
  EXPECT_EQ(m_cleaner->GetResults(&none), E_INVALIDARG);

  auto advice = Advice();
  ASSERT_EQ(advice.size(), 2u);
  EXPECT_EQ(advice[0].drive, u"c:\\");
  ASSERT_EQ(advice[0].files.size(), 2u);
  EXPECT_EQ(advice[0].files.front().size + advice[0].files.back().size, 3000u);
  EXPECT_EQ(advice[0].recycleBinFound, 1);
  EXPECT_EQ(advice[0].recycleBinRoot, u"c:\\");
  EXPECT_EQ(advice[0].recycleBinBytes, 5000u) << "the index file and desktop.ini are not counted";
  EXPECT_EQ(advice[0].recycleBinFiles, 1u);
  EXPECT_EQ(advice[1].drive, u"D:\\");
  ASSERT_EQ(advice[1].files.size(), 4u);
  EXPECT_EQ(advice[1].recycleBinBytes, 0u);

  EXPECT_EQ(Sqlite("SELECT COUNT(*) FROM Volumes WHERE ComputerId='localhost' AND VolumeName IN ('c:\\','D:\\') "
                   "AND LastDefragged=0 AND NextRun=0"),
            "2");
  EXPECT_EQ(Sqlite("SELECT RecycleBin, TempFiles FROM StatsFreeSpaceAnalyze ORDER BY TempFiles"),
            "0.0|1000.0\n5000.0|3000.0");
  ASSERT_EQ(ReportsWithId(0x400000CA).size(), 1u);
  const std::u16string analyze_report = ReportsWithId(0x400000CA)[0].strings.at(0);
  EXPECT_EQ(analyze_report.rfind(
                u"Free space analyze completed. Total 2 drives analyzed\r\nStatistics for Drive c:\\ \r\n", 0),
            0u)
      << win::ToUtf8(analyze_report);
  EXPECT_NE(analyze_report.find(u"Recycle Bin     4.9 KB\r\nTemparary Files 2.9 KB\r\n"), std::u16string::npos);

  // The user keeps C:'s temporary files and D:'s recycle bin: the first
  // drive with its bin and no files, the second with four files.
  advice[0].files.clear();
  advice[1].recycleBinFound = 0;
  const long long du_before = DuBytes(u"D:\\CleanB");
  ASSERT_EQ(FixWith(advice), S_OK);
  heard = ListenToPass(m_slot);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Steps(heard),
            (std::vector<std::string>{"0 Emptying Recycle Bin", "50 Deleting Temp Files", "62 Deleting Temp Files",
                                      "75 Deleting Temp Files", "87 Deleting Temp Files", "100 Done "}));
  EXPECT_EQ(heard.back().value, 12);
  EXPECT_EQ(m_cleaner->GetAdvice(&none), E_INVALIDARG) << "the cleaning pass releases the advice";

  const auto results = Results();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0].recycleBinHandled, 1);
  EXPECT_EQ(results[0].recycleBinEmptied, 1);
  EXPECT_EQ(results[0].recycleBinResult, S_OK);
  EXPECT_EQ(results[0].recycleBinBytesRemoved, 5000u);
  EXPECT_EQ(results[0].recycleBinFilesRemoved, 1u);
  EXPECT_TRUE(results[0].deletedFiles.empty());
  EXPECT_GT(results[0].freeSpaceBefore, 0.0);
  EXPECT_EQ(results[1].recycleBinHandled, 0);
  EXPECT_EQ(results[1].recycleBinResult, E_FAIL);
  ASSERT_EQ(results[1].deletedFiles.size(), 4u);
  long long freed = 0;
  for (const auto& file : results[1].deletedFiles) {
    EXPECT_EQ(file.error, 0u) << win::ToUtf8(file.path);
    EXPECT_FALSE(Exists(file.path));
    freed += static_cast<long long>(file.size);
  }
  EXPECT_EQ(freed, du_before - DuBytes(u"D:\\CleanB")) << "files freed beside du of the same folder";
  EXPECT_EQ(freed, 1000);
  EXPECT_TRUE(Exists(u"C:\\CleanA\\one.tmp")) << "taken out of the advice";
  EXPECT_FALSE(Exists(bin + u"$RAB12CD.txt"));
  EXPECT_TRUE(Exists(bin + u"desktop.ini"));
  EXPECT_TRUE(Exists(u"D:\\CleanB\\Deep")) << "Fix deletes files only";

  EXPECT_EQ(Sqlite("SELECT COUNT(*) FROM Volumes"), "2") << "the second pass finds the drives' rows";
  EXPECT_EQ(Sqlite("SELECT RecycleBinBefore, TempFilesBefore, RecycleBinAfter, TempFilesAfter FROM "
                   "StatsFreeSpaceClean ORDER BY TempFilesBefore"),
            "5000.0|0.0|0.0|0.0\n0.0|1000.0|0.0|0.0");
  ASSERT_EQ(ReportsWithId(0x400000CB).size(), 1u);
  EXPECT_EQ(ReportsWithId(0x400000CB)[0].strings.at(0).rfind(
                u"Reclaim free space pass completed. Total 2 drives processed\r\n", 0),
            0u);

  BSTR statistics = nullptr;
  ASSERT_EQ(m_cleaner->GetStatistics(&statistics), S_OK);
  const auto blob = Bytes(statistics);
  SysFreeString(statistics);
  ASSERT_EQ(blob.size(), 4u + 16u * 2u);
  DWORD count = 0;
  std::memcpy(&count, blob.data(), 4);
  EXPECT_EQ(count, 2u);
  double reclaimed[2];
  std::memcpy(&reclaimed[0], blob.data() + 12, 8);
  std::memcpy(&reclaimed[1], blob.data() + 28, 8);
  const std::string expected = Sqlite(
      "SELECT (FreeSpaceBefore-FreeSpaceAfter)+RecycleBinBefore+TempFilesBefore FROM StatsFreeSpaceClean "
      "ORDER BY rowid");
  char own[128];
  std::snprintf(own, sizeof own, "%.1f\n%.1f", reclaimed[0], reclaimed[1]);
  EXPECT_EQ(std::string(own), expected);
}

TEST_F(TempRecycleCleanTest, FixRefusesAdviceOutsideTheTempFoldersAndMalformedAdvice) {
  MakeFile(u"C:\\Keep\\precious.doc", 10);
  MakeFile(u"C:\\Scope\\inside.tmp", 10);
  MakeJunction(u"C:\\Scope\\Link", u"C:\\Keep");
  SetTempDirectories(u"C:\\Scope");

  auto advice_of = [](const std::u16string& drive, const std::u16string& path) {
    TempDriveAdvice record;
    record.drive = drive;
    record.files.push_back({path, 10});
    return std::vector<TempDriveAdvice>{record};
  };
  for (const char16_t* outside :
       {u"C:\\Keep\\precious.doc", u"C:\\Scope\\..\\Keep\\precious.doc", u"C:\\Scope\\Link\\precious.doc",
        u"C:\\Scope/../Keep/precious.doc", u"C:\\Scopeless\\x.tmp", u"C:\\Scope"}) {
    EXPECT_EQ(FixWith(advice_of(u"C:\\", outside)), E_ACCESSDENIED) << win::ToUtf8(outside);
  }
  // A file of C:'s temporary folders listed under another drive.
  EXPECT_EQ(FixWith(advice_of(u"D:\\", u"C:\\Scope\\inside.tmp")), E_ACCESSDENIED);
  // A recycle bin anywhere but at a local drive root.
  TempDriveAdvice bin;
  bin.drive = u"C:\\Keep\\";
  bin.recycleBinFound = 1;
  EXPECT_EQ(FixWith({bin}), E_ACCESSDENIED);

  const auto good = WriteTempDriveAdvice({advice_of(u"C:\\", u"C:\\Scope\\inside.tmp").front()});
  EXPECT_EQ(m_cleaner->Fix(nullptr, 2), E_INVALIDARG);
  for (std::size_t cut : {std::size_t{0}, std::size_t{3}, good.size() - 1}) {
    BSTR bytes = BstrOfBytes(std::vector<BYTE>(good.begin(), good.begin() + static_cast<long>(cut)));
    EXPECT_EQ(m_cleaner->Fix(bytes, 2), E_INVALIDARG) << cut;
    SysFreeString(bytes);
  }
  auto huge = good;
  huge[0] = 0xFF;  // a drive count the bytes cannot hold
  BSTR bytes = BstrOfBytes(huge);
  EXPECT_EQ(m_cleaner->Fix(bytes, 2), E_INVALIDARG);
  SysFreeString(bytes);
  LONG busy = -1;
  EXPECT_EQ(m_cleaner->get_BusyStatus(&busy), S_OK);
  EXPECT_EQ(busy, 0) << "nothing started";
  EXPECT_TRUE(Exists(u"C:\\Keep\\precious.doc"));

  // Inside the folders, only what the last analysis offered: nothing
  // before one, no file planted after it, no bin it did not analyse.
  EXPECT_EQ(FixWith(advice_of(u"c:\\", u"C:\\Scope\\inside.tmp")), E_ACCESSDENIED);
  ASSERT_EQ(Analyze(u"C:\\").size(), 1u);
  MakeFile(u"C:\\Scope\\later.tmp", 10);
  EXPECT_EQ(FixWith(advice_of(u"c:\\", u"C:\\Scope\\later.tmp")), E_ACCESSDENIED);
  auto with_bin = advice_of(u"c:\\", u"C:\\Scope\\inside.tmp");
  with_bin[0].recycleBinFound = 1;
  EXPECT_EQ(FixWith(with_bin), E_ACCESSDENIED);

  // The one file inside is cleaned; the clean uses the advice up.
  ASSERT_EQ(FixWith(advice_of(u"c:\\", u"C:\\Scope\\inside.tmp")), S_OK);
  ListenToPass(m_slot);
  ASSERT_TRUE(WaitIdle());
  EXPECT_FALSE(Exists(u"C:\\Scope\\inside.tmp"));
  EXPECT_TRUE(Exists(u"C:\\Scope\\later.tmp"));
  EXPECT_TRUE(Exists(u"C:\\Keep\\precious.doc"));
  EXPECT_EQ(FixWith(advice_of(u"c:\\", u"C:\\Scope\\inside.tmp")), E_ACCESSDENIED);
}

TEST_F(TempRecycleCleanTest, TempDirectoriesRefuseRootsAndSystemFolders) {
  for (const char16_t* refused :
       {u"C:\\", u"C:\\Windows", u"C:\\Users", u"C:\\Program Files", u"C:\\Windows\\System32", u"relative\\Temp",
        u"C:\\Temp\\..", u"Q:\\Temp", u"C:\\Ok|C:\\Windows\\..\\Windows"}) {
    EXPECT_EQ(m_cleaner->put_TempDirectories(CComBSTR(refused)), E_INVALIDARG) << win::ToUtf8(refused);
  }
  SetTempDirectories(u"C:\\Windows\\Temp|D:\\Spool\\Temp");
  BSTR joined = nullptr;
  ASSERT_EQ(m_cleaner->get_TempDirectories(&joined), S_OK);
  EXPECT_EQ(std::u16string(joined, SysStringLen(joined)), u"C:\\Windows\\Temp|D:\\Spool\\Temp");
  SysFreeString(joined);

  // An empty list is stored as an empty value and read back empty; without
  // the value the default folders come back.
  SetTempDirectories(u"");
  ASSERT_EQ(m_cleaner->get_TempDirectories(&joined), S_OK);
  EXPECT_EQ(SysStringLen(joined), 0u);
  SysFreeString(joined);
  win::UniqueKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_WRITE), 0);
  ASSERT_EQ(RegDeleteValueW(key.Get(), u"TempDirs"), 0);
  ASSERT_EQ(m_cleaner->get_TempDirectories(&joined), S_OK);
  EXPECT_GT(SysStringLen(joined), 0u);
  SysFreeString(joined);
  ASSERT_EQ(RegSetValueExW(key.Get(), u"TempDirs", 0, REG_DWORD, reinterpret_cast<const BYTE*>("\1\0\0\0"), 4), 0);
  EXPECT_EQ(m_cleaner->get_TempDirectories(&joined), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  EXPECT_EQ(m_cleaner->Analyze(2), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));
  SetTempDirectories(u"C:\\Windows\\Temp");
}

TEST_F(TempRecycleCleanTest, AnalyzeWithNothingToDoAndAnalyzeAndFixKeepsTheFolders) {
  ASSERT_EQ(m_cleaner->put_options(0), S_OK);
  ASSERT_EQ(m_cleaner->put_Drives(CComBSTR(u"C:\\")), S_OK);
  ASSERT_EQ(m_cleaner->Analyze(2), S_OK);
  auto heard = ListenToPass(m_slot);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Steps(heard), std::vector<std::string>{"100 Done "});
  EXPECT_TRUE(Advice().empty());

  ASSERT_EQ(m_cleaner->put_Drives(CComBSTR(u"C:\\Windows\\")), S_OK);
  EXPECT_EQ(m_cleaner->Analyze(2), E_INVALIDARG) << "a drive that is no local drive root";
  EXPECT_EQ(m_cleaner->AnalyzeAndFix(2), E_INVALIDARG);

  MakeFile(u"C:\\Purge\\Temp\\x.tmp", 10);
  MakeFile(u"C:\\Purge\\Temp\\Nested\\y.tmp", 20);
  MakeFile(u"C:\\Elsewhere\\z.doc", 30);
  MakeJunction(u"C:\\Purge\\Temp\\Away", u"C:\\Elsewhere");
  SetTempDirectories(u"C:\\Purge\\Temp");
  ASSERT_EQ(m_cleaner->put_Drives(CComBSTR(u"C:\\")), S_OK);
  ASSERT_EQ(m_cleaner->put_options(2), S_OK);
  ASSERT_EQ(m_cleaner->AnalyzeAndFix(2), S_OK);
  heard = ListenToPass(m_slot);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(Steps(heard), (std::vector<std::string>{"0 Deleting Temp Files", "100 Done "}));
  const auto results = Results();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].deletedFiles.size(), 2u);
  EXPECT_EQ(results[0].recycleBinResult, E_FAIL);
  EXPECT_TRUE(Exists(u"C:\\Purge\\Temp")) << "the temporary folder itself stays";
  EXPECT_FALSE(Exists(u"C:\\Purge\\Temp\\Nested"));
  EXPECT_FALSE(Exists(u"C:\\Purge\\Temp\\x.tmp"));
  EXPECT_TRUE(Exists(u"C:\\Elsewhere\\z.doc")) << "a link is removed, never followed";
  EXPECT_EQ(m_cleaner->Stop(0), S_OK);
}

void WriteBytes(const std::filesystem::path& file, const std::vector<BYTE>& bytes) {
  std::FILE* out = std::fopen(file.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
  ::chmod(file.c_str(), 0644);
}

// Hands every client the one object, as the agent hands out the cleaner it
// made.
class CSharedObjectFactory final : public IClassFactory {
 public:
  explicit CSharedObjectFactory(IUnknown* object) : m_object(object) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (!IsEqualGUID(iid, IID_IUnknown) && !IsEqualGUID(iid, IID_IClassFactory)) {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_references; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --m_references;
    if (left == 0) delete this;
    return left;
  }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid, void** out) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    return m_object->QueryInterface(iid, out);
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

 private:
  CComPtr<IUnknown> m_object;
  std::atomic<ULONG> m_references{1};
};

std::vector<BYTE> AdviceNaming(const std::u16string& path) {
  TempDriveAdvice record;
  record.drive = u"C:\\";
  record.files.push_back({path, 10});
  return WriteTempDriveAdvice({record});
}

// The cleaner hosted here as a local server; a client process under the
// account "nobody" is refused a Fix naming a file outside the temporary
// folders and a change of them, and its Fix of a file inside deletes with
// its own rights only; the administrator's client then cleans that file.
TEST_F(TempRecycleCleanTest, AnotherProcessAsAnOrdinaryAccount) {
  if (!UnprivilegedAccount()) GTEST_SKIP() << "no unprivileged account to play another user";
  HMODULE server = LoadLibraryW(win::FromUtf8(BuildFile("Nq2State.dll").string()).c_str());
  ASSERT_NE(server, nullptr);
  auto get_class_object = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(server, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  ASSERT_EQ(get_class_object(CLSID_TempRecycleClean, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  ClassRegistrations classes;
  classes.Register(CLSID_TempRecycleClean, factory);
  ::chmod(SpaceTestPrefix().path().c_str(), 0755);

  MakeFile(u"C:\\Shared\\Temp\\owned-by-root.tmp", 10);
  MakeFile(u"C:\\Private\\secret.doc", 10);
  SetTempDirectories(u"C:\\Shared\\Temp");
  const auto outside = SpaceTestPrefix().path() / "outside.advice";
  const auto inside = SpaceTestPrefix().path() / "inside.advice";
  WriteBytes(outside, AdviceNaming(u"C:\\Private\\secret.doc"));
  WriteBytes(inside, AdviceNaming(u"C:\\Shared\\Temp\\owned-by-root.tmp"));

  // Every client reaches this one object, whose advice the administrator's
  // analysis makes.
  classes.RevokeAll();
  classes.Register(CLSID_TempRecycleClean, new CSharedObjectFactory(m_cleaner));
  ASSERT_EQ(Analyze(u"C:\\").size(), 1u);
  auto client = [](const std::vector<std::string>& args) { return WaitHelper(SpawnHelper("TempCleanClient", args)); };
  EXPECT_EQ(client({"--as-nobody", "fix", outside.string(), "0x80070005"}), 0);
  EXPECT_EQ(client({"--as-nobody", "temp-dirs", "C:\\Private", "0x80070005"}), 0);
  EXPECT_EQ(client({"--as-nobody", "fix", inside.string(), "0", "5"}), 0) << "deleted with nobody's rights: denied";
  // The object's subscribers hear nobody's clean too: its records go
  // before the administrator's next analysis is listened to.
  ListenToPass(m_slot);
  EXPECT_TRUE(Exists(u"C:\\Private\\secret.doc"));
  EXPECT_TRUE(Exists(u"C:\\Shared\\Temp\\owned-by-root.tmp"));
  BSTR joined = nullptr;
  ASSERT_EQ(m_cleaner->get_TempDirectories(&joined), S_OK);
  EXPECT_EQ(std::u16string(joined, SysStringLen(joined)), u"C:\\Shared\\Temp");
  SysFreeString(joined);

  ASSERT_EQ(Analyze(u"C:\\").size(), 1u) << "nobody's clean used the advice up";
  EXPECT_EQ(client({"fix", inside.string(), "0", "0"}), 0);
  EXPECT_FALSE(Exists(u"C:\\Shared\\Temp\\owned-by-root.tmp"));
  // That clean's records, end included, are heard here: left in the slot,
  // its end would pass for the end of the next analysis.
  ListenToPass(m_slot);

  // The administrator's run and its results are the administrator's: the
  // ordinary account neither stops it, nor reads its results, nor changes
  // the shared object's drives or options.
  for (int i = 0; i < 5000; ++i) MakeFile(u"C:\\Shared\\Temp\\many-" + win::FromUtf8(std::to_string(i)) + u".tmp", 1);
  const auto many = Analyze(u"C:\\");
  ASSERT_EQ(many.size(), 1u);
  ASSERT_EQ(many[0].files.size(), 5000u);
  ASSERT_EQ(FixWith(many), S_OK);
  // Heard to its end first: a pass not yet begun reads as idle too.
  ListenToPass(m_slot);
  ASSERT_TRUE(WaitIdle());
  EXPECT_EQ(client({"--as-nobody", "others", "0x80070005"}), 0);
  ASSERT_EQ(Results().size(), 1u);
  EXPECT_EQ(Results()[0].deletedFiles.size(), 5000u);
  BSTR drives = nullptr;
  ASSERT_EQ(m_cleaner->get_Drives(&drives), S_OK);
  EXPECT_EQ(std::u16string(drives, SysStringLen(drives)), u"C:\\") << "the drives were changed";
  SysFreeString(drives);
  classes.RevokeAll();
}

TEST_F(TempRecycleCleanTest, FailedDeletionsAreLoggedWhenDebuggingAndNotCountedAsFreed) {
  MakeFile(u"C:\\Debug\\Temp\\real.tmp", 1000);
  SetTempDirectories(u"C:\\Debug\\Temp");
  TempDriveAdvice record;
  record.drive = u"C:\\";
  record.files = {{u"C:\\Debug\\Temp\\gone-1.tmp", 1000},
                  {u"C:\\Debug\\Temp\\real.tmp", 1000},
                  {u"C:\\Debug\\Temp\\gone-2.tmp", 1000},
                  {u"C:\\Debug\\Temp\\busy.tmp", 700}};
  const std::size_t warnings_before = ReportsWithId(0x400000C8).size();
  win::UniqueKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_WRITE), 0);
  for (DWORD debug : {0u, 1u}) {
    Sqlite("DELETE FROM StatsFreeSpaceClean");
    ASSERT_EQ(RegSetValueExW(key.Get(), u"EnableDebug", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&debug), 4), 0);
    // Two of the files the analysis found are gone before the clean.
    for (const auto& file : record.files) MakeFile(file.path, 1000);
    ASSERT_EQ(Analyze(u"C:\\").size(), 1u);
    std::filesystem::remove(HostPath(u"C:\\Debug\\Temp\\gone-1.tmp"));
    std::filesystem::remove(HostPath(u"C:\\Debug\\Temp\\gone-2.tmp"));
    {
      // A program holds the last one open without letting it be deleted.
      win::UniqueHandle busy(
          CreateFileW(u"C:\\Debug\\Temp\\busy.tmp", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(busy.Valid());
      ASSERT_EQ(FixWith({record}), S_OK);
      ListenToPass(m_slot);
      ASSERT_TRUE(WaitIdle());
    }
    const auto results = Results();
    ASSERT_EQ(results.size(), 1u);
    ASSERT_EQ(results[0].deletedFiles.size(), 4u);
    EXPECT_EQ(results[0].deletedFiles.front().error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(std::next(results[0].deletedFiles.begin())->error, 0u);
    EXPECT_NE(results[0].deletedFiles.back().error, 0u);
    EXPECT_TRUE(Exists(u"C:\\Debug\\Temp\\busy.tmp"));
    // Before counts every file found, deleted or not; what is still there
    // is still counted after the clean; what was never there is counted
    // nowhere. Before less after is what was freed.
    EXPECT_EQ(Sqlite("SELECT TempFilesBefore, TempFilesAfter FROM StatsFreeSpaceClean"), "2000.0|1000.0");
    std::filesystem::remove(HostPath(u"C:\\Debug\\Temp\\busy.tmp"));
    Sqlite("DELETE FROM StatsFreeSpaceAnalyze");
  }
  const auto warnings = ReportsWithId(0x400000C8);
  ASSERT_EQ(warnings.size(), warnings_before + 1) << "only while EnableDebug is set";
  EXPECT_EQ(warnings.back().strings.at(0),
            u"Clean Temp files not entirely successful, following files could not be deleted \n "
            u"file not deleted( C:\\Debug\\Temp\\gone-1.tmp) \n reason (2)\r\n"
            u"file not deleted( C:\\Debug\\Temp\\gone-2.tmp) \n reason (2)\r\n"
            u"file not deleted( C:\\Debug\\Temp\\busy.tmp) \n reason (32)");
  RegDeleteValueW(key.Get(), u"EnableDebug");
}

TEST_F(TempRecycleCleanTest, StatisticsHistoryFromTheCleaningRows) {
  Sqlite("DELETE FROM StatsFreeSpaceClean");
  BSTR statistics = nullptr;
  ASSERT_EQ(m_cleaner->GetStatistics(&statistics), S_OK);
  EXPECT_EQ(Bytes(statistics), std::vector<BYTE>(4, 0));
  SysFreeString(statistics);
  EXPECT_EQ(m_cleaner->GetStatistics(nullptr), E_INVALIDARG);

  Sqlite("INSERT INTO StatsFreeSpaceClean VALUES('r1','localhost','v',45000.5,1e9,100,150,50,300,0,0)");
  ASSERT_EQ(m_cleaner->GetStatistics(&statistics), S_OK);
  const auto blob = Bytes(statistics);
  SysFreeString(statistics);
  ASSERT_EQ(blob.size(), 20u);
  double point[2];
  std::memcpy(point, blob.data() + 4, 16);
  EXPECT_EQ(point[0], 45000.5);
  EXPECT_EQ(point[1], 0.0) << "free space 100 before, 300 after, 150 of bins and 50 of files";
}

// A stopped Fix stores the results of what it did, every drive of the
// advice with them, before it tells the stop; a stronger start is refused
// nothing, a weaker one is busy.
TEST_F(TempRecycleCleanTest, AStoppedFixStoresWhatItDidThenSaysSo) {
  MakeFolders(u"C:\\Many\\Temp");
  SetTempDirectories(u"C:\\Many\\Temp");
  for (int i = 0; i < 5000; ++i) MakeFile(u"C:\\Many\\Temp\\many-" + win::FromUtf8(std::to_string(i)) + u".tmp", 1);
  auto advice = Analyze(u"C:\\|D:\\", 3);
  ASSERT_EQ(advice.size(), 2u);
  ASSERT_EQ(advice[0].files.size(), 5000u);
  ASSERT_EQ(advice[1].recycleBinFound, 1);
  advice[0].recycleBinFound = 0;
  advice[1].files.clear();
  Sqlite("DELETE FROM StatsFreeSpaceClean");
  ASSERT_EQ(FixWith(advice), S_OK);
  EXPECT_EQ(m_cleaner->AnalyzeAndFix(2), HRESULT_FROM_WIN32(ERROR_BUSY));
  EXPECT_EQ(m_cleaner->Stop(1), HRESULT_FROM_WIN32(ERROR_BUSY));
  ASSERT_EQ(m_cleaner->Stop(2), S_OK);
  const auto heard = ListenToPass(m_slot);
  ASSERT_TRUE(WaitIdle());
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().type, 2000u);
  EXPECT_EQ(heard.back().value, 11);
  EXPECT_TRUE(Steps(heard).empty() || Steps(heard).back() != "100 Done ");
  const auto results = Results();
  ASSERT_EQ(results.size(), 2u) << "every drive of the advice";
  EXPECT_LT(results[0].deletedFiles.size(), 5000u);
  EXPECT_EQ(results[1].recycleBinHandled, 0) << "the bin is left alone after the stop";
  EXPECT_EQ(results[1].recycleBinResult, E_FAIL);
  // The statistics count what the stopped clean left, every file it never
  // reached included: no rating read from them calls the drives clean.
  size_t deleted = 0;
  for (const auto& file : results[0].deletedFiles) deleted += file.error == 0 ? 1 : 0;
  size_t left = 0;
  for (int i = 0; i < 5000; ++i)
    left += Exists(u"C:\\Many\\Temp\\many-" + win::FromUtf8(std::to_string(i)) + u".tmp") ? 1 : 0;
  EXPECT_EQ(left, 5000u - deleted);
  EXPECT_EQ(Sqlite("SELECT SUM(TempFilesAfter) FROM StatsFreeSpaceClean"), std::to_string(left) + ".0");
}

// Sizes in reports: each power of 1024 starts just above it.
// The person at the screen is one of the machine's administrators, not
// root, and runs the cleaner in its own process (the agent's object is
// tests/system's).
// The defaults are its own profile's temporary folders and the machine's,
// never another account's (the system profile's); its files and its
// recycle bin are cleaned; what it may not delete is reported with the
// reason and counted as still there, so the rating read from the
// statistics does not call the drive clean.
TEST_F(TempRecycleCleanTest, TheConsoleAdministratorCleansItsOwnFilesAndIsToldWhatStays) {
  const std::optional<OtherAccount> nobody = UnprivilegedAccount();
  if (!nobody) GTEST_SKIP() << "no unprivileged account to play the person at the screen";
  ::chmod(SpaceTestPrefix().path().c_str(), 0755);
  // An administrator with a profile, logged on at the console.
  const std::string tool = BuildFile("cvxprefix").string();
  ASSERT_EQ(RunProgram(tool, {"user-add", "--administrator", "nobody"}), 0);
  ASSERT_EQ(RunProgram(tool, {"console-logon", "nobody"}), 0);
  const std::u16string sid = win::IdentityOfUid(nobody->uid).sid;
  auto owned_by_nobody = [&](const std::u16string& path) {
    ASSERT_EQ(::chown(HostPath(path).c_str(), nobody->uid, nobody->gid), 0) << win::ToUtf8(path);
  };
  const std::u16string profile = u"C:\\Users\\nobody";
  const std::u16string temp = profile + u"\\AppData\\Local\\Temp";
  MakeFile(temp + u"\\mine.tmp", 700);
  MakeFile(temp + u"\\Kept\\not-mine.tmp", 300);
  MakeFile(u"C:\\Windows\\Temp\\system.tmp", 50);
  MakeFile(u"C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local\\Temp\\service.tmp", 10);
  const std::u16string bin = u"C:\\$Recycle.Bin\\" + sid;
  MakeFile(bin + u"\\$RCD34EF.txt", 4000);
  MakeFile(bin + u"\\$ICD34EF.txt", 544);
  for (const std::u16string& path : {profile, profile + u"\\AppData", profile + u"\\AppData\\Local", temp,
                                     temp + u"\\mine.tmp", bin, bin + u"\\$RCD34EF.txt", bin + u"\\$ICD34EF.txt"})
    owned_by_nobody(path);
  // The statistics go to the local database only where the account may
  // write it: here it may.
  Sqlite("DELETE FROM StatsFreeSpaceClean");
  ::chmod(HostPath(nq2utils::GetProductDataFolder()).c_str(), 0777);
  ::chmod(HostPath(nq2utils::GetLocalDbPath()).c_str(), 0666);
  // No list of the user's own: the defaults stand.
  win::UniqueKey key;
  ASSERT_EQ(key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_WRITE), 0);
  RegDeleteValueW(key.Get(), u"TempDirs");

  // The account reaches the library the class names where any account
  // may enter: beside the probe, with the database library it loads.
  StagedProgram probe(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ConsoleTempCleanProbe");
  for (const char* library : {"Nq2State.dll", "Nq2Db.dll"}) {
    const auto staged = probe.path().parent_path() / library;
    std::filesystem::copy_file(BuildFile(library), staged, std::filesystem::copy_options::overwrite_existing);
    ::chmod(staged.c_str(), 0755);
  }
  WCHAR clsid[64] = {};
  ASSERT_GT(StringFromGUID2(CLSID_TempRecycleClean, clsid, 64), 0);
  const std::u16string server = u"SOFTWARE\\Classes\\CLSID\\" + std::u16string(clsid) + u"\\InprocServer32";
  std::u16string registered;
  ASSERT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, server, u"", &registered), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, server, u"",
                                     win::FromUtf8((probe.path().parent_path() / "Nq2State.dll").string())),
            0);
  const std::string out = StagedOutputAs(*nobody, probe, {"--in-process", "C:\\"});
  win::registry::SetString(HKEY_LOCAL_MACHINE, server, u"", registered);
  std::ofstream(win::AdministratorsFile(), std::ios::trunc).close();

  auto line = [&](const std::string& text) { return out.find(text + "\n") != std::string::npos; };
  EXPECT_TRUE(line("folder " + win::ToUtf8(temp))) << out;
  EXPECT_TRUE(line("folder C:\\Windows\\Temp")) << out;
  // (Listed in short form: the system profile's folders lie below "config".)
  EXPECT_EQ(out.find("\\config\\"), std::string::npos) << out;
  EXPECT_EQ(out.find("service.tmp"), std::string::npos) << out;
  EXPECT_TRUE(line("file 0 " + win::ToUtf8(temp) + "\\mine.tmp")) << out;
  EXPECT_TRUE(line("file 5 " + win::ToUtf8(temp) + "\\Kept\\not-mine.tmp")) << out;
  EXPECT_TRUE(line("file 5 C:\\Windows\\Temp\\system.tmp")) << out;
  EXPECT_NE(out.find("bin 0x00000000 "), std::string::npos) << out;
  EXPECT_FALSE(Exists(temp + u"\\mine.tmp"));
  EXPECT_FALSE(Exists(bin + u"\\$RCD34EF.txt"));
  EXPECT_TRUE(Exists(temp + u"\\Kept\\not-mine.tmp"));
  EXPECT_TRUE(Exists(u"C:\\Windows\\system32\\config\\systemprofile\\AppData\\Local\\Temp\\service.tmp"));
  // The bytes left stay in the statistics that rate the free space, and
  // before (all found) less after (left) is the 700 reclaimed.
  EXPECT_EQ(Sqlite("SELECT TempFilesBefore, TempFilesAfter FROM StatsFreeSpaceClean"), "1050.0|350.0");
}

TEST(FreeSpaceReportTest, ByteSizesAndReportLines) {
  EXPECT_EQ(FormatByteSize(1048576), u"1024.0 KB");
  EXPECT_EQ(FormatByteSize(1048577), u"1.0 MB");
  EXPECT_EQ(FormatByteSize(0), u"0.0 KB");
  EXPECT_EQ(FormatByteSize(3LL << 30), u"3.0 GB");
  EXPECT_EQ(FormatByteSize((1LL << 40) + (1LL << 39)), u"1.5 TB");

  const CTranslatable texts("Nq2State");
  FreeSpaceCleanStats row;
  row.drive = u"c:\\";
  row.total_size = 1099511627776.0 * 2;
  row.free_before = 1048576;
  row.free_after = 1048577;
  row.recycle_before = 2048;
  row.temp_before = 512;
  EXPECT_EQ(BuildCleanReport({row}, texts),
            u"Reclaim free space pass completed. Total 1 drives processed\r\n"
            u"Statistics for Drive c:\\ \r\n"
            u"Total Size             2.0 TB\r\n"
            u"Free Space Before      1024.0 KB\r\n"
            u"Free Space After       1.0 MB\r\n"
            u"Recycle Bin Before     2.0 KB\r\n"
            u"Recycle Bin After      0.0 KB\r\n"
            u"Temparary Files Before 0.5 KB\r\n"
            u"Temparary Files After  0.0 KB\r\n"
            u"\r\n");
  EXPECT_EQ(BuildAnalyzeReport({}, texts), u"Free space analyze completed. Total 0 drives analyzed\r\n");
}

const ToolServerDescription kUnitServer = {
    u"Nq2StateUnit", &GUID_NULL, &GUID_NULL, u"Nq2StateUnitLib", u"Nq2State", "Nq2State", nullptr, 0,
};

}  // namespace

const ToolServerDescription& ToolServer() { return kUnitServer; }
