// ShellExecuteExW and ShellExecuteW: programs are started directly,
// documents through their extension's association in HKCR
// (".ext" -> ProgID -> shell\<verb>\command, "%1" standing for the file).
#include "platform/core/CaseFold.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/text.h"

// The COM runtime is another module: elevation goes through its broker
// when it is linked.
namespace win::com {
// Starts a file for a caller: Execute decides between running it as a program and opening it
// through its registry association, and either way builds a command line for Launch or for the
// elevation broker. ShellExecuteA widens its strings and calls ShellExecuteW, which fills a
// SHELLEXECUTEINFOW and calls ShellExecuteExW, so one path serves all three entry points. Execute
// reports plain error codes; ShellExecuteExW alone turns them into hInstApp codes and the thread's
// last error. On success Started settles who owns the new process's handle.
[[gnu::weak]] DWORD StartElevatedProgram(const std::u16string& application, const std::u16string& command_line,
                                         const std::u16string& directory, DWORD* pid, HANDLE* process);
}

namespace {

// The dot counts only after the last slash, so "C:\a.b\file" has no extension and is treated as a
// program. The result keeps its dot and is case-folded, which lets Execute compare it with
// lower-case literals.
std::u16string ExtensionOf(const std::u16string& file) {
  auto slash = file.find_last_of(u"\\/");
  auto dot = file.rfind(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return {};
  return win::core::CaseKey(file.substr(dot));
}

// Fills "%1"/"%L" with the file and "%*" with the parameters; a command
// without "%1" gets the file appended.
std::u16string FillCommand(const std::u16string& command, const std::u16string& file, const std::u16string& params) {
  // Other text, including an unknown "%2" or a final "%", is copied as it stands. With file
  // C:\a.txt and parameters /p, the command app "%1" %* becomes app "C:\a.txt" /p. The parameters
  // get in only through "%*".
  std::u16string out;
  bool used_file = false;
  for (std::size_t i = 0; i < command.size(); ++i) {
    if (command[i] == u'%' && i + 1 < command.size()) {
      char16_t c = command[i + 1];
      if (c == u'1' || c == u'l' || c == u'L') {
        out += file;
        used_file = true;
        ++i;
        continue;
      }
      if (c == u'*') {
        out += params;
        ++i;
        continue;
      }
    }
    out += command[i];
  }
  // Quoted here because the command has no "%1" and so no quotes of its own around the file.
  if (!used_file) out += u" " + win::process::QuoteArgument(file);
  return out;
}

// The started process's handle goes to the caller when it asks for it.
DWORD Started(SHELLEXECUTEINFOW* info, HANDLE process) {
  // ShellExecute callers test for a value above 32 to recognise success; the exact number carries
  // no meaning.
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(42));
  if (info->fMask & SEE_MASK_NOCLOSEPROCESS) {
    // From here the caller owns the handle and must close it; without the flag it is closed below,
    // which does not end the process.
    info->hProcess = process;
  } else {
    info->hProcess = nullptr;
    CloseHandle(process);
  }
  return 0;
}

DWORD Execute(SHELLEXECUTEINFOW* info) {
  // A larger cbSize is accepted; a smaller one is refused before any later field is read.
  if (info == nullptr || info->lpFile == nullptr || info->cbSize < sizeof(SHELLEXECUTEINFOW)) {
    return ERROR_INVALID_PARAMETER;
  }
  std::u16string verb = info->lpVerb ? win::core::CaseKey(win::WideView(info->lpVerb)) : u"";
  std::u16string file = info->lpFile;
  std::u16string params = info->lpParameters ? info->lpParameters : u"";
  const bool runas = verb == u"runas";
  if (runas && !win::CurrentUser().is_administrator) {
    return ERROR_CANCELLED;  // nobody can consent to the elevation here
  }
  win::process::LaunchRequest request;
  if (info->lpDirectory) request.directory = info->lpDirectory;
  std::u16string ext = ExtensionOf(file);
  std::filesystem::path host;
  std::u16string windows;
  if (ext.empty() || ext == u".exe" || ext == u".com") {
    // Gives both the host path, needed to check the manifest, and the Windows path, needed for the
    // command line.
    DWORD error = win::process::ResolveProgram(file, &host, &windows);
    if (error != 0) return error;
    request.application = windows;
    // The program's own path goes first as argument zero. It is quoted so that a space in it does
    // not split it, while the parameters follow exactly as the caller wrote them.
    request.command_line = win::process::QuoteArgument(windows);
    if (!params.empty()) request.command_line += u" " + params;
    // A program whose manifest requires the administrator, or one started
    // with "runas", runs with the administrator's rights. An ordinary
    // account has none to give: declined without the machine's consent,
    // refused with it. An administrator's process that does not hold them
    // asks the machine's broker, which starts it after the consent.
    if (!win::CurrentProcessElevated() && (runas || win::process::RequiresAdministrator(host))) {
      // Only a manifest can bring an ordinary account here, because "runas" from such an account
      // has already returned above.
      if (!win::CurrentUser().is_administrator)
        return win::process::ElevationConsentGiven() ? ERROR_ACCESS_DENIED : ERROR_CANCELLED;
      // A weak symbol that was not linked has a null address, and calling it would crash.
      if (&win::com::StartElevatedProgram == nullptr) return ERROR_SERVICE_NOT_ACTIVE;
      std::u16string directory = request.directory;
      if (directory.empty()) {
        WCHAR current[MAX_PATH] = {};
        // On a buffer that is too small the call returns the size it needs, so a length of
        // MAX_PATH or more means nothing usable was written and the directory stays empty.
        const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
        if (length > 0 && length < MAX_PATH) directory.assign(current, length);
      }
      HANDLE process = nullptr;
      const DWORD error = win::com::StartElevatedProgram(windows, request.command_line, directory, nullptr, &process);
      if (error != 0) return error;
      return Started(info, process);
    }
  } else {
    // Only a missing path stops a document here; other errors are passed over, since the file need
    // not be a program.
    if (win::process::ResolveProgram(file, &host, &windows) == ERROR_PATH_NOT_FOUND) return ERROR_PATH_NOT_FOUND;
    std::u16string prog_id;
    if (win::registry::GetString(HKEY_CLASSES_ROOT, ext, u"", &prog_id) != 0 || prog_id.empty()) {
      return ERROR_NO_ASSOCIATION;
    }
    std::u16string command;
    // "runas" has no command of its own here, so it uses "open" like an empty verb. Another verb,
    // say "print", must have its own shell\print\command key or the call fails with no
    // association.
    std::u16string use_verb = verb.empty() || verb == u"runas" ? u"open" : verb;
    if (win::registry::GetString(HKEY_CLASSES_ROOT, prog_id + u"\\shell\\" + use_verb + u"\\command", u"", &command) !=
            0 ||
        command.empty()) {
      return ERROR_NO_ASSOCIATION;
    }
    WCHAR expanded[4096];
    DWORD length = ExpandEnvironmentStringsW(command.c_str(), expanded, 4096);
    // The returned length includes the NUL, so 4096 still fits. On failure or a longer result the
    // command is kept unexpanded. Expansion comes before FillCommand so that percent signs in the
    // file's name are not taken for variables.
    if (length > 0 && length <= 4096) command = expanded;
    request.command_line = FillCommand(command, file, params);
  }
  DWORD pid = 0;
  HANDLE process = nullptr;
  DWORD error = win::process::Launch(request, &pid, &process);
  if (error != 0) return error;
  return Started(info, process);
}

}  // namespace

extern "C" {

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  DWORD error = Execute(info);
  if (error != 0) {
    if (info) {
      // These codes are all 32 or below, the range callers read as failure. Errors without a code
      // of their own become SE_ERR_ACCESSDENIED, and the exact error stays available through
      // GetLastError.
      INT_PTR code = error == ERROR_FILE_NOT_FOUND   ? SE_ERR_FNF
                     : error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF
                     : error == ERROR_NO_ASSOCIATION ? SE_ERR_NOASSOC
                                                     : SE_ERR_ACCESSDENIED;
      info->hInstApp = reinterpret_cast<HINSTANCE>(code);
    }
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.hwnd = hwnd;
  info.lpVerb = verb;
  info.lpFile = file;
  info.lpParameters = parameters;
  info.lpDirectory = directory;
  info.nShow = show;
  ShellExecuteExW(&info);
  return info.hInstApp;
}

HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show) {
  // A null string stays null, so defaults such as a missing verb still apply. The first conversion
  // call measures, counting the NUL, and the second fills; text that cannot be converted becomes
  // an empty string. The strings declared below own the memory and must outlive the call.
  auto widen = [](LPCSTR text, std::u16string* wide) -> LPCWSTR {
    if (!text) return nullptr;
    const int length = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    wide->assign(length > 0 ? static_cast<size_t>(length) : 1, u'\0');
    if (length > 0) MultiByteToWideChar(CP_ACP, 0, text, -1, wide->data(), length);
    return wide->c_str();
  };
  std::u16string wide_verb, wide_file, wide_parameters, wide_directory;
  return ShellExecuteW(hwnd, widen(verb, &wide_verb), widen(file, &wide_file), widen(parameters, &wide_parameters),
                       widen(directory, &wide_directory), show);
}

}  // extern "C"
