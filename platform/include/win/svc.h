// The service control manager.
//
// Services are registered under HKLM\SYSTEM\CurrentControlSet\Services\<name>
// (ImagePath, Start, Type, ErrorControl, DisplayName, Description,
// ObjectName, DependOnService, Group; DeleteFlag marks a service deleted
// while in use). A started service is a background process of the prefix
// running the program of ImagePath; its dispatcher
// (StartServiceCtrlDispatcherW) listens on <prefix>/run/services/<name>.sock
// for control requests and keeps the service's status in
// <prefix>/run/services/<name>.status, which every process reads. Only the
// administrator (root) may create, delete, start, stop or change services;
// the dispatcher accepts controls only from root or its own user (peer
// credentials).
//
// The time a started program has to call StartServiceCtrlDispatcherW is
// HKLM\SYSTEM\CurrentControlSet\Control "ServicesPipeTimeout" (milliseconds,
// default 30000); after it StartServiceW fails with 1053.
#pragma once

#include <string>
#include <vector>

#include "win/errors.h"
#include "win/handles.h"
#include "win/types.h"

using SC_HANDLE = struct SC_HANDLE__*;
using LPSC_HANDLE = SC_HANDLE*;
using SERVICE_STATUS_HANDLE = struct SERVICE_STATUS_HANDLE__*;

inline constexpr DWORD ERROR_INVALID_SERVICE_CONTROL = 1052;
inline constexpr DWORD ERROR_SERVICE_NO_THREAD = 1054;
inline constexpr DWORD ERROR_SERVICE_SPECIFIC_ERROR = 1066;
inline constexpr DWORD ERROR_PROCESS_ABORTED = 1067;
inline constexpr DWORD ERROR_SERVICE_NEVER_STARTED = 1077;
inline constexpr DWORD ERROR_SERVICE_NOT_IN_EXE = 1083;

// Access rights.
inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_CREATE_SERVICE = 0x0002;
inline constexpr DWORD SC_MANAGER_ENUMERATE_SERVICE = 0x0004;
inline constexpr DWORD SC_MANAGER_LOCK = 0x0008;
inline constexpr DWORD SC_MANAGER_QUERY_LOCK_STATUS = 0x0010;
inline constexpr DWORD SC_MANAGER_MODIFY_BOOT_CONFIG = 0x0020;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_QUERY_CONFIG = 0x0001;
inline constexpr DWORD SERVICE_CHANGE_CONFIG = 0x0002;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_ENUMERATE_DEPENDENTS = 0x0008;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_PAUSE_CONTINUE = 0x0040;
inline constexpr DWORD SERVICE_INTERROGATE = 0x0080;
inline constexpr DWORD SERVICE_USER_DEFINED_CONTROL = 0x0100;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;
inline constexpr DWORD SC_DELETE = 0x00010000;  // DELETE

// Recovery: what the service manager does when a service's process ends
// without having reported SERVICE_STOPPED (ChangeServiceConfig2W with
// SERVICE_CONFIG_FAILURE_ACTIONS, kept in the service's key as the REG_BINARY
// "FailureActions": the structure's five DWORDs, pointers as 0, then the
// actions). The n-th failure within dwResetPeriod seconds takes action n
// (the last one repeats).
inline constexpr DWORD SERVICE_CONFIG_FAILURE_ACTIONS = 2;
enum SC_ACTION_TYPE : DWORD {
  SC_ACTION_NONE = 0,
  SC_ACTION_RESTART = 1,
  SC_ACTION_REBOOT = 2,
  SC_ACTION_RUN_COMMAND = 3
};
struct SC_ACTION {
  SC_ACTION_TYPE Type;
  DWORD Delay;  // milliseconds
};
struct SERVICE_FAILURE_ACTIONSW {
  DWORD dwResetPeriod;  // seconds; INFINITE: never
  LPWSTR lpRebootMsg;
  LPWSTR lpCommand;
  DWORD cActions;
  SC_ACTION* lpsaActions;
};

// Types.
inline constexpr DWORD SERVICE_KERNEL_DRIVER = 0x01;
inline constexpr DWORD SERVICE_FILE_SYSTEM_DRIVER = 0x02;
inline constexpr DWORD SERVICE_DRIVER = 0x0B;
inline constexpr DWORD SERVICE_WIN32_OWN_PROCESS = 0x10;
inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;
inline constexpr DWORD SERVICE_WIN32 = 0x30;
inline constexpr DWORD SERVICE_INTERACTIVE_PROCESS = 0x100;
inline constexpr DWORD SERVICE_TYPE_ALL = 0x13F;
// Start types.
inline constexpr DWORD SERVICE_BOOT_START = 0;
inline constexpr DWORD SERVICE_SYSTEM_START = 1;
inline constexpr DWORD SERVICE_AUTO_START = 2;
inline constexpr DWORD SERVICE_DEMAND_START = 3;
inline constexpr DWORD SERVICE_DISABLED = 4;
// Error control.
inline constexpr DWORD SERVICE_ERROR_IGNORE = 0;
inline constexpr DWORD SERVICE_ERROR_NORMAL = 1;
inline constexpr DWORD SERVICE_ERROR_SEVERE = 2;
inline constexpr DWORD SERVICE_ERROR_CRITICAL = 3;
inline constexpr DWORD SERVICE_NO_CHANGE = 0xFFFFFFFF;
// States.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;
// Enumeration states.
inline constexpr DWORD SERVICE_ACTIVE = 1;
inline constexpr DWORD SERVICE_INACTIVE = 2;
inline constexpr DWORD SERVICE_STATE_ALL = 3;
// Controls.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;
inline constexpr DWORD SERVICE_CONTROL_PAUSE = 2;
inline constexpr DWORD SERVICE_CONTROL_CONTINUE = 3;
inline constexpr DWORD SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr DWORD SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr DWORD SERVICE_CONTROL_PARAMCHANGE = 6;
inline constexpr DWORD SERVICE_CONTROL_SESSIONCHANGE = 14;
// Controls accepted.
inline constexpr DWORD SERVICE_ACCEPT_STOP = 0x01;
inline constexpr DWORD SERVICE_ACCEPT_PAUSE_CONTINUE = 0x02;
inline constexpr DWORD SERVICE_ACCEPT_SHUTDOWN = 0x04;
inline constexpr DWORD SERVICE_ACCEPT_PARAMCHANGE = 0x08;
inline constexpr DWORD SERVICE_ACCEPT_SESSIONCHANGE = 0x80;
inline constexpr DWORD SERVICE_RUNS_IN_SYSTEM_PROCESS = 0x1;

using SC_STATUS_TYPE = int;
inline constexpr SC_STATUS_TYPE SC_STATUS_PROCESS_INFO = 0;
using SC_ENUM_TYPE = int;
inline constexpr SC_ENUM_TYPE SC_ENUM_PROCESS_INFO = 0;

struct SERVICE_STATUS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
};
using LPSERVICE_STATUS = SERVICE_STATUS*;

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType;
  DWORD dwCurrentState;
  DWORD dwControlsAccepted;
  DWORD dwWin32ExitCode;
  DWORD dwServiceSpecificExitCode;
  DWORD dwCheckPoint;
  DWORD dwWaitHint;
  DWORD dwProcessId;
  DWORD dwServiceFlags;
};
using LPSERVICE_STATUS_PROCESS = SERVICE_STATUS_PROCESS*;

struct QUERY_SERVICE_CONFIGW {
  DWORD dwServiceType;
  DWORD dwStartType;
  DWORD dwErrorControl;
  LPWSTR lpBinaryPathName;
  LPWSTR lpLoadOrderGroup;
  DWORD dwTagId;
  LPWSTR lpDependencies;
  LPWSTR lpServiceStartName;
  LPWSTR lpDisplayName;
};
using LPQUERY_SERVICE_CONFIGW = QUERY_SERVICE_CONFIGW*;

struct ENUM_SERVICE_STATUSW {
  LPWSTR lpServiceName;
  LPWSTR lpDisplayName;
  SERVICE_STATUS ServiceStatus;
};
using LPENUM_SERVICE_STATUSW = ENUM_SERVICE_STATUSW*;

struct ENUM_SERVICE_STATUS_PROCESSW {
  LPWSTR lpServiceName;
  LPWSTR lpDisplayName;
  SERVICE_STATUS_PROCESS ServiceStatusProcess;
};
using LPENUM_SERVICE_STATUS_PROCESSW = ENUM_SERVICE_STATUS_PROCESSW*;

using LPSERVICE_MAIN_FUNCTIONW = void (*)(DWORD argc, LPWSTR* argv);
struct SERVICE_TABLE_ENTRYW {
  LPWSTR lpServiceName;
  LPSERVICE_MAIN_FUNCTIONW lpServiceProc;
};
using LPHANDLER_FUNCTION = void (*)(DWORD control);
using LPHANDLER_FUNCTION_EX = DWORD (*)(DWORD control, DWORD event_type, LPVOID event_data, LPVOID context);

extern "C" {
CALVORIX_EXPORT SC_HANDLE OpenSCManagerW(LPCWSTR machine, LPCWSTR database, DWORD access);
CALVORIX_EXPORT SC_HANDLE CreateServiceW(SC_HANDLE manager, LPCWSTR name, LPCWSTR display_name, DWORD access,
                                         DWORD service_type, DWORD start_type, DWORD error_control, LPCWSTR binary_path,
                                         LPCWSTR load_order_group, LPDWORD tag_id, LPCWSTR dependencies,
                                         LPCWSTR start_name, LPCWSTR password);
CALVORIX_EXPORT SC_HANDLE OpenServiceW(SC_HANDLE manager, LPCWSTR name, DWORD access);
CALVORIX_EXPORT BOOL CloseServiceHandle(SC_HANDLE handle);
CALVORIX_EXPORT BOOL StartServiceW(SC_HANDLE service, DWORD argc, LPCWSTR* argv);
CALVORIX_EXPORT BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status);
CALVORIX_EXPORT BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status);
CALVORIX_EXPORT BOOL QueryServiceStatusEx(SC_HANDLE service, SC_STATUS_TYPE level, LPBYTE buffer, DWORD size,
                                          LPDWORD needed);
CALVORIX_EXPORT BOOL QueryServiceConfigW(SC_HANDLE service, LPQUERY_SERVICE_CONFIGW config, DWORD size, LPDWORD needed);
CALVORIX_EXPORT BOOL ChangeServiceConfigW(SC_HANDLE service, DWORD service_type, DWORD start_type, DWORD error_control,
                                          LPCWSTR binary_path, LPCWSTR load_order_group, LPDWORD tag_id,
                                          LPCWSTR dependencies, LPCWSTR start_name, LPCWSTR password,
                                          LPCWSTR display_name);
// SERVICE_CONFIG_FAILURE_ACTIONS only (restart and none are carried out;
// the reboot message and command are not kept).
CALVORIX_EXPORT BOOL ChangeServiceConfig2W(SC_HANDLE service, DWORD info_level, LPVOID info);
CALVORIX_EXPORT BOOL DeleteService(SC_HANDLE service);
CALVORIX_EXPORT BOOL EnumServicesStatusW(SC_HANDLE manager, DWORD service_type, DWORD state,
                                         LPENUM_SERVICE_STATUSW services, DWORD size, LPDWORD needed, LPDWORD returned,
                                         LPDWORD resume_handle);
CALVORIX_EXPORT BOOL EnumServicesStatusExW(SC_HANDLE manager, SC_ENUM_TYPE level, DWORD service_type, DWORD state,
                                           LPBYTE services, DWORD size, LPDWORD needed, LPDWORD returned,
                                           LPDWORD resume_handle, LPCWSTR group);

// Inside a service process.
CALVORIX_EXPORT BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* table);
// The session of a process: 0 for a service (a process whose dispatcher the
// service manager connected), 1 (the console session) for every other.
// Another process is answered from the record of its start (services 0,
// CreateProcessAsUserW the token's session, other starts the starter's);
// a process without a trustworthy record gives ERROR_ACCESS_DENIED.
CALVORIX_EXPORT BOOL ProcessIdToSessionId(DWORD process_id, DWORD* session_id);
CALVORIX_EXPORT SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExW(LPCWSTR name, LPHANDLER_FUNCTION_EX handler,
                                                                    LPVOID context);
CALVORIX_EXPORT SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR name, LPHANDLER_FUNCTION handler);
CALVORIX_EXPORT BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status);
}

namespace win::svc {

// Kernel driver services (types 1 and 2) are started by the kernel module:
// StartServiceW and the restart call this starter (a Win32 error code), or
// fail with ERROR_NOT_SUPPORTED while none is installed. The stopper answers
// ControlService(STOP) on a driver.
using DriverStarter = DWORD (*)(const std::u16string& service_name);
void SetDriverStarter(DriverStarter starter);
void SetDriverStopper(DriverStarter stopper);

// The state of one service as every process sees it.
struct ServiceInfo {
  std::u16string name;
  std::u16string display_name;
  SERVICE_STATUS_PROCESS status;
  DWORD start_type;
};
// Every registered service, by name.
std::vector<ServiceInfo> ListServices();

// The restart's service step: starts every driver of start type 0 or 1 and
// then every service and driver of start type 2. Returns the first error.
DWORD StartAutomaticServices();

// The shut-down's service step: SERVICE_CONTROL_SHUTDOWN to every running
// service that accepts it (an administrator's call; others change
// nothing). Returns how many services took it.
unsigned NotifyServicesOfShutdown();

// The service manager's watch on the process `pid` of the running service
// `name` (the machine's program services.exe, started by the service
// manager for a service with a restart among its failure actions): waits
// for the process's end and, when it ended without reporting that it
// stopped, takes the service's failure action (a restart after its delay).
// Returns the Win32 result of the restart, 0 when none was due.
DWORD WatchServiceProcess(const std::u16string& name, DWORD pid);

}  // namespace win::svc
