// The engine's event-log writer and the operations' refusal information,
// against the utilities library's log object in a fresh machine.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Nq2Utils.h"
#include "common/eventlog/EngineEventLog.h"
#include "common/notify/LocalComputerName.h"
#include "engine/server/OperationError.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/registry.h"

namespace {

// Drives the log writer and the refusal reporter from outside and checks what they leave behind:
// return codes, the UTF-16 log file, the Application event log and the thread's COM error object.
// The tests first put the utilities library into the registration state they need, then write a
// binary LogSettings value that picks the destination, then log and read back. Registry, drives
// and registrations are shared by the process, so each test sets up what it depends on instead of
// relying on its neighbours.
class EngineEventLogTest : public ::testing::Test {
 protected:
  // Registers (or unregisters) the utilities library through its own export.
  static void RegisterUtilities(bool do_register = true) {
    // Without the variable the library is looked for in the current directory.
    const char* bin = ::getenv("CALVORIX_BIN_DIR");
    std::string library = (std::filesystem::path(bin ? bin : ".") / "Nq2Utils.dll").string();
    void* handle = ::dlopen(library.c_str(), RTLD_NOW);
    // A fatal assertion returns from this helper alone, so after a failure here the calling test
    // still runs on and its own checks fail as well.
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto update =
        reinterpret_cast<HRESULT (*)()>(::dlsym(handle, do_register ? "DllRegisterServer" : "DllUnregisterServer"));
    ASSERT_NE(update, nullptr);
    ASSERT_EQ(update(), S_OK);
  }
  // Reads at most 65536 bytes, which is 32768 UTF-16 units. A file that cannot be opened gives a
  // marker text that contains none of the strings the tests look for, while an empty file gives an
  // empty string.
  static std::u16string ReadUtf16File(const std::u16string& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return u"<missing>";
    std::vector<BYTE> bytes(1 << 16);
    DWORD done = 0;
    ReadFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr);
    CloseHandle(file);
    std::u16string text;
    // Joins little-endian byte pairs, so the bytes 0x43 0x00 become u"C". The i + 1 bound drops an
    // odd last byte instead of reading past the data that arrived.
    for (DWORD i = 0; i + 1 < done; i += 2) text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    return text;
  }
};

TEST_F(EngineEventLogTest, EntriesGoThroughTheLogObjectUnderTheEngineSource) {
  // Without the utilities library the creation error comes back.
  RegisterUtilities(false);
  // Unregistering first makes this result independent of any registration made earlier in the
  // process.
  EXPECT_EQ(LogEngineEvent(kEngineEventInformation, 0x40000018, u"Starting"), REGDB_E_CLASSNOTREG);

  RegisterUtilities();
  // The product's settings: the log file only, at a path of its own.
  const std::u16string path = u"C:\\Logs\\engine.log";
  // Little-endian DWORDs; the third is the byte length of the path with its two-byte terminator.
  // The path here has 18 units, so it is 18 * 2 + 2 = 38. The length is stored through a single
  // BYTE, so a path longer than 126 units would not fit this construction.
  std::vector<BYTE> settings = {15, 0, 0, 0, 4, 0, 0, 0, static_cast<BYTE>(path.size() * 2 + 2), 0, 0, 0};
  for (char16_t unit : path) {
    settings.push_back(static_cast<BYTE>(unit));
    settings.push_back(static_cast<BYTE>(unit >> 8));
  }
  // The first two zero bytes are the path's terminator, already counted in the length above. The
  // remaining six bytes follow the path in the value.
  settings.insert(settings.end(), {0, 0, 2, 0, 0, 0, 0, 0});
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"LogSettings",
                                     settings.data(), settings.size()),
            ERROR_SUCCESS);

  EXPECT_EQ(LogEngineEvent(kEngineEventInformation, 0x40000018, u"Starting defragmentation of C:"), S_OK);
  EXPECT_EQ(LogEngineEventW(kEngineEventError, 0x4000001B, u"Out of free space\r\non C:"), S_OK);
  std::u16string computer;
  GetLocalComputerName(computer);
  const std::u16string text = ReadUtf16File(path);
  // The search starts at the tab before the computer name, so whatever precedes it on the line is
  // left unchecked.
  const std::u16string middle = u"\t" + computer + u"\tNq2Engine\t";
  EXPECT_NE(text.find(middle + u"0x8\t0x40000018\tStarting defragmentation of C:\r\n"), std::u16string::npos);
  // A message with a line break becomes two lines in the file, and the second repeats the type and
  // id. The id is written in lower-case hex, so 0x4000001B appears as 0x4000001b.
  EXPECT_NE(text.find(middle + u"0x2\t0x4000001b\tOut of free space\r\n"), std::u16string::npos);
  EXPECT_NE(text.find(middle + u"0x2\t0x4000001b\ton C:\r\n"), std::u16string::npos);

  // Settings that cannot be read: their error, nothing written.
  ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0"), ERROR_SUCCESS);
  EXPECT_EQ(LogEngineEvent(kEngineEventInformation, 0x40000019, u"Completed"),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(ReadUtf16File(path).find(u"Completed"), std::u16string::npos);
}

TEST_F(EngineEventLogTest, EventLogShowsTheTextThroughTheEngineMessageTable) {
  RegisterUtilities();
  // The engine's source, its program (with its message table) on drive Q:.
  const char* bin = ::getenv("CALVORIX_BIN_DIR");
  // Drive Q: maps to the build output directory, so the Windows path registered below leads to the
  // engine program built there.
  ASSERT_EQ(win::fs::AttachDrive('q', std::filesystem::path(bin ? bin : ".")), ERROR_SUCCESS);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE,
                                     u"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Nq2Engine",
                                     u"EventMessageFile", u"Q:\\Nq2Engine.exe"),
            ERROR_SUCCESS);
  // Same layout as in the file test, with 2 instead of 4 in the second DWORD and a path length of
  // 2, which is an empty path holding just its terminator.
  const std::vector<BYTE> event_log_only = {15, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", u"LogSettings",
                                     event_log_only.data(), event_log_only.size()),
            ERROR_SUCCESS);
  struct Case {
    DWORD id;
    bool in_table;
  };
  for (const Case& c :
       {Case{0, true}, Case{0x40000006, true}, Case{0x40000018, true}, Case{0x40000043, true}, Case{0x400000CC, true},
        Case{0x4000020D, true}, Case{0x40000007, false}, Case{0x4000020E, false}}) {
    const std::u16string message = u"Defragmentation of C: completed";
    ASSERT_EQ(LogEngineEvent(kEngineEventSuccess, static_cast<int>(c.id), message), S_OK);
    std::vector<win::eventlog::Entry> entries = win::eventlog::ReadLog(u"Application");
    ASSERT_FALSE(entries.empty());
    // The log keeps the entries of earlier rounds, so the one just written is the last.
    const win::eventlog::Entry& entry = entries.back();
    EXPECT_EQ(entry.source, u"Nq2Engine");
    EXPECT_EQ(entry.event_id, c.id);
    EXPECT_EQ(entry.type, EVENTLOG_SUCCESS);
    // Ids of the table show the text and a line break; others only the bare string.
    EXPECT_EQ(win::eventlog::FormatEntry(u"Application", entry), c.in_table ? message + u"\r\n" : message) << c.id;
  }
  win::fs::DetachDrive('q');
}

TEST_F(EngineEventLogTest, RefusalsBecomeErrorInformationOfTheOperationInterface) {
  // The expected source text is the class's ProgID, which comes from the registration made here.
  RegisterUtilities();
  // Any registered class stands for an operation's class here.
  ReportOperationError(CLSID_NQ2Log, u"The drive is not ready.");
  IErrorInfo* info = nullptr;
  // GetErrorInfo hands over the thread's error object and clears it, so it can be fetched once. It
  // answers S_FALSE when there is none, and the reference received must be released.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  win::atl::CComBSTR source, description, help;
  GUID guid{};
  EXPECT_EQ(info->GetSource(&source), S_OK);
  EXPECT_EQ(info->GetDescription(&description), S_OK);
  EXPECT_EQ(info->GetGUID(&guid), S_OK);
  info->GetHelpFile(&help);
  info->Release();
  EXPECT_EQ(source.str(), u"NQ2Utils.NQ2Log.1");
  EXPECT_EQ(description.str(), u"The drive is not ready.");
  // Written out as a literal, so the check does not depend on the constant that the reporting code
  // uses.
  const GUID operation = {0xC5D33E49, 0xDC89, 0x4075, {0x8E, 0xED, 0x17, 0xB2, 0x53, 0x5E, 0x9C, 0x6E}};
  EXPECT_EQ(guid, operation);
  EXPECT_EQ(help.str(), u"");
}

}  // namespace
