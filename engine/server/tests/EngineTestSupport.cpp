// The engine tests' shared pieces (see EngineTestSupport.h).
#include "engine/server/tests/EngineTestSupport.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "engine/server/EngineSettings.h"
#include "win/fs.h"
#include "win/text.h"

namespace {

// Builds and tears down the machine that the tests run on, and looks at its state through external
// programs. Commands are assembled as shell text, with each path or query passed through the
// quoting helper, and run through a pipe that collects their output. The registry export goes
// through a temporary file and is converted to UTF-8, so tests can search it as plain text.
std::string ToolPath() {
  if (const char* bin = std::getenv("CALVORIX_BIN_DIR")) return (std::filesystem::path(bin) / "cvxprefix").string();
  // The fallback assumes a bin directory beside the test's own: /build/tests/x leads to
  // /build/bin/cvxprefix.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "cvxprefix").string();
}

// Returns what the command printed, or an empty string if it could not be started. The exit status
// is not passed on, so callers judge by the output or by the file produced.
std::string RunCommand(const std::string& command) {
  std::string output;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return output;
  char buffer[4096];
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
  ::pclose(pipe);
  return output;
}

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  // A quote cannot be escaped inside single quotes, so it closes the string, adds an escaped quote
  // and opens it again: it's becomes 'it'\''s'.
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

}  // namespace

// The prefix must exist before the registry and drives are initialised in it. The product key is
// created last and left without values, so loading starts from defaults.
void EngineTest::SetUp() {
  m_prefix = std::make_unique<TestPrefix>("engine-settings");
  ASSERT_EQ(win::registry::InitializeMachine(), 0);
  ASSERT_EQ(win::fs::InitializeDrives(), 0u);
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kProductKey), 0);
}

void EngineTest::TearDown() { m_prefix.reset(); }

void EngineTest::SetWindows(int major, int minor, int product_type) {
  const std::u16string version = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  // The numeric values win over the text; a machine that has them loses them.
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, version, u"CurrentMajorVersionNumber");
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, version, u"CurrentMinorVersionNumber");
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, version, u"CurrentVersion",
                                     win::FromUtf8(std::to_string(major) + "." + std::to_string(minor))),
            0);
  // Any type other than 1 or 2 is written as ServerNT.
  const char16_t* type = product_type == 1 ? u"WinNT" : product_type == 2 ? u"LanmanNT" : u"ServerNT";
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                                     u"ProductType", type),
            0);
}

// The process id in the file name keeps test processes running at the same time apart.
std::string EngineTest::ExportMachineKey(const std::string& path) {
  const std::filesystem::path file =
      std::filesystem::temp_directory_path() / ("cvx-export-" + std::to_string(::getpid()) + ".reg");
  RunCommand(ToolPath() + " reg-export " + Quoted("HKEY_LOCAL_MACHINE\\" + path) + " " + Quoted(file.string()) +
             " 2>&1");
  std::ifstream in(file, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Removed after reading, so a later export that fails cannot pick up this one's content.
  std::filesystem::remove(file);
  if (bytes.size() < 2) return std::string();
  // Skips the two-byte mark at the start and drops an odd last byte: 10 bytes give 4 units. The
  // casts to unsigned char below stop bytes from 0x80 up from being sign-extended into the other
  // half.
  std::u16string text((bytes.size() - 2) / 2, u'\0');
  for (std::size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[2 + 2 * i]) |
                                    (static_cast<unsigned char>(bytes[3 + 2 * i]) << 8));
  return win::ToUtf8(text);
}

std::string EngineTest::Sqlite(const std::string& database, const std::string& sql) {
  // The timeout lets sqlite3 wait up to ten seconds for a database locked by the code under test.
  // Error text is merged into the result, so it shows up in a failed comparison.
  return RunCommand("sqlite3 -cmd '.timeout 10000' " + Quoted(database) + " " + Quoted(sql) + " 2>&1");
}

std::string EngineTest::HostPath(const std::u16string& path) {
  std::filesystem::path host;
  if (win::fs::HostPathOf(path, &host) != 0) return std::string();
  return host.string();
}
