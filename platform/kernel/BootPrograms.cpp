// The programs of the session manager's BootExecute value, run by the
// restart after the boot-start drivers and before the services, one after
// the other, each to its end, as Windows runs them before it goes on
// booting. Each starts as a program of the boot phase (KernelInternal.h):
// its own kernel loads the boot-start drivers before its first mount, so a
// driver that mounts the boot volume for it does so there.
//
// An entry is a program's bare name, found in the system folder only (the
// machine's own on the host when C: is an image), and its arguments. The disk checker's entries
// ("autocheck autochk …") run nothing: the platform has no disk checker,
// and its volumes are checked by the file systems' own tools.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/CaseFold.h"
#include "platform/kernel/KernelInternal.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/sync.h"
#include "win/text.h"

extern char** environ;

namespace win::kernel {
namespace {

constexpr const char16_t* kSessionManager = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
// Far more than any list of boot programs.
constexpr DWORD kBootExecuteLimit = 64 * 1024;

std::vector<std::u16string> BootExecuteEntries() {
  std::vector<std::u16string> entries;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return entries;
  std::vector<BYTE> data(kBootExecuteLimit + 2);
  DWORD size = kBootExecuteLimit;
  DWORD type = 0;
  const bool read = RegQueryValueExW(key, u"BootExecute", nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!read || type != REG_MULTI_SZ) return entries;
  const auto* text = reinterpret_cast<const char16_t*>(data.data());
  const std::size_t units = size / 2;
  for (std::size_t at = 0; at < units && text[at] != 0;) {
    std::size_t end = at;
    while (end < units && text[end] != 0) ++end;
    entries.emplace_back(text + at, end - at);
    at = end + 1;
  }
  return entries;
}

bool IsDiskCheckerEntry(const std::u16string& entry) {
  const std::u16string_view word = u"autocheck";
  return entry.size() >= word.size() &&
         win::core::EqualNoCase(std::u16string_view(entry).substr(0, word.size()), word) &&
         (entry.size() == word.size() || entry[word.size()] == u' ');
}

// An entry's program, as the session manager finds it: a bare name in the
// system folder and nowhere else (not the current folder of whoever
// restarted the machine, nor a search path); empty for any other name.
std::u16string BootProgramPath(const std::u16string& entry) {
  const std::vector<std::u16string> words = win::process::SplitCommandLine(entry);
  if (words.empty() || words[0].empty() || words[0] == u"." || words[0] == u".." ||
      words[0].find_first_of(u"\\/:") != std::u16string::npos)
    return {};
  std::filesystem::path host;
  if (win::fs::HostPathOf(u"C:\\Windows\\System32", &host) == ERROR_SUCCESS)
    return u"C:\\Windows\\System32\\" + words[0];
  // A C: on an image runs no program: the machine's system programs are in
  // the machine's own Windows folder on the host (where every machine's are
  // placed), root's like the image.
  std::error_code ec;
  const std::filesystem::path windows = win::PrefixPath("drive_c") / "Windows";
  for (const char* system : {"System32", "system32"})
    if (std::filesystem::is_directory(windows / system, ec))
      return win::fs::MachinePathOf(windows / system) + u"\\" + words[0];
  return {};
}

// Runs one entry to its end; a Win32 error when it could not start.
DWORD RunBootProgram(const std::u16string& entry) {
  win::process::LaunchRequest request;
  request.application = BootProgramPath(entry);
  if (request.application.empty()) {
    std::fprintf(stderr, "boot programs: \"%s\" names no program of the system folder\n", ToUtf8(entry).c_str());
    return ERROR_INVALID_NAME;
  }
  request.command_line = entry;
  for (char** variable = environ; *variable != nullptr; ++variable)
    if (std::strncmp(*variable, kBootPhaseVariable, std::strlen(kBootPhaseVariable)) != 0 ||
        (*variable)[std::strlen(kBootPhaseVariable)] != '=')
      request.environment.emplace_back(*variable);
  request.environment.push_back(std::string(kBootPhaseVariable) + "=1");
  request.has_environment = true;
  HANDLE process = nullptr;
  DWORD pid = 0;
  if (const DWORD error = win::process::Launch(request, &pid, &process)) {
    std::fprintf(stderr, "boot programs: cannot start \"%s\" (error %u)\n", ToUtf8(entry).c_str(),
                 static_cast<unsigned>(error));
    return error;
  }
  WaitForSingleObject(process, INFINITE);
  CloseHandle(process);
  return ERROR_SUCCESS;
}

DWORD RunBootPrograms() {
  DWORD result = ERROR_SUCCESS;
  for (const std::u16string& entry : BootExecuteEntries()) {
    if (entry.empty() || IsDiskCheckerEntry(entry)) continue;
    // A program that cannot start costs only its own part of the restart.
    if (const DWORD error = RunBootProgram(entry); error != ERROR_SUCCESS && result == ERROR_SUCCESS) result = error;
  }
  return result;
}

// After the boot drivers (-1000), before the services (100).
const bool g_boot_programs_registered = [] {
  fs::RegisterRestartStep(-500, "boot programs", [] { return RunBootPrograms(); });
  return true;
}();
}  // namespace

}  // namespace win::kernel
