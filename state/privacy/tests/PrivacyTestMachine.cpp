// The machine of the privacy tools' tests (see PrivacyTestMachine.h).
#include "state/privacy/tests/PrivacyTestMachine.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Nq2Utils.h"
#include "common/toolframe/ToolServer.h"
#include "tests/support/include/TestMachine.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

// The helpers here let tests prepare and inspect drive C: from the host side, run shell tools and
// read back the log. Paths in Windows form go through HostOf, on which the file helpers, the fresh
// folders and the made-up users all build. Failures are reported through gtest inside the helpers,
// so a caller sees a failed test rather than an error code, except for RunCommand, which hands
// back a status.
const ToolServerDescription kServer = {
    u"Nq2PrivacyUnit", &GUID_NULL, &GUID_NULL, u"Nq2PrivacyUnitLib", u"Nq2State", "Nq2State", nullptr, 0,
};

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }

std::filesystem::path HostOf(const std::u16string& windows_path) {
  std::filesystem::path host;
  // EXPECT does not stop the caller: a path that cannot be mapped marks the test failed, and
  // whatever host path was set is still returned.
  EXPECT_EQ(win::fs::HostPathOf(windows_path, &host), 0u) << win::ToUtf8(windows_path);
  return host;
}

void WriteHostFile(const std::u16string& windows_path, const std::string& bytes) {
  const std::filesystem::path host = HostOf(windows_path);
  std::filesystem::create_directories(host.parent_path());
  // Binary mode keeps "\r\n" exactly as given, and truncation lets a test replace an ini file by
  // writing it again.
  std::ofstream out(host, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A missing file reads as an empty string, just like an empty one; use Exists to tell them apart.
std::string ReadHostFile(const std::u16string& windows_path) {
  std::ifstream in(HostOf(windows_path), std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Exists(const std::u16string& windows_path) {
  std::error_code error;
  // The status of the link itself is taken, so a link whose target is gone still exists, and a
  // removed link does not count through its target.
  return std::filesystem::exists(std::filesystem::symlink_status(HostOf(windows_path), error));
}

std::u16string FreshFolder(const std::string& name) {
  // One counter serves all names: "a" then "b" give "a-1" and "b-2". It restarts with the process,
  // so new folders are empty only on a fresh drive.
  static std::atomic<int> counter{0};
  const std::u16string folder = u"C:\\t\\" + win::FromUtf8(name + "-" + std::to_string(++counter));
  std::filesystem::create_directories(HostOf(folder));
  return folder;
}

std::string RunCommand(const std::string& command, int* status) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) {
    if (status) *status = -1;
    return output;
  }
  char buffer[4096];
  // The output is drained to its end before pclose waits, so a command with much output cannot
  // block on a full pipe.
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  const int result = ::pclose(pipe);
  // A command ended by a signal has no exit code and gives -1, as does a pipe that could not be
  // opened.
  if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
  return output;
}

std::string Quote(const std::filesystem::path& path) {
  std::string quoted = "'";
  // A single quote cannot be escaped inside single quotes, so it closes them, adds an escaped
  // quote and reopens: it's becomes 'it'\''s'.
  for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string Sqlite(const std::filesystem::path& database, const std::string& sql) {
  int status = 0;
  // Error output is merged in so that the failure message can show what sqlite3 said.
  const std::string output = RunCommand("sqlite3 -batch " + Quote(database) + " " + Quote(sql) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << sql << ": " << output;
  return output;
}

std::filesystem::path FixtureFile(const std::string& name) {
  const char* source = std::getenv("CALVORIX_SOURCE_DIR");
  return std::filesystem::path(source ? source : ".") / "state/privacy/tests/fixtures" / name;
}

// The library must register its classes before the log object can be created, and SaveSettings
// comes last so that it covers the three values set before it. A failed ASSERT leaves only this
// helper, not the calling test.
void LogIntoFile(const std::u16string& windows_path) {
  const char* bin = std::getenv("CALVORIX_BIN_DIR");
  const std::filesystem::path dll = std::filesystem::path(bin ? bin : ".") / "Nq2Utils.dll";
  HMODULE utils = LoadLibraryW(win::FromUtf8(dll.lexically_normal().string()).c_str());
  ASSERT_NE(utils, nullptr);
  auto do_register =
      reinterpret_cast<HRESULT (*)()>(reinterpret_cast<void*>(GetProcAddress(utils, "DllRegisterServer")));
  ASSERT_EQ(do_register(), S_OK);
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0"), 0);
  win::atl::CComPtr<INQ2Log> log;
  ASSERT_EQ(log.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  ASSERT_EQ(log->put_Destination(4), S_OK);
  ASSERT_EQ(log->put_LogFilter(15), S_OK);
  ASSERT_EQ(log->put_FilePath(win::atl::CComBSTR(windows_path)), S_OK);
  ASSERT_EQ(log->SaveSettings(), S_OK);
}

std::string LoggedText(const std::u16string& windows_path) {
  const std::string bytes = ReadHostFile(windows_path);
  std::u16string text;
  // Bytes pair up low first: 41 00 gives "A". The unsigned casts stop a byte such as E9 from
  // spreading its sign into the high half, and an odd last byte is dropped.
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
    text.push_back(
        static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return win::ToUtf8(text);
}

ProfileFolders MakeUser(const std::string& name) {
  // Only the home folder is created; the others are just paths, which WriteHostFile creates when a
  // test first writes below them.
  const std::u16string home = FreshFolder(name);
  ProfileFolders user;
  user.profile_folder = home;
  user.app_data = home + u"\\AppData\\Roaming";
  user.local_app_data = home + u"\\AppData\\Local";
  user.cache = home + u"\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files";
  user.cookies = home + u"\\AppData\\Roaming\\Microsoft\\Windows\\Cookies";
  user.history = home + u"\\AppData\\Local\\Microsoft\\Windows\\History";
  user.recent = home + u"\\AppData\\Roaming\\Microsoft\\Windows\\Recent";
  return user;
}
