// The log object through COM, as the programs use it: Nq2Utils.dll
// registered in a fresh prefix and activated by ProgID; its settings in
// LogSettings, and entries read back from the log file and the Logs table.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Nq2Utils.h"
#include "common/registry/ProtectedKey.h"
#include "kvdb/KvDb.h"
#include "tests/support/include/TestSupport.h"
#include "utils/tests/UtilsTestEnvironment.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/time.h"
#include "win/uniquehandle.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

// Parent key of everything the log object persists: the LogSettings value directly below it and
// the Protected subkey for secrets. The tests delete this whole tree, so it must stay a key inside
// the test prefix.
const std::u16string kProductKey = u"Software\\Ostrel\\Calvorix\\2.0";
// The initializer runs before main, so the environment is in place when the first test starts.
// GoogleTest owns the object and deletes it; this pointer is only kept so that tests can ask for
// the prefix directory.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CUtilsTestEnvironment("utils"));

// The create flag makes the common application data folder exist, but not the subfolders appended
// below. The check is EXPECT, because ASSERT cannot be used in a function that returns a value.
std::u16string DataFolder() {
  WCHAR folder[MAX_PATH] = {};
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder),
            S_OK);
  return std::u16string(folder) + u"\\Ostrel\\Calvorix\\2.0";
}

// The whole file as UTF-16 units (the byte-order mark included).
std::u16string ReadUtf16File(const std::u16string& path) {
  // Write sharing lets the read succeed while another handle still has the file open for
  // appending.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // A marker instead of an empty string, so that callers can tell a file that was never created
  // from one that holds nothing.
  if (file == INVALID_HANDLE_VALUE) return u"<missing>";
  std::vector<BYTE> bytes;
  BYTE buffer[4096];
  DWORD done = 0;
  // At the end of the file ReadFile succeeds with zero bytes, so the count has to be tested as
  // well as the result or the loop would not end.
  while (ReadFile(file, buffer, sizeof(buffer), &done, nullptr) && done > 0)
    bytes.insert(bytes.end(), buffer, buffer + done);
  CloseHandle(file);
  std::u16string text;
  // Units are stored low byte first: the bytes FF FE become 0xFEFF. The bound i + 1 keeps a lone
  // last byte from being paired with memory past the vector.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  // A file cut in the middle of a unit gets a visible tail, so a comparison fails instead of
  // silently dropping the byte.
  if (bytes.size() % 2) text += u"<odd>";
  return text;
}

// A DATE counts days from 30 December 1899, with the time as a fraction of the day: 14:05:09 is
// 50709 / 86400, about 0.587. The day of the week stays zero, since the conversion does not need
// it.
DATE MakeDate(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
  SYSTEMTIME time{};
  time.wYear = year;
  time.wMonth = month;
  time.wDay = day;
  time.wHour = hour;
  time.wMinute = minute;
  time.wSecond = second;
  DATE date = 0;
  EXPECT_TRUE(SystemTimeToVariantTime(&time, &date));
  return date;
}

// An event source of the Application log whose message table gives every
// id used here the text "%1\r\n", as the programs' tables do.
void RegisterTestSource(const std::u16string& source) {
  // An ASSERT that fails in this helper leaves only the helper; the calling test goes on with the
  // source half registered and fails later at its event log checks.
  const std::u16string module = u"C:\\Test\\Nq2Test.exe";
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE,
                                     u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + source,
                                     u"EventMessageFile", module),
            ERROR_SUCCESS);
  // The result is ignored because the folder may be there from an earlier test.
  CreateDirectoryW(u"C:\\Test", nullptr);
  // The table is a text file named after the module with ".messages" appended. No Nq2Test.exe is
  // created here; the path in EventMessageFile only serves to derive this name.
  HANDLE file = CreateFileW((module + u".messages").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The doubled backslashes put the characters \r\n into the file as an escape, while the plain \n
  // ends each table row. An id that a test logs to the event log and then formats needs a row
  // here; 0x1a is the 26 used by several tests.
  const std::string table = "; one entry per id\n0x00000000=%1\\r\\n\n0x40000019=%1\\r\\n\n0x1a=%1\\r\\n\n";
  DWORD written = 0;
  WriteFile(file, table.data(), static_cast<DWORD>(table.size()), &written, nullptr);
  CloseHandle(file);
}

// LogSettings as saved: filter 15, destination 1, no file path, then the
// connection string.
std::vector<BYTE> SettingsLayout(const std::u16string& connection) {
  // All numbers are four bytes, low byte first. The 2 is the byte length of the file path, which
  // is just its NUL, and the two zeros after it are that NUL. Byte 4 is the low byte of the
  // destination, which a test patches by index.
  std::vector<BYTE> bytes = {15, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  // The count is in bytes and includes the NUL: "A:" gives (2 + 1) * 2 = 6.
  const DWORD count = static_cast<DWORD>((connection.size() + 1) * 2);
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(count >> (8 * i)));
  // The NUL is appended explicitly, because iterating a string does not visit its terminator and
  // the count above already includes it.
  for (char16_t unit : connection + u'\0') {
    bytes.push_back(static_cast<BYTE>(unit));
    bytes.push_back(static_cast<BYTE>(unit >> 8));
  }
  return bytes;
}

// Each test gets its own log object in m_log, while registry, files and event log are shared by
// all tests, hence the cleaning in SetUp. The destination is a bit mask: 1 writes a row to the
// database, 2 an entry to the event log, 4 lines to the file, so 3 is database and event log and 7
// is all three.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every test starts with the product key and no settings value, files or rows.
    win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
    // Writing any value recreates the key just deleted. Without the key LoadSettings and
    // SaveSettings return ERROR_FILE_NOT_FOUND, so the tests could not use them.
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"Marker", 1), ERROR_SUCCESS);
    std::error_code ec;
    // The file at the default path is removed so that tests can compare its whole content; failure
    // is ignored, as it often does not exist.
    DeleteFileW((DataFolder() + u"\\Calvorix.log").c_str());
    // Activation by the ProgID without version; other tests create further objects by CLSID, so
    // both ways are covered.
    ASSERT_EQ(m_log.CoCreateInstance(u"NQ2Utils.NQ2Log", nullptr, CLSCTX_INPROC_SERVER), S_OK);
  }

  // The defaults suit tests that only care about the message: they show up in a file line as
  // "3/7/2026 2:05:09 PM", 0x8 and 0x40000019. The temporary strings live until the call returns.
  HRESULT Log(const std::u16string& message, LONG type = 8, LONG id = 0x40000019,
              DATE when = MakeDate(2026, 3, 7, 14, 5, 9)) {
    return m_log->LogData(when, CComBSTR(u"WORKSTATION"), CComBSTR(u"Nq2Engine"), type, id, CComBSTR(message));
  }

  // Reads the raw bytes past the object, so the stored layout is checked independently of the code
  // that loads it. If the read fails the checks record it, and the caller's comparison with the
  // expected bytes goes on.
  static std::vector<BYTE> SettingsValue() {
    DWORD type = 0;
    std::vector<BYTE> data;
    EXPECT_EQ(win::registry::GetRaw(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings", &type, &data), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_BINARY);
    return data;
  }

  CComPtr<INQ2Log> m_log;
};

// Checks a fresh object from every side a client can reach it: getters, setters, ProgIDs, error
// information, object safety and IDispatch.
TEST_F(LogTest, NewObjectHasTheDefaultsAndItsCOMFaces) {
  LONG value = 0;
  EXPECT_EQ(m_log->get_LogFilter(&value), S_OK);
  EXPECT_EQ(value, 15);
  EXPECT_EQ(m_log->get_Destination(&value), S_OK);
  // Database and event log; the file is off until a caller sets bit 4.
  EXPECT_EQ(value, 3);
  CComBSTR text;
  EXPECT_EQ(m_log->get_FilePath(&text), S_OK);
  EXPECT_EQ(text.str(), u"");
  CComBSTR connection;
  EXPECT_EQ(m_log->get_DbConnectionString(&connection), S_OK);
  // The getter supplies the local database when no connection text is set. The stored settings
  // still hold an empty text, as the 20-byte layout in SettingsAreSavedAndLoadedInTheirLayout
  // shows.
  EXPECT_EQ(connection.str(), u"SQLITE:" + DataFolder() + u"\\kv_local.db");
  // A null out pointer must come back as an error, not crash the calling process.
  EXPECT_EQ(m_log->get_LogFilter(nullptr), E_POINTER);
  EXPECT_EQ(m_log->get_Destination(nullptr), E_POINTER);
  EXPECT_EQ(m_log->get_FilePath(nullptr), E_POINTER);
  EXPECT_EQ(m_log->get_DbConnectionString(nullptr), E_POINTER);

  // Setters keep any value; a file path is kept up to its first NUL.
  EXPECT_EQ(m_log->put_LogFilter(-7), S_OK);
  EXPECT_EQ(m_log->get_LogFilter(&value), S_OK);
  EXPECT_EQ(value, -7);
  // The 13 units are 8 for the path, 1 for the NUL and 4 for "tail". The length has to be given,
  // since a string built from the literal alone would end at the NUL and never carry the tail.
  BSTR with_nul = SysAllocStringLen(u"C:\\a.log\0tail", 13);
  EXPECT_EQ(m_log->put_FilePath(with_nul), S_OK);
  SysFreeString(with_nul);
  CComBSTR path;
  EXPECT_EQ(m_log->get_FilePath(&path), S_OK);
  EXPECT_EQ(path.str(), u"C:\\a.log");
  // A null BSTR is by COM convention the same as an empty string, so it clears the path instead of
  // failing.
  EXPECT_EQ(m_log->put_FilePath(nullptr), S_OK);

  // Both ProgIDs name the class.
  CLSID clsid{};
  // SetUp resolved the name without version; this is the versioned one, and it must lead to the
  // same class.
  EXPECT_EQ(CLSIDFromProgID(u"NQ2Utils.NQ2Log.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_NQ2Log);

  CComPtr<ISupportErrorInfo> support;
  ASSERT_EQ(m_log->QueryInterface(IID_ISupportErrorInfo, reinterpret_cast<void**>(&support)), S_OK);
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_INQ2Log), S_OK);
  // S_FALSE, not an error code: rich error information is promised for the object's own interface
  // alone.
  EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);

  CComPtr<IObjectSafety> safety;
  ASSERT_EQ(m_log->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
  // The object writes files where it is told: it claims no safety for
  // untrusted callers or data, and refuses to be marked so.
  DWORD supported = 99, enabled = 99;
  // Both variables start at 99, so zeros prove that the call wrote them.
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_INQ2Log, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(enabled, 0u);
  // The second argument selects option bits and the third gives their new state. Tried in turn are
  // a bit outside the two defined ones, both bits with only the caller bit on, and the data bit
  // alone.
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_INQ2Log, 4, 4), E_FAIL);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_INQ2Log, 3, 1), E_FAIL);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_INQ2Log, INTERFACESAFE_FOR_UNTRUSTED_DATA,
                                              INTERFACESAFE_FOR_UNTRUSTED_DATA),
            E_FAIL);
  // Read again to show that the refused calls changed nothing.
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_INQ2Log, &supported, &enabled), S_OK);
  EXPECT_EQ(enabled, 0u);

  // Through IDispatch by DISPID (Destination, 105).
  CComPtr<IDispatch> dispatch;
  ASSERT_EQ(m_log->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
  VARIANT result;
  VariantInit(&result);
  // A property read by DISPID takes no arguments, so all the parameter fields are empty.
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(dispatch->Invoke(105, IID_NULL, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  // A VT_I4 result owns no memory, so the VARIANT needs no clearing.
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 3);
}

// An outer object that aggregates a log object.
class COuter final : public IUnknown {
 public:
  // The outer object answers IUnknown itself, which makes it the identity of the pair, and hands
  // every other interface to the inner object. Before m_inner is set, as during creation, those
  // requests get E_NOINTERFACE.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    if (iid == IID_IUnknown) {
      *object = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_inner ? m_inner->QueryInterface(iid, object) : E_NOINTERFACE;
  }
  // Only counts and never deletes, because the test keeps this object on the stack.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
  ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
  // The inner object's own IUnknown, held as a raw pointer with one reference that the test
  // releases by hand. Unlike the inner object's other interfaces, its count is not forwarded to
  // the outer object.
  IUnknown* m_inner = nullptr;
  // Starts at 1 for the test that holds the object, so one interface handed out makes 2.
  ULONG m_refs = 1;
};

// Checks the COM aggregation rules: references and identity belong to the outer object, while the
// work is done by the inner one.
TEST_F(LogTest, TheObjectCanBeAggregated) {
  COuter outer;
  // COM requires a caller that passes an outer object to ask for IUnknown, the only interface that
  // gives control over the inner object's lifetime.
  ASSERT_EQ(CoCreateInstance(CLSID_NQ2Log, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&outer.m_inner)),
            S_OK);
  INQ2Log* log = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_INQ2Log, reinterpret_cast<void**>(&log)), S_OK);
  EXPECT_EQ(outer.m_refs, 2u);  // the reference went to the outer object
  LONG destination = 0;
  EXPECT_EQ(log->get_Destination(&destination), S_OK);
  EXPECT_EQ(destination, 3);
  IUnknown* identity = nullptr;
  ASSERT_EQ(log->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // Asking any interface of the pair for IUnknown must give the same pointer, the outer one, or
  // clients could not compare objects.
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  identity->Release();
  log->Release();
  // Last on purpose: this reference keeps the inner object alive, and both releases above still go
  // through or belong to it.
  outer.m_inner->Release();
}

TEST_F(LogTest, SettingsAreSavedAndLoadedInTheirLayout) {
  // Both texts empty: 20 bytes.
  ASSERT_EQ(m_log->SaveSettings(), S_OK);
  // Filter 15, destination 3, then twice a byte count of 2 with a single NUL: 4 + 4 + 4 + 2 + 4 +
  // 2 = 20.
  const std::vector<BYTE> empty = {15, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  EXPECT_EQ(SettingsValue(), empty);

  ASSERT_EQ(m_log->put_LogFilter(6), S_OK);
  ASSERT_EQ(m_log->put_Destination(4), S_OK);
  ASSERT_EQ(m_log->put_FilePath(CComBSTR(u"D:\\x.log")), S_OK);
  ASSERT_EQ(m_log->SaveSettings(), S_OK);
  std::vector<BYTE> saved = SettingsValue();
  // 16 bytes for the four numbers, 18 for the path (8 characters and a NUL, two bytes each) and 2
  // for the NUL of the empty connection text.
  ASSERT_EQ(saved.size(), 16u + 18u + 2u);
  // Offset 8 is the low byte of the path's byte count, and offset 12 the first byte of its text.
  EXPECT_EQ(saved[8], 18);
  EXPECT_EQ(saved[12], 'D');

  // Another object loads them.
  CComPtr<INQ2Log> other;
  // A second object shares nothing with m_log but the registry, so what it reports can only come
  // from the saved value.
  ASSERT_EQ(other.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(other->LoadSettings(), S_OK);
  LONG value = 0;
  other->get_LogFilter(&value);
  EXPECT_EQ(value, 6);
  other->get_Destination(&value);
  EXPECT_EQ(value, 4);
  CComBSTR path;
  other->get_FilePath(&path);
  EXPECT_EQ(path.str(), u"D:\\x.log");

  // A connection text can only come from the value.
  std::vector<BYTE> with_connection = {1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 6, 0, 0, 0, 'A', 0, ':', 0, 0, 0};
  // The path has a count of 0 and no bytes at all; the connection text has 6 bytes, "A:" with its
  // NUL.
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings", with_connection.data(),
                                     with_connection.size()),
            ERROR_SUCCESS);
  ASSERT_EQ(other->LoadSettings(), S_OK);
  CComBSTR connection;
  other->get_DbConnectionString(&connection);
  EXPECT_EQ(connection.str(), u"A:");
  other->get_FilePath(&path);
  // The path loaded before is replaced by the empty one, so a load leaves no remains of earlier
  // settings.
  EXPECT_EQ(path.str(), u"");

  // No value: the defaults again.
  ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings"), ERROR_SUCCESS);
  // A missing value counts as success and restores the defaults, unlike the missing key below,
  // which is an error.
  ASSERT_EQ(other->LoadSettings(), S_OK);
  other->get_LogFilter(&value);
  EXPECT_EQ(value, 15);
  other->get_Destination(&value);
  EXPECT_EQ(value, 3);
  other->get_DbConnectionString(&connection);
  EXPECT_EQ(connection.str(), u"SQLITE:" + DataFolder() + u"\\kv_local.db");

  // No product key: an error on both sides, settings unchanged.
  ASSERT_EQ(other->put_Destination(5), S_OK);
  ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kProductKey), ERROR_SUCCESS);
  EXPECT_EQ(other->LoadSettings(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(other->SaveSettings(), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  other->get_Destination(&value);
  EXPECT_EQ(value, 5);
}

// The database's password is the administrators' and the services': a
// save keeps it in the product key's protected subkey, LogSettings keeps
// the rest in its layout, and an ordinary account reads no file that holds
// it; the loader puts the string back together for those who may.
TEST_F(LogTest, TheDatabasePasswordIsKeptWhereOnlyAdministratorsRead) {
  // Both passwords are written to trip a simple split at semicolons: the braced one contains a
  // semicolon and a doubled closing brace, its name has spaces around it, and the quoted one has a
  // doubled quote.
  const std::u16string whole =
      u"Provider=MSDASQL;Server=db; PWD = {Tr;0u}}b};Uid=logger;Password='Se''cr3t';Database=logs";
  // The password fields vanish completely, name and separator included, and the remaining ones
  // keep their order.
  const std::u16string plain = u"Provider=MSDASQL;Server=db;Uid=logger;Database=logs";
  const auto layout = SettingsLayout;
  // As an earlier save left it, the whole string only where the secrets go.
  const std::vector<BYTE> stored = layout(plain);
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings", stored.data(), stored.size()),
            ERROR_SUCCESS);
  {
    win::UniqueKey product, secrets;
    ASSERT_EQ(product.Open(HKEY_LOCAL_MACHINE, kProductKey.c_str(), KEY_ALL_ACCESS), ERROR_SUCCESS);
    // The test makes the subkey with the shared helper, so the stored copy sits where the object
    // looks for it, under the Protected name read further down.
    ASSERT_EQ(CreateProtectedKey(product.Get(), &secrets), ERROR_SUCCESS);
    // The size of a REG_SZ is in bytes and includes the NUL.
    ASSERT_EQ(RegSetValueExW(secrets.Get(), u"LogDbConnectionString", 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(whole.c_str()), DWORD((whole.size() + 1) * 2)),
              ERROR_SUCCESS);
  }
  // Loaded whole and saved again: the password stays out of LogSettings.
  ASSERT_EQ(m_log->LoadSettings(), S_OK);
  ASSERT_EQ(m_log->put_Destination(5), S_OK);
  ASSERT_EQ(m_log->SaveSettings(), S_OK);
  std::vector<BYTE> expected = layout(plain);
  // Only the low byte of the destination differs from the layout helper's 1.
  expected[4] = 5;
  EXPECT_EQ(SettingsValue(), expected);
  CComPtr<INQ2Log> other;
  ASSERT_EQ(other.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(other->LoadSettings(), S_OK);
  CComBSTR connection;
  ASSERT_EQ(other->get_DbConnectionString(&connection), S_OK);
  // The second object sees the passwords again, so the save kept them in the protected copy and
  // did not just drop them.
  EXPECT_EQ(connection.str(), whole);

  // Runs only where an unprivileged account is available; elsewhere the remaining checks still
  // apply. The prefix is opened to other users first, so that what keeps the account out is the
  // protection of the files themselves and not a closed top directory.
  if (const auto nobody = UnprivilegedAccount()) {
    const auto* environment = static_cast<const CUtilsTestEnvironment*>(g_environment);
    ::chmod(environment->prefix().c_str(), 0755);
    const std::string folder = environment->prefix().string();
    // These two fields are neighbours only in the public text; in the whole string a password
    // stands between them. Finding them therefore proves that the account read LogSettings itself.
    const std::string kept = Utf16Bytes(u"Uid=logger;Database=logs");
    // The result says what happened: 1 if a secret was readable, 2 if the public settings were not
    // found either, 0 for the wanted outcome.
    EXPECT_EQ(RunAs(*nobody,
                    [&] {
                      bool rest_seen = false;
                      for (const std::string& content : ReadableContents(folder)) {
                        for (const char16_t* secret : {u"Tr;0u", u"Se''cr3t"})
                          if (content.find(Utf16Bytes(secret)) != std::string::npos) return 1;
                        // Without this, an account that could read nothing at all would pass the
                        // test.
                        rest_seen = rest_seen || content.find(kept) != std::string::npos;
                      }
                      return rest_seen ? 0 : 2;
                    }),
              0);
  }

  // Settings saved with the password in the clear are split when an
  // administrator loads them.
  const std::vector<BYTE> clear = layout(whole);
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings", clear.data(), clear.size()),
            ERROR_SUCCESS);
  // Loading alone must rewrite the value; no SaveSettings follows before the checks.
  ASSERT_EQ(other->LoadSettings(), S_OK);
  EXPECT_EQ(SettingsValue(), layout(plain));
  ASSERT_EQ(other->get_DbConnectionString(&connection), S_OK);
  EXPECT_EQ(connection.str(), whole);
  std::u16string moved;
  EXPECT_EQ(
      win::registry::GetString(HKEY_LOCAL_MACHINE, kProductKey + u"\\Protected", u"LogDbConnectionString", &moved),
      ERROR_SUCCESS);
  // The protected copy holds the complete connection string, not only the passwords taken out of
  // it.
  EXPECT_EQ(moved, whole);

  // A value written since by other means wins over the protected copy, and
  // a save without a password leaves no copy behind.
  const std::vector<BYTE> other_server = layout(u"Provider=MSDASQL;Server=db2");
  // The server is db2, which does not fit the protected copy's db, so the copy is out of date and
  // must not be merged in.
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings", other_server.data(),
                                     other_server.size()),
            ERROR_SUCCESS);
  ASSERT_EQ(other->LoadSettings(), S_OK);
  ASSERT_EQ(other->get_DbConnectionString(&connection), S_OK);
  EXPECT_EQ(connection.str(), u"Provider=MSDASQL;Server=db2");
  // Saving a text without secrets has to delete the old copy, or its password would stay in the
  // registry after the database was changed.
  ASSERT_EQ(other->SaveSettings(), S_OK);
  std::u16string copy;
  EXPECT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, kProductKey + u"\\Protected", u"LogDbConnectionString", &copy),
            ERROR_FILE_NOT_FOUND);
}

// Every field whose name says password, nested lists in quoted values
// included, leaves LogSettings; and once an administrator has moved a
// password out, no file of the registry that every account reads holds its
// bytes any more (the hive's log included).
TEST_F(LogTest, EveryPasswordFormLeavesThePublicSettingsAndTheirFiles) {
  // For each row, whole is written as the stored connection text, plain is what must be left of
  // it, and secret is a run of characters that must vanish from the files. A password at the end
  // leaves the semicolon before it, a nested list keeps its quotes, and a data source in login
  // form is dropped as a whole field.
  const struct {
    const char16_t* whole;
    const char16_t* plain;
    const char16_t* secret;
  } cases[] = {
      {u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=log.mdb;Jet OLEDB:Database Password=J3t-Secret",
       u"Provider=Microsoft.Jet.OLEDB.4.0;Data Source=log.mdb;", u"J3t-Secret"},
      {u"Provider=MSDASQL;Extended Properties=\"DSN=logs;UID=u;PWD=Ext-Secret\";Mode=Read",
       u"Provider=MSDASQL;Extended Properties=\"DSN=logs;UID=u;\";Mode=Read", u"Ext-Secret"},
      {u"Provider=MSDASQL;Extended Properties='DSN=logs;Pwd={Br''ace}}d}';Server=db",
       u"Provider=MSDASQL;Extended Properties='DSN=logs;';Server=db", u"Br''ace"},
      {u"Driver=x;DbPwd=Pl41n;Uid=u", u"Driver=x;Uid=u", u"Pl41n"},
      // Secrets under other names: "Pass", and a login inside a data
      // source of the "user/password@service" form.
      {u"Driver=x;Pass=P4ss-Secret;Uid=u", u"Driver=x;Uid=u", u"P4ss-Secret"},
      {u"Provider=OraOLEDB.Oracle;Data Source=scott/Ora-Secret@orcl;Mode=Read", u"Provider=OraOLEDB.Oracle;Mode=Read",
       u"Ora-Secret"},
  };
  const auto* environment = static_cast<const CUtilsTestEnvironment*>(g_environment);
  // SetUp runs once for all rows, so the protected copy of the previous row is still there and has
  // to give way to the new value. The DbPwd and Pass rows even shrink to the same public text.
  for (const auto& c : cases) {
    const std::vector<BYTE> clear = SettingsLayout(c.whole);
    ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings", clear.data(), clear.size()),
              ERROR_SUCCESS);
    CComPtr<INQ2Log> log;
    ASSERT_EQ(log.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(log->LoadSettings(), S_OK);
    // No save is called: the load itself split the value.
    EXPECT_EQ(SettingsValue(), SettingsLayout(c.plain)) << win::ToUtf8(c.whole);
    CComBSTR connection;
    ASSERT_EQ(log->get_DbConnectionString(&connection), S_OK);
    // Nothing is lost for the object: it still connects with the complete text.
    EXPECT_EQ(connection.str(), c.whole);
    // The raw bytes are searched, not the values, because a replaced value can linger in unused
    // pages of the database or in its write-ahead log.
    for (const char* name : {"machine.db", "machine.db-wal"}) {
      std::ifstream file(environment->prefix() / "registry" / name, std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
      EXPECT_EQ(content.find(Utf16Bytes(c.secret)), std::string::npos) << name << ": " << win::ToUtf8(c.whole);
    }
  }
}

TEST_F(LogTest, DamagedSettingsAreRefusedWithoutReadingPastTheValue) {
  struct Case {
    const char* what;
    std::vector<BYTE> bytes;
  };
  // The layout is cut off at one field after another, and two rows have a count larger than the
  // bytes that follow. The huge count matters for its arithmetic: 12 + 0xFFFFFFFF wraps to 11 in
  // 32 bits, so a check that adds offset and count that way would accept it.
  const Case cases[] = {
      {"empty", {}},
      {"half a filter", {1, 0}},
      {"no destination", {1, 0, 0, 0}},
      {"no file count", {1, 0, 0, 0, 2, 0, 0, 0}},
      {"file text longer than the value", {1, 0, 0, 0, 2, 0, 0, 0, 40, 0, 0, 0, 'a', 0}},
      {"huge count", {1, 0, 0, 0, 2, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
      {"no connection count", {1, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // The first case stores a value of zero length. That is damage and gives E_FAIL, whereas a
    // value that does not exist gives the defaults.
    ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings", c.bytes.data(), c.bytes.size()),
              ERROR_SUCCESS);
    EXPECT_EQ(m_log->LoadSettings(), E_FAIL) << c.what;
  }
  // Counts of 0 are empty texts; a text without its NUL is kept whole.
  const std::vector<BYTE> zero_counts = {9, 0, 0, 0, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(
      win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings", zero_counts.data(), zero_counts.size()),
      ERROR_SUCCESS);
  EXPECT_EQ(m_log->LoadSettings(), S_OK);
  LONG value = 0;
  m_log->get_LogFilter(&value);
  // The 9 shows that the settings were really taken over and not replaced by the default 15.
  EXPECT_EQ(value, 9);
}

// Checks the exact text of the file: one tab-separated line per line of the message, each with the
// full set of columns.
TEST_F(LogTest, FileEntriesCarryOneLinePerMessageLine) {
  ASSERT_EQ(m_log->put_Destination(4), S_OK);
  const std::u16string path = DataFolder() + u"\\Calvorix.log";
  // Ids and types are written in hexadecimal without padding, so 26 appears as 0x1a.
  EXPECT_EQ(Log(u"first\r\nsecond", 8, 26), S_OK);
  // Blank lines are skipped and a lone \n ends a line like \r\n does. The id -1 appears as its
  // unsigned bits, 0xffffffff.
  EXPECT_EQ(Log(u"\r\nalpha\r\n\r\nbeta\n", 2, -1), S_OK);
  EXPECT_EQ(Log(u"\r\n\r\n", 1, 1), S_OK);  // no line at all
  // Month, day and hour have no leading zero, and 14 o'clock becomes 2 PM.
  const std::u16string prefix = u"3/7/2026 2:05:09 PM\tWORKSTATION\tNq2Engine\t";
  EXPECT_EQ(ReadUtf16File(path), u"\xFEFF" + prefix + u"0x8\t0x1a\tfirst\r\n" + prefix + u"0x8\t0x1a\tsecond\r\n" +
                                     prefix + u"0x2\t0xffffffff\talpha\r\n" + prefix + u"0x2\t0xffffffff\tbeta\r\n");

  // A message with nothing but line breaks still gives a new file its mark.
  ASSERT_EQ(m_log->put_FilePath(CComBSTR(u"C:\\Logs\\empty.log")), S_OK);
  EXPECT_EQ(Log(u"\n"), S_OK);
  EXPECT_EQ(ReadUtf16File(u"C:\\Logs\\empty.log"), u"\xFEFF");

  // Morning hours, midnight and a time that is no calendar time.
  ASSERT_EQ(m_log->put_FilePath(CComBSTR(u"C:\\Logs\\times.log")), S_OK);
  // One second past midnight has to read 12:00:01 AM, not 0:00:01.
  EXPECT_EQ(Log(u"a", 8, 0, MakeDate(2025, 12, 31, 0, 0, 1)), S_OK);
  EXPECT_EQ(Log(u"b", 8, 0, MakeDate(2025, 1, 2, 9, 30, 0)), S_OK);
  // 1e12 days is far beyond what a DATE can express as a calendar time. The entry is still
  // written, with only the blank that separates date and time in its first column.
  EXPECT_EQ(Log(u"c", 8, 0, 1e12), S_OK);
  EXPECT_EQ(ReadUtf16File(u"C:\\Logs\\times.log"),
            u"\xFEFF"
            u"12/31/2025 12:00:01 AM\tWORKSTATION\tNq2Engine\t0x8\t0x0\ta\r\n"
            u"1/2/2025 9:30:00 AM\tWORKSTATION\tNq2Engine\t0x8\t0x0\tb\r\n"
            u" \tWORKSTATION\tNq2Engine\t0x8\t0x0\tc\r\n");
}

TEST_F(LogTest, FilePathVariablesAndMissingFolders) {
  ASSERT_EQ(m_log->put_Destination(4), S_OK);
  WCHAR system[MAX_PATH] = {};
  // More than two characters, so that the drive letter and colon can be taken from the front.
  ASSERT_GT(GetSystemDirectoryW(system, MAX_PATH), 2u);
  const std::u16string drive(system, 2);
  WCHAR name[32] = {};
  DWORD size = 32;
  ASSERT_TRUE(GetComputerNameW(name, &size));

  // The computer name stands there twice on purpose: only its first occurrence is replaced, as the
  // expected name below shows. None of the folders exist yet, so the object has to make them.
  ASSERT_EQ(m_log->put_FilePath(CComBSTR(u"%SYSTEMDRIVE%\\Logs\\deep\\er\\%COMPUTERNAME%-%COMPUTERNAME%.log")), S_OK);
  EXPECT_EQ(Log(u"made"), S_OK);
  const std::u16string expected = drive + u"\\Logs\\deep\\er\\" + std::u16string(name) + u"-%COMPUTERNAME%.log";
  std::u16string text = ReadUtf16File(expected);
  ASSERT_NE(text, u"<missing>");
  EXPECT_EQ(text.substr(0, 1), u"\xFEFF");
  EXPECT_NE(text.find(u"\tmade\r\n"), std::u16string::npos);

  // A folder that cannot be made: the error, and nothing of the attempt stays.
  ASSERT_EQ(m_log->put_FilePath(CComBSTR(u"C:\\Blocked\\file\\below\\x.log")), S_OK);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\Blocked", nullptr));
  // A plain file takes the name that the path needs as a folder, so no folder can be made below
  // it.
  HANDLE blocker =
      CreateFileW(u"C:\\Blocked\\file", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(blocker, INVALID_HANDLE_VALUE);
  CloseHandle(blocker);
  EXPECT_TRUE(FAILED(Log(u"lost")));
  // This also fails if the file is gone, since INVALID_FILE_ATTRIBUTES has every bit set, the
  // directory bit included.
  EXPECT_EQ(GetFileAttributesW(u"C:\\Blocked\\file") & FILE_ATTRIBUTE_DIRECTORY, 0u);

  // A folder that fails deeper down: the folders made on the way are removed again.
  ASSERT_EQ(m_log->put_FilePath(CComBSTR(u"C:\\Roll\\back\\bad*name\\x.log")), S_OK);
  // An asterisk is not allowed in a file name, so creation stops at the third folder after Roll
  // and back were made.
  EXPECT_TRUE(FAILED(Log(u"lost")));
  EXPECT_EQ(GetFileAttributesW(u"C:\\Roll"), INVALID_FILE_ATTRIBUTES);
}

// Adds the local SQLite database to the fixture: the tests write through the log object and read
// the Logs table back over connections of their own.
class LogDatabaseTest : public LogTest {
 protected:
  void SetUp() override {
    // The base runs first, because it resets the settings and creates m_log.
    LogTest::SetUp();
    m_database = DataFolder() + u"\\kv_local.db";
    // The table must exist before the DELETE below, and some tests here drop it.
    kvdb::EnsureLocalSchema(m_database);
    Exec(u"DELETE FROM Logs");
  }
  void Exec(const std::u16string& sql) {
    // A connection for this one statement, closed again at once, so that none stays open while the
    // log object writes.
    kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + m_database);
    connection->GetCommand()->Execute(sql);
    connection->Destroy();
  }
  // Rows fills this struct by position, so the order of the fields must match the initializer
  // there, which differs from the column order of the query.
  struct Row {
    std::u16string id, computer, source, message;
    double time;
    int type, event;
  };
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + m_database);
    // The ids are generated texts that say nothing about sequence; ordering by rowid gives the
    // rows in the order they were written.
    kvdb::IDbReader* reader = connection->GetCommand()->ExecuteQuery(
        u"SELECT LogId, ComputerId, LogTime, Source, EventType, EventId, Message FROM Logs ORDER BY rowid");
    while (reader->Next())
      rows.push_back({reader->GetString(0), reader->GetString(1), reader->GetString(3), reader->GetString(6),
                      reader->GetDouble(2), reader->GetInt(4), reader->GetInt(5)});
    // The reader belongs to the connection's command and so goes first.
    reader->Destroy();
    connection->Destroy();
    return rows;
  }
  std::u16string m_database;
};

TEST_F(LogDatabaseTest, RowsHoldTheMessageVerbatim) {
  ASSERT_EQ(m_log->put_Destination(1), S_OK);
  const DATE when = MakeDate(2026, 3, 7, 14, 5, 9);
  // The quote and the SQL after it would end the statement early if the message were pasted into
  // it. Coming back unchanged shows that it is treated as data.
  const std::u16string hostile = u"it's a '); DROP TABLE Logs; --\r\nsecond line";
  EXPECT_EQ(Log(hostile, 2, 0x4000001B, when), S_OK);
  EXPECT_EQ(Log(u"plain", 8, -1, when), S_OK);
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].message, hostile);
  // The row names the local computer as "localhost", not the WORKSTATION that the caller passed,
  // which appears in the file.
  EXPECT_EQ(rows[0].computer, u"localhost");
  EXPECT_EQ(rows[0].source, u"Nq2Engine");
  EXPECT_EQ(rows[0].type, 2);
  EXPECT_EQ(rows[0].event, 0x4000001B);
  EXPECT_DOUBLE_EQ(rows[0].time, when);
  // The length of a GUID as text without braces: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(rows[0].id.size(), 36u);
  EXPECT_NE(rows[0].id, rows[1].id);
  // The id keeps its sign in the table, while the file shows the same value as 0xffffffff.
  EXPECT_EQ(rows[1].event, -1);
  // Nothing reaches the file when its bit is clear.
  EXPECT_EQ(ReadUtf16File(DataFolder() + u"\\Calvorix.log"), u"<missing>");
}

TEST_F(LogDatabaseTest, OneEntryReachesEveryDestinationTheSettingsSelect) {
  // Registered before anything is logged, so that the event can be turned back into text below.
  RegisterTestSource(u"CalvorixLogTest");
  // Destination 7 selects all three targets. Both texts are empty, which means the default log
  // file and the local database.
  const std::vector<BYTE> all = {15, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings", all.data(), all.size()),
            ERROR_SUCCESS);
  ASSERT_EQ(m_log->LoadSettings(), S_OK);
  // The event log is not cleared between tests, so only the growth counts.
  const std::size_t events_before = win::eventlog::ReadLog(u"Application").size();
  ASSERT_EQ(m_log->LogData(MakeDate(2026, 3, 7, 14, 5, 9), CComBSTR(u"WORKSTATION"), CComBSTR(u"CalvorixLogTest"), 8,
                           26, CComBSTR(u"Analysis of C: completed")),
            S_OK);
  EXPECT_EQ(ReadUtf16File(DataFolder() + u"\\Calvorix.log"),
            u"\xFEFF"
            u"3/7/2026 2:05:09 PM\tWORKSTATION\tCalvorixLogTest\t0x8\t0x1a\tAnalysis of C: completed\r\n");
  std::vector<win::eventlog::Entry> events = win::eventlog::ReadLog(u"Application");
  ASSERT_EQ(events.size(), events_before + 1);
  // The line break at the end comes from the message table's "%1\r\n", not from the message.
  EXPECT_EQ(win::eventlog::FormatEntry(u"Application", events.back()), u"Analysis of C: completed\r\n");
  std::vector<Row> rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].message, u"Analysis of C: completed");
  EXPECT_EQ(rows[0].source, u"CalvorixLogTest");

  // The event log fails after the file was written: its error; a database
  // failure after it replaces it.
  ASSERT_EQ(m_log->put_Destination(6), S_OK);
  // Destination 6 is file and event log. Without a source the event log refuses the entry, but the
  // line is in the file all the same.
  EXPECT_EQ(m_log->LogData(0, nullptr, nullptr, 8, 0, CComBSTR(u"no source")),
            HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
  EXPECT_NE(ReadUtf16File(DataFolder() + u"\\Calvorix.log").find(u"\tno source\r\n"), std::u16string::npos);
  ASSERT_EQ(m_log->put_Destination(7), S_OK);
  Exec(u"DROP TABLE Logs");
  HRESULT hr = m_log->LogData(0, nullptr, nullptr, 8, 0, CComBSTR(u"no table"));
  EXPECT_TRUE(FAILED(hr));
  // The event log fails here as before, so a different code shows that the database is written
  // after it and that its error replaces the earlier one.
  EXPECT_NE(hr, HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
}

TEST_F(LogDatabaseTest, EachDestinationFailsOnItsOwnAndTheLastFailureIsReturned) {
  // Destination 0: nothing anywhere.
  ASSERT_EQ(m_log->put_Destination(0), S_OK);
  EXPECT_EQ(Log(u"nowhere"), S_OK);
  EXPECT_TRUE(Rows().empty());
  EXPECT_EQ(ReadUtf16File(DataFolder() + u"\\Calvorix.log"), u"<missing>");

  // The file fails (no such drive); the database still gets its row.
  ASSERT_EQ(m_log->put_Destination(5), S_OK);
  ASSERT_EQ(m_log->put_FilePath(CComBSTR(u"Q:\\nowhere\\a.log")), S_OK);
  HRESULT file_error = Log(u"row anyway");
  EXPECT_TRUE(FAILED(file_error));
  EXPECT_EQ(Rows().size(), 1u);

  // Then the database fails too (no Logs table): its error is the result.
  Exec(u"DROP TABLE Logs");
  HRESULT both = Log(u"nothing");
  EXPECT_TRUE(FAILED(both));
  // Two failures in one call: the later one, from the database, is returned.
  EXPECT_NE(both, file_error);
  // The upper half 0x8007 marks a failure that carries a Win32 error code in its lower half.
  EXPECT_EQ(static_cast<DWORD>(both) & 0xFFFF0000u, 0x80070000u);

  // An unknown back end touches nothing and fails.
  const std::vector<BYTE> settings = {15, 0, 0, 0, 1,   0, 0,   0, 2,   0, 0,   0, 0, 0,
                                      10, 0, 0, 0, 'X', 0, 'Y', 0, ':', 0, 'a', 0, 0, 0};
  // The connection text is "XY:a", 5 units with the NUL and so 10 bytes. The part before the colon
  // names the back end, and XY is none that is known.
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings", settings.data(), settings.size()),
            ERROR_SUCCESS);
  ASSERT_EQ(m_log->LoadSettings(), S_OK);
  EXPECT_EQ(Log(u"unknown"), E_INVALIDARG);
}

TEST_F(LogDatabaseTest, AFailingDatabaseIsToldOnceAndTheFileKeepsEveryEntry) {
  RegisterTestSource(u"CalvorixLogTest");
  // Every destination, the database one a server that cannot be reached.
  const std::u16string server = u"SQLITE:C:\\nowhere\\server.db";
  std::vector<BYTE> settings = {15, 0, 0, 0, 7, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  // 27 characters and the NUL make 56 bytes.
  const DWORD bytes = static_cast<DWORD>((server.size() + 1) * 2);
  for (int i = 0; i < 4; ++i) settings.push_back(static_cast<BYTE>(bytes >> (8 * i)));
  for (char16_t unit : server) {
    settings.push_back(static_cast<BYTE>(unit));
    settings.push_back(static_cast<BYTE>(unit >> 8));
  }
  // The NUL that the count already includes; the loop above wrote the characters only.
  settings.insert(settings.end(), {0, 0});
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, kProductKey, u"LogSettings", settings.data(), settings.size()),
            ERROR_SUCCESS);
  ASSERT_EQ(m_log->LoadSettings(), S_OK);
  const std::size_t events_before = win::eventlog::ReadLog(u"Application").size();
  // Every call reports the failure to its caller, even though the event log gets the report of it
  // only once.
  for (const char16_t* message : {u"first", u"second", u"third"})
    EXPECT_TRUE(FAILED(m_log->LogData(MakeDate(2026, 3, 7, 14, 5, 9), CComBSTR(u"WORKSTATION"),
                                      CComBSTR(u"CalvorixLogTest"), 8, 26, CComBSTR(message))));

  const std::u16string file = ReadUtf16File(DataFolder() + u"\\Calvorix.log");
  for (const char16_t* message : {u"\tfirst\r\n", u"\tsecond\r\n", u"\tthird\r\n"})
    EXPECT_NE(file.find(message), std::u16string::npos) << win::ToUtf8(message);
  // The three entries and one report of the failing database.
  std::vector<win::eventlog::Entry> events = win::eventlog::ReadLog(u"Application");
  // Three entries and one report make four; repeating the report for each entry would give six.
  ASSERT_EQ(events.size(), events_before + 4);
  int reports = 0;
  // All new entries are searched, so the test does not depend on where among them the report
  // stands.
  for (std::size_t i = events_before; i < events.size(); ++i) {
    const std::u16string text = win::eventlog::FormatEntry(u"Application", events[i]);
    if (text.find(u"cannot be written to the log database") != std::u16string::npos) {
      ++reports;
      EXPECT_EQ(text.find(u"nowhere"), std::u16string::npos) << "the connection text stays out";
    }
  }
  EXPECT_EQ(reports, 1);
  // The agent's log (the local database) has the report once too.
  std::vector<Row> rows = Rows();
  // The rows are read from the local database, not from the one that failed. The three entries are
  // not diverted to it; only the report is there.
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].message.find(u"cannot be written to the log database"), std::u16string::npos);
  // Type 2 is the one that the event log shows as an error.
  EXPECT_EQ(rows[0].type, 2);
}

// A fresh machine has its data objects registered, as Windows has them, so
// that a log database named by an ADO connection text is reached.
TEST(MachineDataObjectsTest, AFreshMachineHasItsDataObjects) {
  // Resolving the name proves only the registration; creating the object also proves that the
  // library behind it loads.
  for (const char16_t* prog_id : {u"ADODB.Connection", u"ADODB.Recordset"}) {
    CLSID clsid{};
    ASSERT_EQ(CLSIDFromProgID(prog_id, &clsid), S_OK) << win::ToUtf8(prog_id);
    CComPtr<IUnknown> object;
    EXPECT_EQ(object.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK) << win::ToUtf8(prog_id);
  }
  EXPECT_NE(GetFileAttributesW(u"C:\\Windows\\system32\\Ado.dll"), INVALID_FILE_ATTRIBUTES);
}

TEST_F(LogTest, EventLogEntriesCarryTheWholeMessage) {
  RegisterTestSource(u"CalvorixLogTest");
  ASSERT_EQ(m_log->put_Destination(2), S_OK);
  struct Case {
    LONG type;
    WORD expected;
  };
  // The type is compared as a whole and not tested bit by bit: 3 contains the bits of 1 and 2 and
  // is still information, the result for any value outside 1, 2, 4 and 8 tried here.
  const Case cases[] = {{1, EVENTLOG_SUCCESS},          {2, EVENTLOG_ERROR_TYPE},
                        {4, EVENTLOG_WARNING_TYPE},     {8, EVENTLOG_INFORMATION_TYPE},
                        {3, EVENTLOG_INFORMATION_TYPE}, {-1, EVENTLOG_INFORMATION_TYPE}};
  const std::u16string message = u"Drive C: is full\r\nsecond line";
  for (const Case& c : cases) {
    const std::size_t before = win::eventlog::ReadLog(u"Application").size();
    ASSERT_EQ(m_log->LogData(MakeDate(2026, 3, 7, 1, 2, 3), CComBSTR(u"WORKSTATION"), CComBSTR(u"CalvorixLogTest"),
                             c.type, 0x40000019, CComBSTR(message)),
              S_OK);
    std::vector<win::eventlog::Entry> entries = win::eventlog::ReadLog(u"Application");
    ASSERT_EQ(entries.size(), before + 1);
    const win::eventlog::Entry& entry = entries.back();
    EXPECT_EQ(entry.source, u"CalvorixLogTest");
    EXPECT_EQ(entry.type, c.expected) << c.type;
    EXPECT_EQ(entry.category, 0);
    EXPECT_EQ(entry.event_id, 0x40000019u);
    // The message is one insertion string with its line break inside; unlike in the file, it is
    // not split into lines.
    EXPECT_EQ(entry.strings, std::vector<std::u16string>{message});
    EXPECT_TRUE(entry.data.empty());
    EXPECT_EQ(win::eventlog::FormatEntry(u"Application", entry), message + u"\r\n");
  }
  // A source the log cannot register: its error.
  EXPECT_EQ(m_log->LogData(0, nullptr, nullptr, 8, 0, CComBSTR(u"x")), HRESULT_FROM_WIN32(ERROR_INVALID_PARAMETER));
}

TEST_F(LogTest, WritersOfOneFileNeverOverwriteEachOther) {
  // Several objects append to one file at once; every line arrives whole.
  constexpr int kWriters = 4;
  constexpr int kEntries = 40;
  // One object per thread, so nothing inside an object can order the writers and only the handling
  // of the shared file keeps the lines apart.
  std::vector<CComPtr<INQ2Log>> logs(kWriters);
  for (auto& log : logs) {
    ASSERT_EQ(log.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    ASSERT_EQ(log->put_Destination(4), S_OK);
    ASSERT_EQ(log->put_FilePath(CComBSTR(u"C:\\Logs\\shared.log")), S_OK);
  }
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    // The index is captured by value because the loop changes it while threads start. The rest is
    // captured by reference, which holds since all threads are joined before the locals go away.
    threads.emplace_back([&, w] {
      // COM is initialized per thread, so each writer does it for itself and undoes it at its end.
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      for (int i = 0; i < kEntries; ++i) {
        std::u16string text = u"writer " + std::u16string(1, static_cast<char16_t>(u'A' + w)) + u" line";
        // Two lines per entry, so that a writer cutting in between or overwriting a part would
        // damage the count below.
        logs[w]->LogData(0, CComBSTR(u"PC"), CComBSTR(u"S"), 8, i, CComBSTR(text + u"\r\n" + text));
      }
      CoUninitialize();
    });
  }
  for (auto& thread : threads) thread.join();
  const std::u16string text = ReadUtf16File(u"C:\\Logs\\shared.log");
  std::size_t lines = 0;
  for (std::size_t at = text.find(u" line\r\n"); at != std::u16string::npos; at = text.find(u" line\r\n", at + 1))
    ++lines;
  // 4 writers, 40 entries and 2 lines each make 320 intact line ends.
  EXPECT_EQ(lines, static_cast<std::size_t>(kWriters * kEntries * 2));
  // The search starts at 1 to pass over the mark at the front. Another one would mean that two
  // writers both took the file for new.
  EXPECT_EQ(text.find(u'\xFEFF', 1), std::u16string::npos);  // one byte-order mark
}

// No path is set, so the entry goes to Calvorix.log in the data folder, although get_FilePath
// reports an empty text.
TEST_F(LogTest, NewFileGetsItsMarkAndDefaultPath) {
  ASSERT_EQ(m_log->put_Destination(4), S_OK);
  EXPECT_EQ(Log(u"default"), S_OK);
  std::u16string text = ReadUtf16File(DataFolder() + u"\\Calvorix.log");
  EXPECT_EQ(text.substr(0, 1), u"\xFEFF");
  EXPECT_NE(text.find(u"\t0x8\t0x40000019\tdefault\r\n"), std::u16string::npos);
}

}  // namespace
