// Processes: CreateProcessW and the process handles (waitable, signalled at
// exit), the command line as Windows splits it, the processes of this
// prefix, and ShellExecuteExW for programs and documents.
//
// A process started through the platform is a Linux process running the
// program that the Windows path names on the prefix's drives. Every such
// process is recorded in <prefix>/run/processes/<pid> (its image path) so
// that EnumProcesses lists the processes of this prefix (and always the
// caller itself); the child inherits CALVORIX_PREFIX.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "win/fs.h"  // SYNCHRONIZE
#include "win/sync.h"
#include "win/types.h"

using HWND = struct HWND__*;
using HKEY = struct HKEY__*;
using PDWORD = DWORD*;

// Creation flags.
inline constexpr DWORD DEBUG_PROCESS = 0x00000001;
inline constexpr DWORD DETACHED_PROCESS = 0x00000008;
inline constexpr DWORD CREATE_NEW_CONSOLE = 0x00000010;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
// Priority classes (SetPriorityClass).
inline constexpr DWORD IDLE_PRIORITY_CLASS = 0x00000040;
inline constexpr DWORD HIGH_PRIORITY_CLASS = 0x00000080;
inline constexpr DWORD REALTIME_PRIORITY_CLASS = 0x00000100;
inline constexpr DWORD BELOW_NORMAL_PRIORITY_CLASS = 0x00004000;
inline constexpr DWORD ABOVE_NORMAL_PRIORITY_CLASS = 0x00008000;
inline constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
inline constexpr DWORD CREATE_UNICODE_ENVIRONMENT = 0x00000400;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

// Process access rights.
inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_VM_READ = 0x0010;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  BYTE* lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

struct IO_COUNTERS {
  ULONGLONG ReadOperationCount;
  ULONGLONG WriteOperationCount;
  ULONGLONG OtherOperationCount;
  ULONGLONG ReadTransferCount;
  ULONGLONG WriteTransferCount;
  ULONGLONG OtherTransferCount;
};
using PIO_COUNTERS = IO_COUNTERS*;

// ShellExecuteExW.
inline constexpr ULONG SEE_MASK_DEFAULT = 0x00000000;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x00000400;
inline constexpr ULONG SEE_MASK_NOASYNC = 0x00000100;
inline constexpr ULONG SEE_MASK_FLAG_DDEWAIT = 0x00000100;
inline constexpr ULONG SEE_MASK_UNICODE = 0x00004000;
inline constexpr ULONG SEE_MASK_NO_CONSOLE = 0x00008000;
// ShellExecuteW's error results (a value above 32 is success).
inline constexpr INT_PTR SE_ERR_FNF = 2;
inline constexpr INT_PTR SE_ERR_PNF = 3;
inline constexpr INT_PTR SE_ERR_ACCESSDENIED = 5;
inline constexpr INT_PTR SE_ERR_NOASSOC = 31;
inline constexpr DWORD ERROR_NO_ASSOCIATION = 1155;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIconOrMonitor;
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

extern "C" {
CALVORIX_EXPORT BOOL CreateProcessW(LPCWSTR application_name, LPWSTR command_line,
                                    LPSECURITY_ATTRIBUTES process_attributes, LPSECURITY_ATTRIBUTES thread_attributes,
                                    BOOL inherit_handles, DWORD creation_flags, LPVOID environment,
                                    LPCWSTR current_directory, LPSTARTUPINFOW startup_info,
                                    LPPROCESS_INFORMATION process_information);
CALVORIX_EXPORT BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
CALVORIX_EXPORT BOOL TerminateProcess(HANDLE process, UINT exit_code);
CALVORIX_EXPORT HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
CALVORIX_EXPORT DWORD GetProcessId(HANDLE process);
// The ids of this prefix's live processes (see above).
CALVORIX_EXPORT BOOL EnumProcesses(DWORD* ids, DWORD bytes, DWORD* bytes_returned);
CALVORIX_EXPORT BOOL GetProcessIoCounters(HANDLE process, PIO_COUNTERS counters);
// The class is remembered per process (this process only): the host's
// scheduler is not asked, so a later GetPriorityClass answers what was set.
CALVORIX_EXPORT BOOL SetPriorityClass(HANDLE process, DWORD priority_class);
CALVORIX_EXPORT DWORD GetPriorityClass(HANDLE process);
CALVORIX_EXPORT BOOL GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                                     LPFILETIME user);
// A process's image: the Windows path it was started from (a program not
// on a drive of the prefix answers with its host file name). A process has
// one module, its image.
CALVORIX_EXPORT BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, PDWORD size);
CALVORIX_EXPORT BOOL EnumProcessModules(HANDLE process, HMODULE* modules, DWORD bytes, LPDWORD needed);
CALVORIX_EXPORT DWORD GetModuleBaseNameW(HANDLE process, HMODULE module, LPWSTR name, DWORD size);
CALVORIX_EXPORT DWORD GetModuleFileNameExW(HANDLE process, HMODULE module, LPWSTR name, DWORD size);
[[noreturn]] CALVORIX_EXPORT void ExitProcess(UINT exit_code);
CALVORIX_EXPORT LPWSTR GetCommandLineW();
// Splits as Windows does; free the result with LocalFree.
CALVORIX_EXPORT LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* count);

CALVORIX_EXPORT BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info);
CALVORIX_EXPORT HINSTANCE ShellExecuteW(HWND hwnd, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory,
                                        INT show);
// ShellExecuteW with its texts in the ANSI code page.
CALVORIX_EXPORT HINSTANCE ShellExecuteA(HWND hwnd, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                                        INT show);
}

namespace win::process {

// The machine's consent to elevation, as a user would answer the prompt
// (the administrator sets it; win::com::SetElevationConsent). Until it is
// set every request is declined.
DWORD SetElevationConsent(bool approve);
bool ElevationConsentGiven();

// Whether the program at host path `program` asks for administrator rights:
// its manifest beside it ("<program>.manifest", read as Windows reads an
// external manifest) requests the execution level "requireAdministrator".
bool RequiresAdministrator(const std::filesystem::path& program);

// The command line split by the rules of CommandLineToArgvW.
std::vector<std::u16string> SplitCommandLine(std::u16string_view command_line);
// One argument quoted so that SplitCommandLine gives it back unchanged.
std::u16string QuoteArgument(std::u16string_view argument);

// How a program of the prefix is started (used by CreateProcessW and the
// service manager).
struct LaunchRequest {
  std::u16string application;            // Windows path; empty: the first token of the command line
  std::u16string command_line;           // as Windows passes it
  std::u16string directory;              // Windows path; empty: the caller's
  std::vector<std::string> environment;  // "NAME=value" (UTF-8); empty: the caller's
  bool has_environment = false;
  bool new_session = false;  // detach from the caller's session (services)
  std::string output_file;   // host file for stdout/stderr; empty: inherited
  // Another account to run the program as (CreateProcessAsUserW; only the
  // administrator may): the child takes its groups, group and user before
  // the program starts.
  bool as_account = false;
  unsigned account_uid = 0;
  // The session the process is recorded in; kCallerSession: the starter's
  // (0 for a new_session start by the service manager).
  DWORD session = kCallerSession;
  static constexpr DWORD kCallerSession = 0xFFFFFFFFu;
  // When set, the program is started under a keeper of its own, its parent
  // whatever becomes of the starter: the read end of a pipe comes back
  // here, on which the keeper writes the program's exit code (a DWORD) at
  // its end. Whoever holds it learns the end, as a process handle does.
  int* end_report = nullptr;
};
// Starts the program; returns a Win32 error code, and the pid and a process
// handle (not inserted when `handle` is null).
DWORD Launch(const LaunchRequest& request, DWORD* pid, HANDLE* handle);
// A handle to a process that another process of the machine started for
// this one (the elevation broker, as the administrator): `wait_for_end`
// runs on a thread of its own and gives the exit code once the process has
// ended, which signals the handle.
HANDLE AdoptStartedProcess(DWORD pid, std::function<DWORD()> wait_for_end);
// A handle to the kept program `pid` whose end report (LaunchRequest::
// end_report) this process holds: signalled with the program's exit code
// when it ends. The handle owns the descriptor.
HANDLE KeptProcessHandle(DWORD pid, int end_report);

// Finds the host file of a program named by a Windows path or a bare name
// (".exe" appended when missing; a bare name is looked for in the current
// folder, C:\Windows\System32, C:\Windows and the PATH folders of the
// prefix; root's and a service's starts skip the current folder).
// The session a process of the prefix was recorded in when it started;
// false for a process the platform did not start or whose record is not
// the administrator's or this account's (anyone else could forge it).
bool RecordedSession(DWORD pid, DWORD* session);
// The host account a live process runs as; false when it is gone.
bool ProcessAccount(DWORD pid, unsigned* uid);

DWORD ResolveProgram(std::u16string_view name, std::filesystem::path* host, std::u16string* windows_path);

}  // namespace win::process
