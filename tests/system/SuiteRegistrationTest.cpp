// The suite's own registrations on a machine set up as the main job sets up
// its demo machine (scripts/demo-machine: the build's programs as drive T:,
// the engine and the agent as services, the tool servers registered as
// regsvr32 registers them): no registry value names a host path, an
// analysis with the default options finds nothing in them, a clean leaves
// them as they were (read back through .reg exports), and afterwards every
// class of the tool servers still activates and the log still writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Nq2Cleaner.h"
#include "Nq2Utils.h"
#include "common/notify/NotificationSlot.h"
#include "common/records/RegCleanerAdvice.h"
#include "tests/support/include/RegExport.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using win::atl::CComBSTR;
using win::atl::CComPtr;

const std::u16string kClasses = u"SOFTWARE\\Classes";
// The cleaner's default options: every category, the backup made first.
constexpr LONG kDefaultCleanOptions = 0x80001FF;
// LogDestinationDatabase of the log object.
constexpr LONG kLogToDatabase = 1;

std::optional<TestPrefix> g_prefix;
std::string g_bin;  // the build's programs, the machine's drive T:

class CDemoMachineEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix.emplace("suite-registration");
    ::chmod(g_prefix->path().c_str(), 0755);
    const char* bin = std::getenv("CALVORIX_BIN_DIR");
    const char* source = std::getenv("CALVORIX_SOURCE_DIR");
    ASSERT_TRUE(bin && source);
    g_bin = bin;
    ::setenv("CVXPREFIX", (fs::path(bin) / "cvxprefix").c_str(), 1);
    const std::string command = std::string(source) + "/scripts/demo-machine '" + g_bin + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    CoUninitialize();
    g_prefix.reset();
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CDemoMachineEnvironment());

std::u16string Upper(std::u16string text) {
  CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// Whether a registry string names a host file: it holds the host path of
// the build's programs or of the machine itself, or (after an opening
// quote) starts at the host's root with a folder the host has.
bool NamesAHostPath(const std::u16string& text) {
  const std::string narrow = win::ToUtf8(text);
  for (const std::string& host : {g_bin, g_prefix->path().string()})
    if (narrow.find(host) != std::string::npos) return true;
  std::string path = narrow.substr(
      narrow.find_first_not_of("\" ") == std::string::npos ? narrow.size() : narrow.find_first_not_of("\" "));
  if (path.size() < 2 || path[0] != '/') return false;
  const std::string first = "/" + path.substr(1, path.find_first_of("/\" ", 1) - 1);
  std::error_code ec;
  return first.size() > 1 && fs::is_directory(first, ec);
}

// Every string value below `path` that names a host path, as "key\name=value".
void FindHostPaths(HKEY root, const std::u16string& path, std::vector<std::string>* found) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
  std::vector<WCHAR> name(16384);
  std::vector<BYTE> data;
  for (DWORD i = 0;; ++i) {
    DWORD name_size = static_cast<DWORD>(name.size()), type = 0, size = 0;
    LSTATUS status = RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, nullptr, &size);
    if (status != ERROR_SUCCESS) break;
    if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_MULTI_SZ) continue;
    data.assign(size + 2, 0);
    name_size = static_cast<DWORD>(name.size());
    if (RegEnumValueW(key, i, name.data(), &name_size, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) continue;
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data.data(), units.size() * 2);
    for (std::size_t start = 0; start < units.size();) {
      const std::size_t end = std::min(units.find(u'\0', start), units.size());
      const std::u16string one = units.substr(start, end - start);
      if (NamesAHostPath(one))
        found->push_back(win::ToUtf8(path + u"\\" + std::u16string(name.data(), name_size) + u"=" + one));
      start = end + 1;
    }
  }
  std::vector<std::u16string> subkeys;
  for (DWORD i = 0;; ++i) {
    DWORD name_size = static_cast<DWORD>(name.size());
    if (RegEnumKeyExW(key, i, name.data(), &name_size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name.data(), name_size);
  }
  RegCloseKey(key);
  for (const std::u16string& subkey : subkeys)
    FindHostPaths(root, path.empty() ? subkey : path + u"\\" + subkey, found);
}

std::vector<std::u16string> SubkeyNames(HKEY root, const std::u16string& path) {
  std::vector<std::u16string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return names;
  WCHAR name[256];
  for (DWORD i = 0;; ++i) {
    DWORD size = 256;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  RegCloseKey(key);
  return names;
}

// The suite's classes: those whose server is one of the build's programs
// (on drive T:), with what their registration names beside the CLSID key.
struct SuiteClass {
  std::u16string clsid;
  bool in_process = false;
};

std::u16string Value(const std::u16string& path, const std::u16string& name) {
  std::u16string value;
  win::registry::GetString(HKEY_LOCAL_MACHINE, path, name, &value);
  return value;
}

std::vector<SuiteClass> SuiteClasses() {
  std::vector<SuiteClass> classes;
  for (const std::u16string& clsid : SubkeyNames(HKEY_LOCAL_MACHINE, kClasses + u"\\CLSID")) {
    const std::u16string key = kClasses + u"\\CLSID\\" + clsid;
    const std::u16string inproc = Upper(Value(key + u"\\InprocServer32", u""));
    const std::u16string local = Upper(Value(key + u"\\LocalServer32", u""));
    if (inproc.starts_with(u"T:\\"))
      classes.push_back({clsid, true});
    else if (local.starts_with(u"T:\\") || local.starts_with(u"\"T:\\"))
      classes.push_back({clsid, false});
  }
  return classes;
}

// Every key the suite's classes are registered under: the CLSID, its
// ProgIDs, type library and AppID.
std::set<std::u16string> SuiteKeys(const std::vector<SuiteClass>& classes) {
  std::set<std::u16string> keys;
  for (const SuiteClass& one : classes) {
    const std::u16string key = kClasses + u"\\CLSID\\" + one.clsid;
    keys.insert(key);
    for (const char16_t* progid : {u"ProgID", u"VersionIndependentProgID"})
      if (std::u16string name = Value(key + u"\\" + progid, u""); !name.empty()) keys.insert(kClasses + u"\\" + name);
    if (std::u16string library = Value(key + u"\\TypeLib", u""); !library.empty())
      keys.insert(kClasses + u"\\TypeLib\\" + library);
    if (std::u16string app = Value(key, u"AppID"); !app.empty()) keys.insert(kClasses + u"\\AppID\\" + app);
  }
  // A type library a program names without registering (it has none to
  // give) is no registration of the suite's.
  std::erase_if(keys, [](const std::u16string& key) { return !win::registry::KeyExists(HKEY_LOCAL_MACHINE, key); });
  return keys;
}

std::map<std::u16string, std::string> Exports(const std::set<std::u16string>& keys) {
  std::map<std::u16string, std::string> texts;
  for (const std::u16string& key : keys)
    texts[key] = RegExport(g_prefix->root(), "HKEY_LOCAL_MACHINE\\" + win::ToUtf8(key));
  return texts;
}

TEST(SuiteRegistrationTest, NoRegistryValueNamesAHostPath) {
  std::vector<std::string> found;
  FindHostPaths(HKEY_LOCAL_MACHINE, u"", &found);
  FindHostPaths(HKEY_USERS, u"", &found);
  EXPECT_TRUE(found.empty()) << ::testing::PrintToString(found);
  // The registered programs open by the names registered.
  for (const std::u16string& path :
       {Value(u"SYSTEM\\CurrentControlSet\\Services\\TrevFS", u"ImagePath"),
        Value(kClasses + u"\\CLSID\\" + win::atl::GuidText(CLSID_NQ2Log) + u"\\InprocServer32", u"")}) {
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES) << win::ToUtf8(path);
  }
}

TEST(SuiteRegistrationTest, TheToolServersRegisterTheirProgIdsClassNamesAndApplicationIds) {
  struct Class {
    const char16_t* prog_id;  // versioned; the version-independent one without ".1"
    const char16_t* description;
    const char16_t* server;
  };
  for (const Class& c : {Class{u"Nq2State.Nq2FileShredder.1", u"Nq2FileShredder Class", u"Nq2State"},
                         Class{u"Nq2State.Nq2MD5Browser.1", u"Nq2MD5Browser Class", u"Nq2State"},
                         Class{u"Nq2State.Nq2WebBrowserCleaner.1", u"Nq2WebBrowserCleaner Class", u"Nq2State"},
                         Class{u"Nq2State.TempRecycleClean.1", u"TempRecycleClean Class", u"Nq2State"},
                         Class{u"Nq2Cleaner.Nq2Cleaner.1", u"Nq2Cleaner Class", u"Nq2Cleaner"}}) {
    const std::u16string versioned = c.prog_id;
    const std::u16string independent = versioned.substr(0, versioned.size() - 2);
    SCOPED_TRACE(win::ToUtf8(versioned));
    EXPECT_EQ(Value(kClasses + u"\\" + versioned, u""), c.description);
    EXPECT_EQ(Value(kClasses + u"\\" + independent, u""), c.description);
    EXPECT_EQ(Value(kClasses + u"\\" + independent + u"\\CurVer", u""), versioned);
    const std::u16string clsid = Value(kClasses + u"\\" + versioned + u"\\CLSID", u"");
    EXPECT_EQ(Value(kClasses + u"\\" + independent + u"\\CLSID", u""), clsid);
    const std::u16string key = kClasses + u"\\CLSID\\" + clsid;
    EXPECT_EQ(Value(key, u""), c.description);
    EXPECT_EQ(Value(key + u"\\ProgID", u""), versioned);
    EXPECT_EQ(Value(key + u"\\VersionIndependentProgID", u""), independent);
    EXPECT_TRUE(win::registry::KeyExists(HKEY_LOCAL_MACHINE, key + u"\\Programmable"));
    EXPECT_EQ(Value(key + u"\\InprocServer32", u""), u"T:\\" + std::u16string(c.server) + u".dll");
    EXPECT_EQ(Value(key + u"\\InprocServer32", u"ThreadingModel"), u"Apartment");
    if (std::u16string(c.server) == u"Nq2State") {
      EXPECT_EQ(Value(key + u"\\TypeLib", u""), u"{E28B6C8F-A5F2-4F1C-9FF8-BECD99345E12}");
    }
    // The application identifier and the library's key naming it.
    const std::u16string app = Value(key, u"AppID");
    EXPECT_EQ(Value(kClasses + u"\\AppID\\" + app, u""), c.server);
    EXPECT_EQ(Value(kClasses + u"\\AppID\\" + std::u16string(c.server) + u".DLL", u"AppID"), app);
  }
}

TEST(SuiteRegistrationTest, ACleanWithTheDefaultOptionsKeepsTheSuitesRegistrations) {
  const std::vector<SuiteClass> classes = SuiteClasses();
  // The utilities' five, the tools' and the cleaner's, the engine's and the agent's.
  ASSERT_GE(classes.size(), 10u);
  const std::set<std::u16string> keys = SuiteKeys(classes);
  const std::map<std::u16string, std::string> before = Exports(keys);
  for (const auto& [key, text] : before) ASSERT_FALSE(text.empty()) << win::ToUtf8(key);

  CComPtr<INQ2RegCleaner> cleaner;
  ASSERT_EQ(cleaner.CoCreateInstance(CLSID_Nq2Cleaner, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  CNotificationSlot slot(120000);
  ASSERT_TRUE(slot.IsOpen());
  ASSERT_EQ(cleaner->Subscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId())), S_OK);
  LONG options = 0;
  ASSERT_EQ(cleaner->get_CleanOptions(&options), S_OK);
  EXPECT_EQ(options, kDefaultCleanOptions);
  ASSERT_EQ(cleaner->AnalyzeAndFix(1), S_OK);
  NotificationRecord record;
  bool ended = false;
  while (!ended && slot.Next(&record)) ended = record.type == 1004;
  ASSERT_TRUE(ended);

  // Nothing the analysis found lies in the suite's registrations.
  CComBSTR advice_bytes;
  ASSERT_EQ(cleaner->GetAdvice(&advice_bytes), S_OK);
  CRegCleanerAdvice advice;
  ASSERT_EQ(CRegCleanerAdvice::FromBstr(advice_bytes, advice), S_OK);
  for (const auto& list : advice.lists)
    for (const RegistryIssue& issue : list)
      for (const std::u16string& key : keys)
        EXPECT_FALSE(Upper(issue.key_path).starts_with(Upper(key))) << win::ToUtf8(issue.key_path);
  cleaner->UnSubscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId()));
  cleaner.Release();

  // Read back through .reg exports: as they were.
  const std::map<std::u16string, std::string> after = Exports(keys);
  for (const auto& [key, text] : before) EXPECT_EQ(after.at(key), text) << win::ToUtf8(key);

  // Every in-process class still activates, and the log still writes.
  for (const SuiteClass& one : classes) {
    if (!one.in_process) continue;
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromString(one.clsid.c_str(), &clsid), S_OK);
    CComPtr<IUnknown> object;
    EXPECT_EQ(object.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK) << win::ToUtf8(one.clsid);
  }
  CComPtr<INQ2Log> log;
  ASSERT_EQ(log.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(log->put_Destination(kLogToDatabase), S_OK);
  EXPECT_EQ(log->LogData(40000.0, CComBSTR(u"PC"), CComBSTR(u"Test"), 4, 1, CComBSTR(u"after the clean")), S_OK);
  const fs::path database = g_prefix->path() / "drive_c/ProgramData/Ostrel/Calvorix/2.0/kv_local.db";
  const std::string count = "sqlite3 -cmd '.timeout 10000' '" + database.string() +
                            "' \"SELECT COUNT(*) FROM Logs WHERE Message = 'after the clean'\"";
  std::string out;
  if (FILE* pipe = ::popen(count.c_str(), "r")) {
    char buffer[64];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
    ::pclose(pipe);
  }
  EXPECT_EQ(out, "1\n");
}

}  // namespace
