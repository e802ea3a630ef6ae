// Every module of the platform matches names without regard to case by the
// one case table: a name written in one case is found by the other case in
// files, registry keys and values, environment variables, the object
// namespace, mailslots, COM ProgIDs, the kernel's string calls, driver
// services, services and event sources alike, on Latin-1, Greek (final sigma included), Armenian and
// full-width letters. Letters the table leaves alone (the Kelvin sign is not
// "K", "ß" is not "SS") match nowhere.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/include/TestSupport.h"
#include "win/com.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/kernel.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/sync.h"
#include "win/sysinfo.h"
#include "win/text.h"

namespace {

// One row of the test's input. A check stores something under `written`, asks for it by
// `looked_up`, and its answer must equal `same`, so a row with false demands a miss from the
// module. `what` serves as a label in failure messages.
struct NamePair {
  const char* what;
  std::u16string written;
  std::u16string looked_up;
  bool same;
};

const std::vector<NamePair>& Pairs() {
  static const std::vector<NamePair> pairs = {
      {"Latin-1", u"ñandú-çà", u"ÑANDÚ-ÇÀ", true},
      {"Greek with final sigma", u"σοφος", u"ΣΟΦΟΣ", true},
      {"Armenian", u"աբգդ", u"ԱԲԳԴ", true},
      {"full-width", u"ｗｉｄｅ", u"ＷＩＤＥ", true},
      {"Kelvin sign is not K", u"\u212Aelvin", u"Kelvin", false},
      {"sharp s is not SS", u"straße", u"STRASSE", false},
  };
  return pairs;
}

// Wraps the string without copying it: Buffer points into `text`, so the string must outlive the
// result and must not be resized meanwhile. Both lengths are in bytes without a terminator, so
// "ñandú-çà" with its 8 units gives 16. The cast drops const, so the result suits only calls that
// read it.
UNICODE_STRING Us(const std::u16string& text) {
  return {static_cast<USHORT>(text.size() * 2), static_cast<USHORT>(text.size() * 2), const_cast<PWSTR>(text.data())};
}

// Serves as the dispatch routine for every major function of the test driver, so opening and
// closing its device succeed at once. It returns the constant rather than reading the status back,
// because the request must not be touched after IoCompleteRequest.
NTSTATUS CompleteEverything(PDEVICE_OBJECT, PIRP irp) {
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

class NameCaseTest : public ::testing::Test {
 public:
  void SetUp() override { ASSERT_EQ(win::fs::InitializeDrives(), 0u); }
  void TearDown() override {
    // Drivers and driver services stay loaded until the end of the test, so later rows run beside
    // earlier ones and depend on their tags to stay apart.
    for (PDRIVER_OBJECT driver : drivers_) win::kernel::DestroyDriverObject(driver);
    for (const auto& service : services_) win::kernel::UnloadDriver(service);
  }

  // Each check writes `written` (made unique by `tag`) and says whether
  // looking `looked_up` up finds it.
  bool FileFound(const std::u16string& tag, const std::u16string& written, const std::u16string& looked_up) {
    // CREATE_NEW fails if the name already exists, so two rows whose tagged names collided would
    // show up here. The share mode is 0, which is why the handle is closed before the second open:
    // a sharing violation would otherwise look like a missing file.
    HANDLE file =
        CreateFileW((u"C:\\" + tag + written + u".txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    EXPECT_NE(file, INVALID_HANDLE_VALUE);
    CloseHandle(file);
    file =
        CreateFileW((u"C:\\" + tag + looked_up + u".txt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  }

  bool KeyFound(const std::u16string& tag, const std::u16string& written, const std::u16string& looked_up) {
    HKEY key = nullptr;
    // Missing parent keys are created along the way, so nothing has to prepare Software\NameCase
    // first.
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\NameCase\\" + tag + written).c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(key);
    if (RegOpenKeyExW(HKEY_CURRENT_USER, (u"Software\\NameCase\\" + tag + looked_up).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
      return false;
    RegCloseKey(key);
    return true;
  }

  // The rows share one key here, unlike in KeyFound, so the tag in the value's name is what
  // separates them.
  bool ValueFound(const std::u16string& tag, const std::u16string& written, const std::u16string& looked_up) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, u"Software\\NameCase", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    const DWORD one = 1;
    EXPECT_EQ(RegSetValueExW(key, (tag + written).c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4),
              ERROR_SUCCESS);
    // With no type, data or size pointer the call asks only whether the value exists.
    const bool found =
        RegQueryValueExW(key, (tag + looked_up).c_str(), nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
  }

  bool VariableFound(const std::u16string& tag, const std::u16string& written, const std::u16string& looked_up) {
    EXPECT_TRUE(SetEnvironmentVariableW((tag + written).c_str(), u"value"));
    WCHAR buffer[16];
    // On success the call returns the length without the terminator, 5 for "value"; a variable
    // that isn't found gives 0.
    return GetEnvironmentVariableW((tag + looked_up).c_str(), buffer, 16) == 5;
  }

  bool DeviceFound(const std::u16string& tag, const std::u16string& written, const std::u16string& looked_up) {
    PDRIVER_OBJECT driver = nullptr;
    // The entry routine does nothing but succeed; the dispatch table is filled in below, before
    // CreateFileW sends the device its first request.
    EXPECT_EQ(win::kernel::CallDriverEntry([](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; },
                                           u"\\Registry\\Machine\\System\\NameCase", &driver),
              STATUS_SUCCESS);
    drivers_.push_back(driver);
    for (auto& entry : driver->MajorFunction) entry = CompleteEverything;
    std::u16string device_name = u"\\Device\\" + tag + written, link_name = u"\\??\\" + tag + written;
    // These views point into the two named strings above, which therefore have to be locals and
    // not temporaries.
    UNICODE_STRING device_text = Us(device_name), link_text = Us(link_name);
    PDEVICE_OBJECT device = nullptr;
    EXPECT_EQ(IoCreateDevice(driver, 0, &device_text, FILE_DEVICE_UNKNOWN, 0, FALSE, &device), STATUS_SUCCESS);
    EXPECT_EQ(IoCreateSymbolicLink(&link_text, &device_text), STATUS_SUCCESS);
    HANDLE handle =
        CreateFileW((u"\\\\.\\" + tag + looked_up).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    CloseHandle(handle);
    return true;
  }

  bool MailslotFound(const std::u16string& tag, const std::u16string& written, const std::u16string& looked_up) {
    // The zeros mean no limit on message size and no waiting on reads.
    HANDLE slot = CreateMailslotW((u"\\\\.\\mailslot\\" + tag + written).c_str(), 0, 0, nullptr);
    EXPECT_NE(slot, INVALID_HANDLE_VALUE);
    HANDLE client = CreateFileW((u"\\\\.\\mailslot\\" + tag + looked_up).c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    bool delivered = false;
    if (client != INVALID_HANDLE_VALUE) {
      DWORD written_bytes = 0, next = 0, count = 0;
      // Opening the client is not proof enough: the message must arrive in this very slot.
      // GetMailslotInfo reports the size of the next message, 2 for "hi", so the slot has to stay
      // open until this has been asked.
      delivered = WriteFile(client, "hi", 2, &written_bytes, nullptr) &&
                  GetMailslotInfo(slot, nullptr, &next, &count, nullptr) && next == 2;
      CloseHandle(client);
    }
    CloseHandle(slot);
    return delivered;
  }

  // Registers a class identifier as the default value of the ProgID's CLSID subkey, then resolves
  // the ProgID by the other spelling. The result is compared with the identifier parsed directly
  // from the text, so finding some other class does not count.
  bool ProgIdFound(const std::u16string& tag, const std::u16string& written, const std::u16string& looked_up) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, (u"Software\\Classes\\NameCase." + tag + written + u"\\CLSID").c_str(),
                              0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    const std::u16string clsid_text = u"{6B29FC40-CA47-1067-B31D-00DD010662DA}";
    // The size is in bytes and includes the terminator: 38 characters plus one, times two, is 78.
    RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(clsid_text.c_str()),
                   static_cast<DWORD>((clsid_text.size() + 1) * 2));
    RegCloseKey(key);
    CLSID expected{}, found{};
    EXPECT_EQ(CLSIDFromString(clsid_text.c_str(), &expected), S_OK);
    if (FAILED(CLSIDFromProgID((u"NameCase." + tag + looked_up).c_str(), &found))) return false;
    return found == expected;
  }

  // Stores nothing, so the tag is unused. It also cross-checks the kernel calls against each
  // other: equality, ordering and upcasing must agree on the pair.
  bool KernelStringsEqual(const std::u16string&, const std::u16string& written, const std::u16string& looked_up) {
    UNICODE_STRING a = Us(written), b = Us(looked_up);
    const bool equal = RtlEqualUnicodeString(&a, &b, TRUE);
    EXPECT_EQ(equal, RtlCompareUnicodeString(&a, &b, TRUE) == 0);
    // A comparison that respects case must reject two different spellings; the first condition
    // lets a row with identical spellings pass.
    EXPECT_FALSE(written != looked_up && RtlEqualUnicodeString(&a, &b, FALSE));
    // Upcasing maps unit for unit, so "straße" with 6 units can't become "STRASSE" with 7, and
    // that row skips this part. For a row expected to match, `looked_up` has to be the upper-case
    // spelling, since the upcased text is compared with it exactly.
    if (written.size() == looked_up.size()) {
      std::u16string upper(written.size(), u'\0');
      // Length starts at 0 and MaximumLength gives the room available. The FALSE passed below
      // makes the call write into this buffer instead of allocating one.
      UNICODE_STRING out{0, static_cast<USHORT>(upper.size() * 2), upper.data()};
      EXPECT_EQ(RtlUpcaseUnicodeString(&out, &a, FALSE), STATUS_SUCCESS);
      EXPECT_EQ(upper == looked_up, equal);
    }
    return equal;
  }

  bool DriverServiceFound(const std::u16string& tag, const std::u16string& written, const std::u16string& looked_up) {
    const std::u16string service = u"NameCase" + tag + written;
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (u"SYSTEM\\CurrentControlSet\\Services\\" + service).c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // The driver library is expected in the same directory as the running test executable,
    // whatever the current directory is.
    const std::u16string image = win::FromUtf8(
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "libname_case_driver.so").string());
    RegSetValueExW(key, u"ImagePath", 0, REG_SZ, reinterpret_cast<const BYTE*>(image.c_str()),
                   static_cast<DWORD>((image.size() + 1) * 2));
    RegCloseKey(key);
    EXPECT_EQ(win::kernel::LoadDriver(service), STATUS_SUCCESS);
    services_.push_back(service);
    // The driver was loaded by its written name; only this question uses the other spelling.
    return win::kernel::IsDriverLoaded(u"NameCase" + tag + looked_up);
  }

  bool ServiceFound(const std::u16string& tag, const std::u16string& written, const std::u16string& looked_up) {
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    EXPECT_NE(manager, nullptr);
    // A demand-start service is not launched by being created, and the test does not start it, so
    // the image path need not lead to a real program.
    SC_HANDLE made = CreateServiceW(manager, (u"NameCase" + tag + written).c_str(), nullptr, SERVICE_ALL_ACCESS,
                                    SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                    u"C:\\NameCase.exe", nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(made, nullptr);
    CloseServiceHandle(made);
    SC_HANDLE found = OpenServiceW(manager, (u"NameCase" + tag + looked_up).c_str(), SERVICE_ALL_ACCESS);
    if (found) {
      // Deleted through the other spelling, the service written is gone.
      EXPECT_TRUE(DeleteService(found));
      // A deleted service disappears once its last handle is closed. `made` was closed earlier and
      // `found` is closed here, so the open that follows must fail.
      CloseServiceHandle(found);
      EXPECT_EQ(OpenServiceW(manager, (u"NameCase" + tag + written).c_str(), SERVICE_QUERY_STATUS), nullptr);
    }
    CloseServiceHandle(manager);
    // The handle is already closed; its value is used just to tell whether the open succeeded.
    return found != nullptr;
  }

  // A source name that isn't recognised can still yield a handle, so the handle proves nothing.
  // The check reports one event through the looked-up name and sees whether the log of the written
  // source grew.
  bool EventSourceFound(const std::u16string& tag, const std::u16string& written, const std::u16string& looked_up) {
    const std::u16string log = u"NameCaseLog";
    EXPECT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE,
                                       u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\" + log + u"\\" + tag + written,
                                       u"EventMessageFile", u""),
              ERROR_SUCCESS);
    // Opens the log afresh for each count and yields 0 if it can't be opened or read.
    auto count = [&log] {
      DWORD records = 0;
      HANDLE reader = OpenEventLogW(nullptr, log.c_str());
      if (reader && !GetNumberOfEventLogRecords(reader, &records)) records = 0;
      if (reader) CloseEventLog(reader);
      return records;
    };
    // The rows share one log, so the check compares against the count just before its own report
    // instead of expecting a fixed total.
    const DWORD before = count();
    HANDLE source = RegisterEventSourceW(nullptr, (tag + looked_up).c_str());
    EXPECT_NE(source, nullptr);
    LPCWSTR strings[] = {u"hello"};
    EXPECT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
    DeregisterEventSource(source);
    return count() == before + 1;  // in the written source's log, not Application
  }

  // Declared first and therefore destroyed last, after TearDown has run and the two lists are
  // gone.
  TestPrefix prefix_{"namecase"};
  std::vector<PDRIVER_OBJECT> drivers_;
  std::vector<std::u16string> services_;
};

TEST_F(NameCaseTest, EveryModuleFindsANameByEitherCaseAlike) {
  using Check = bool (NameCaseTest::*)(const std::u16string&, const std::u16string&, const std::u16string&);
  // The checks share one signature, so a module is added by writing a method and listing it here
  // with a name for failure messages.
  const struct {
    const char* module;
    Check check;
  } modules[] = {
      {"file", &NameCaseTest::FileFound},
      {"registry key", &NameCaseTest::KeyFound},
      {"registry value", &NameCaseTest::ValueFound},
      {"environment variable", &NameCaseTest::VariableFound},
      {"object namespace", &NameCaseTest::DeviceFound},
      {"mailslot", &NameCaseTest::MailslotFound},
      {"COM ProgID", &NameCaseTest::ProgIdFound},
      {"kernel strings", &NameCaseTest::KernelStringsEqual},
      {"driver service", &NameCaseTest::DriverServiceFound},
      {"service", &NameCaseTest::ServiceFound},
      {"event source", &NameCaseTest::EventSourceFound},
  };
  int row = 0;
  for (const NamePair& pair : Pairs()) {
    // Row 0 gets "n0-", row 1 "n1-" and so on. The tag is spelled the same on both sides of a
    // lookup, so the pair alone decides whether the names match.
    const std::u16string tag = u"n" + win::FromUtf8(std::to_string(row++)) + u"-";
    for (const auto& module : modules) {
      // Only the administrator makes services.
      if (module.check == &NameCaseTest::ServiceFound && !win::CurrentUser().is_administrator) continue;
      // An expectation rather than an assertion, so one failing module does not hide the results
      // of the rest.
      EXPECT_EQ((this->*module.check)(tag, pair.written, pair.looked_up), pair.same)
          << module.module << ", " << pair.what;
    }
  }
}

// A log registered under one spelling is read by any other: the records
// written by its source come back through the other case of its name.
TEST_F(NameCaseTest, ALogOpensByEitherCaseOfItsName) {
  // The last two parts of the path are the log and its source, so this one call registers both.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE,
                                     u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\MixedCaseLog\\Writer",
                                     u"EventMessageFile", u""),
            ERROR_SUCCESS);
  HANDLE source = RegisterEventSourceW(nullptr, u"Writer");
  ASSERT_NE(source, nullptr);
  LPCWSTR strings[] = {u"hello"};
  EXPECT_TRUE(ReportEventW(source, EVENTLOG_INFORMATION_TYPE, 0, 1, nullptr, 1, 0, strings, nullptr));
  DeregisterEventSource(source);
  HANDLE reader = OpenEventLogW(nullptr, u"mixedcaselog");
  ASSERT_NE(reader, nullptr);
  DWORD records = 0;
  EXPECT_TRUE(GetNumberOfEventLogRecords(reader, &records));
  // One report was made, so one record must be there; this ties the reader to the log the source
  // wrote to, which a valid handle alone would not show.
  EXPECT_EQ(records, 1u);
  CloseEventLog(reader);
}

// Named objects keep their names' case, as Windows does; only the
// namespace prefix is matched without it.
TEST_F(NameCaseTest, NamedObjectsKeepTheirCaseButNotTheirNamespaces) {
  // Kept open through the lookups below, because a named event ceases to exist when its last
  // handle closes.
  HANDLE made = CreateEventW(nullptr, TRUE, FALSE, u"Global\\ñandú");
  ASSERT_NE(made, nullptr);
  // Only the prefix differs in case here; the next open changes the name itself and must fail.
  HANDLE same = OpenEventW(EVENT_ALL_ACCESS, FALSE, u"gLOBAL\\ñandú");
  EXPECT_NE(same, nullptr);
  EXPECT_EQ(OpenEventW(EVENT_ALL_ACCESS, FALSE, u"Global\\ÑANDÚ"), nullptr);
  if (same) CloseHandle(same);
  CloseHandle(made);
}

}  // namespace
