// The machine's registry editor as the registry cleaner runs it: started
// through CreateProcessW by its bare name, exporting a key tree and
// importing it again byte for byte, and refusing a bad file with a failing
// exit code while changing nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/svc/tests/SvcFixture.h"
#include "win/errors.h"
#include "win/fileaccess.h"
#include "win/process.h"
#include "win/regfile.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

namespace stdfs = std::filesystem;

// Runs the editor as a separate process and judges it by its exit code, the files it writes and
// the state of the registry afterwards. MakeTree fills SOFTWARE\CvxRegedit by way of Set and Wide,
// RunAndWait starts the editor and waits for it, and Bytes fetches an exported file through its
// host path. Waiting matters, because the tests read the results straight after the call. The
// rejection test compares a text export of SOFTWARE taken before and after the failed imports.
class RegeditTest : public MachineTest {
 protected:
  // Runs a command line as the cleaner does (no application name, nothing
  // inherited, a new process group, detached, shown normally) and returns
  // its exit code, or the error of CreateProcessW.
  static DWORD RunAndWait(std::u16string command_line) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    // Without this flag wShowWindow is ignored.
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOW;
    PROCESS_INFORMATION info{};
    // With no application name, the program is the first word of the command line and is searched
    // for. The string is taken by value because CreateProcessW wants a buffer it may write to.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS, nullptr, nullptr, &startup, &info))
      return GetLastError();
    // The exit code is final only once the process has ended; before that GetExitCodeProcess
    // reports STILL_ACTIVE.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, INFINITE), WAIT_OBJECT_0);
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
  }

  // A file that cannot be opened reads as an empty string, so callers check the size or the
  // contents.
  static std::string Bytes(const std::u16string& windows_path) {
    stdfs::path host;
    EXPECT_EQ(win::fs::HostPathOf(windows_path, &host), 0u);
    std::ifstream in(host, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  // Stores the bytes exactly as given, so string data must bring its own terminator. Missing keys
  // along the path are created.
  static void Set(const std::u16string& path, const std::u16string& name, DWORD type, const std::string& data) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                             static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  static std::string Wide(const std::u16string& text) {
    // The extra unit is the terminator: the 11 characters of "the default" become 24 bytes, and an
    // empty string still gives 2.
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
  }

  // A tree with every kind of value the editor writes differently.
  static void MakeTree() {
    const std::u16string root = u"SOFTWARE\\CvxRegedit";
    Set(root, u"", REG_SZ, Wide(u"the default"));
    // Quotes, an equals sign and backslashes in the name, and quotes and backslashes in the data,
    // all have to survive the escaping of the text format; the last two characters are outside
    // ASCII.
    Set(root, u"Quoted \"name\" = \\", REG_SZ, Wide(u"C:\\Program Files\\\"x\"\u00E9\u4E2D"));
    Set(root, u"Empty", REG_SZ, Wide(u""));
    Set(root, u"Expand", REG_EXPAND_SZ, Wide(u"%SystemRoot%\\system32"));
    // Nine UTF-16 units, 18 bytes: each string with its terminator and one more to end the list.
    // Wide would stop at the first zero.
    Set(root, u"Multi", REG_MULTI_SZ, std::string(reinterpret_cast<const char*>(u"one\0two\0\0"), 18));
    std::string binary;
    // The cast keeps the low byte, so i = 37 gives 259 and is stored as 3. Over 300 steps every
    // byte value occurs.
    for (int i = 0; i < 300; ++i) binary += static_cast<char>(i * 7);
    Set(root, u"Binary wrapped over lines", REG_BINARY, binary);
    Set(root, u"EmptyBinary", REG_BINARY, "");
    // The low byte comes first, so this is 0x12345678.
    Set(root, u"Dword", REG_DWORD, std::string("\x78\x56\x34\x12", 4));
    Set(root, u"Qword", REG_QWORD, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8));
    Set(root, u"None", REG_NONE, std::string("\x00\xFF", 2));
    // Creates Sub key on the way to Deeper; the next line then gives it a value of its own.
    Set(root + u"\\Sub key\\Deeper", u"Odd type", 0x20000, "abc");
    Set(root + u"\\Sub key", u"Dword", REG_DWORD, std::string("\0\0\0\0", 4));
    // A key without values, which an export could easily lose because there is nothing but its
    // name to write.
    HKEY empty = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (root + u"\\Empty key").c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &empty, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(empty);
  }
};

TEST_F(RegeditTest, TheEditorIsAProgramOfTheWindowsFolder) {
  DWORD attributes = GetFileAttributesW(u"C:\\Windows\\regedit.exe");
  ASSERT_NE(attributes, INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT), 0u);
  // Usage errors fail rather than doing something else.
  EXPECT_NE(RunAndWait(u"regedit"), 0u);
  EXPECT_NE(RunAndWait(u"regedit /x \"C:\\a.reg\""), 0u);
  EXPECT_NE(RunAndWait(u"regedit /e"), 0u);
}

TEST_F(RegeditTest, ExportThenImportRoundTripsAKeyTreeByteForByte) {
  MakeTree();
  ASSERT_TRUE(CreateDirectoryW(u"C:\\backup", nullptr));
  ASSERT_EQ(RunAndWait(u"regedit /e \"C:\\backup\\first.reg\" \"HKEY_LOCAL_MACHINE\\SOFTWARE\\CvxRegedit\""), 0u);
  const std::string first = Bytes(u"C:\\backup\\first.reg");
  ASSERT_GT(first.size(), 2u);
  EXPECT_EQ(first.substr(0, 2), "\xFF\xFE");  // UTF-16LE with its mark, as the editor writes

  // With the tree gone, the second export can hold only what the import restored.
  ASSERT_EQ(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\CvxRegedit"), 0);
  ASSERT_EQ(RunAndWait(u"regedit /s \"C:\\backup\\first.reg\""), 0u);
  // The same request in another spelling: upper case, with the extension, and a dash in place of
  // the slash.
  ASSERT_EQ(RunAndWait(u"REGEDIT.EXE -E \"C:\\backup\\second.reg\" \"HKEY_LOCAL_MACHINE\\SOFTWARE\\CvxRegedit\""), 0u);
  EXPECT_EQ(Bytes(u"C:\\backup\\second.reg"), first);

  std::u16string value;
  // Two equal exports would not reveal something that both left out, so a few values are also read
  // from the registry itself.
  ASSERT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\CvxRegedit", u"Quoted \"name\" = \\", &value), 0);
  EXPECT_EQ(value, u"C:\\Program Files\\\"x\"\u00E9\u4E2D");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\CvxRegedit\\Sub key\\Deeper", 0, KEY_READ, &key), 0);
  BYTE data[8];
  DWORD type = 0, size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(key, u"Odd type", nullptr, &type, data, &size), 0);
  EXPECT_EQ(type, 0x20000u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "abc");
  RegCloseKey(key);
}

TEST_F(RegeditTest, WithoutAKeyTheWholeRegistryIsExported) {
  MakeTree();
  ASSERT_EQ(RunAndWait(u"regedit /e \"C:\\x.reg\""), 0u);
  const std::string bytes = Bytes(u"C:\\x.reg");
  // The file is UTF-16, two bytes to a unit; the copy avoids reading it through a misaligned
  // pointer. The byte order mark stays at the front and does not disturb the searches.
  std::u16string text(bytes.size() / 2, u'\0');
  std::memcpy(text.data(), bytes.data(), text.size() * 2);
  EXPECT_NE(text.find(u"\r\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\CvxRegedit]\r\n"), std::u16string::npos);
  // The closing bracket is left out, so the root or a key below it will match.
  EXPECT_NE(text.find(u"\r\n[HKEY_USERS"), std::u16string::npos);
}

TEST_F(RegeditTest, ARejectedFileFailsAndChangesNothing) {
  MakeTree();
  const std::string before = [] {
    std::u16string text;
    EXPECT_EQ(win::registry::ExportRegText(HKEY_LOCAL_MACHINE, u"SOFTWARE", &text), 0);
    return win::ToUtf8(text);
  }();
  stdfs::path host;
  ASSERT_EQ(win::fs::HostPathOf(u"C:\\bad.reg", &host), 0u);
  // The key and its first value are valid and only the last line is not. An import that applied
  // lines as it read them would leave Added behind, and the comparison below would show it.
  std::ofstream(host, std::ios::binary) << "Windows Registry Editor Version 5.00\r\n\r\n"
                                           "[HKEY_LOCAL_MACHINE\\SOFTWARE\\CvxRegedit\\Added]\r\n"
                                           "\"Fine\"=dword:00000001\r\n"
                                           "\"Broken\"=dword:nothex\r\n";
  EXPECT_NE(RunAndWait(u"regedit /s \"C:\\bad.reg\""), 0u);
  EXPECT_NE(RunAndWait(u"regedit /s \"C:\\missing.reg\""), 0u);
  std::u16string after;
  ASSERT_EQ(win::registry::ExportRegText(HKEY_LOCAL_MACHINE, u"SOFTWARE", &after), 0);
  EXPECT_EQ(win::ToUtf8(after), before);
  // An export to a folder that does not exist fails too.
  EXPECT_NE(RunAndWait(u"regedit /e \"C:\\no such folder\\x.reg\" \"HKEY_LOCAL_MACHINE\\SOFTWARE\""), 0u);
}

}  // namespace
