// Commands of the service manager and the event log: list, start and stop
// services, print a log.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <string>
#include <thread>

#include "platform/tools/PrefixTool.h"
#include "win/errors.h"
#include "win/eventlog.h"
#include "win/handles.h"
#include "win/logon.h"
#include "win/prefix.h"
#include "win/profile.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/text.h"

namespace {

const char* StateName(DWORD state) {
  static const char* names[] = {"?",       "STOPPED",          "START_PENDING", "STOP_PENDING",
                                "RUNNING", "CONTINUE_PENDING", "PAUSE_PENDING", "PAUSED"};
  return state <= SERVICE_PAUSED ? names[state] : "?";
}

const char* StartName(DWORD start) {
  static const char* names[] = {"boot", "system", "auto", "demand", "disabled"};
  return start <= SERVICE_DISABLED ? names[start] : "?";
}

const char* TypeName(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE:
      return "Error";
    case EVENTLOG_WARNING_TYPE:
      return "Warning";
    case EVENTLOG_INFORMATION_TYPE:
      return "Information";
    case EVENTLOG_AUDIT_SUCCESS:
      return "Audit Success";
    case EVENTLOG_AUDIT_FAILURE:
      return "Audit Failure";
    default:
      return "Success";
  }
}

// Opens one service; on failure prints the error and returns null.
SC_HANDLE OpenOne(const std::string& what, const std::string& name, DWORD access, SC_HANDLE* manager) {
  *manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (*manager == nullptr) {
    cvxprefix::Fail(what, GetLastError());
    return nullptr;
  }
  SC_HANDLE service = OpenServiceW(*manager, win::FromUtf8(name).c_str(), access);
  if (service == nullptr) {
    cvxprefix::Fail(what + " " + name, GetLastError());
    CloseServiceHandle(*manager);
  }
  return service;
}

cvxprefix::PrefixCommand service_list("service-list", "", "list the services with their state and start type",
                                      [](const std::vector<std::string>&) {
                                        for (const auto& s : win::svc::ListServices()) {
                                          std::printf("%-24s %-14s %-8s pid %-7u %s\n", win::ToUtf8(s.name).c_str(),
                                                      StateName(s.status.dwCurrentState), StartName(s.start_type),
                                                      s.status.dwProcessId, win::ToUtf8(s.display_name).c_str());
                                        }
                                        return 0;
                                      });

cvxprefix::PrefixCommand service_start("service-start", "NAME [ARG...]",
                                       "start a service (arguments go to its ServiceMain)",
                                       [](const std::vector<std::string>& args) {
                                         if (args.empty())
                                           return cvxprefix::Fail("service-start: NAME missing",
                                                                  ERROR_INVALID_PARAMETER);
                                         SC_HANDLE manager;
                                         SC_HANDLE service = OpenOne("service-start", args[0], SERVICE_START, &manager);
                                         if (service == nullptr) return 1;
                                         std::vector<std::u16string> text;
                                         for (std::size_t i = 1; i < args.size(); ++i)
                                           text.push_back(win::FromUtf8(args[i]));
                                         std::vector<LPCWSTR> argv;
                                         for (const auto& t : text) argv.push_back(t.c_str());
                                         BOOL ok = StartServiceW(service, static_cast<DWORD>(argv.size()), argv.data());
                                         DWORD error = GetLastError();
                                         CloseServiceHandle(service);
                                         CloseServiceHandle(manager);
                                         if (!ok) return cvxprefix::Fail("service-start " + args[0], error);
                                         std::printf("%s: started\n", args[0].c_str());
                                         return 0;
                                       });

cvxprefix::PrefixCommand service_stop(
    "service-stop", "NAME", "stop a service and wait until it has stopped", [](const std::vector<std::string>& args) {
      if (args.empty()) return cvxprefix::Fail("service-stop: NAME missing", ERROR_INVALID_PARAMETER);
      SC_HANDLE manager;
      SC_HANDLE service = OpenOne("service-stop", args[0], SERVICE_STOP | SERVICE_QUERY_STATUS, &manager);
      if (service == nullptr) return 1;
      SERVICE_STATUS status{};
      int result = 0;
      if (!ControlService(service, SERVICE_CONTROL_STOP, &status)) {
        result = cvxprefix::Fail("service-stop " + args[0], GetLastError());
      } else {
        // The service has its wait hint (at most a minute) to finish.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (QueryServiceStatus(service, &status) && status.dwCurrentState != SERVICE_STOPPED &&
               std::chrono::steady_clock::now() < deadline) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (status.dwCurrentState != SERVICE_STOPPED) {
          result = cvxprefix::Fail("service-stop " + args[0], ERROR_SERVICE_REQUEST_TIMEOUT);
        } else {
          std::printf("%s: stopped\n", args[0].c_str());
        }
      }
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
      return result;
    });

cvxprefix::PrefixCommand eventlog("eventlog", "[LOG]", "print the entries of an event log (Application by default)",
                                  [](const std::vector<std::string>& args) {
                                    std::u16string log = args.empty() ? u"Application" : win::FromUtf8(args[0]);
                                    for (const auto& e : win::eventlog::ReadLog(log)) {
                                      std::time_t when = e.time_generated;
                                      std::tm tm{};
                                      gmtime_r(&when, &tm);
                                      char stamp[32];
                                      std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
                                      std::u16string text = win::eventlog::FormatEntry(log, e);
                                      while (!text.empty() && (text.back() == u'\n' || text.back() == u'\r'))
                                        text.pop_back();
                                      std::printf("%u %s %s %s %u (0x%08X) category %u: %s\n", e.record_number, stamp,
                                                  TypeName(e.type), win::ToUtf8(e.source).c_str(), e.event_id & 0xFFFF,
                                                  e.event_id, e.category, win::ToUtf8(text).c_str());
                                    }
                                    return 0;
                                  });

}  // namespace

namespace {

// The password comes on standard input, never on the command line where
// every account could read it.
cvxprefix::PrefixCommand account_password(
    "account-password", "NAME", "set the logon password of an account from standard input (empty: remove it)",
    [](const std::vector<std::string>& args) {
      if (args.empty()) return cvxprefix::Fail("account-password: NAME missing", ERROR_INVALID_PARAMETER);
      std::string password;
      std::getline(std::cin, password);
      std::u16string wide = win::FromUtf8(password);
      SecureZeroMemory(password.data(), password.size());
      const DWORD error = win::SetAccountPassword(win::FromUtf8(args[0]), wide);
      SecureZeroMemory(wide.data(), wide.size() * sizeof(char16_t));
      return error == ERROR_SUCCESS ? 0 : cvxprefix::Fail("account-password " + args[0], error);
    });

cvxprefix::PrefixCommand user_add(
    "user-add", "[--administrator] NAME",
    "make the profile of an account: C:\\Users\\NAME with its ntuser.dat, and its ProfileList entry; "
    "--administrator makes it one of the machine's administrators",
    [](const std::vector<std::string>& args) {
      const bool administrator = !args.empty() && args[0] == "--administrator";
      if (args.size() != (administrator ? 2u : 1u))
        return cvxprefix::Fail("user-add: [--administrator] NAME", ERROR_INVALID_PARAMETER);
      const std::string& name = args.back();
      // The profile first: it takes only a host account's name.
      DWORD error = win::CreateUserProfile(win::FromUtf8(name));
      if (error == ERROR_SUCCESS && administrator)
        error = win::CurrentUser().is_administrator ? win::AddAdministrator(name) : ERROR_ACCESS_DENIED;
      return error == ERROR_SUCCESS ? 0 : cvxprefix::Fail("user-add " + name, error);
    });

cvxprefix::PrefixCommand hive_new("hive-new", "FILE", "write an empty registry hive file (regf) of root's",
                                  [](const std::vector<std::string>& args) {
                                    if (args.empty())
                                      return cvxprefix::Fail("hive-new: FILE missing", ERROR_INVALID_PARAMETER);
                                    const LSTATUS error = win::registry::CreateHiveFile(args[0], 0);
                                    return error == ERROR_SUCCESS
                                               ? 0
                                               : cvxprefix::Fail("hive-new " + args[0], static_cast<DWORD>(error));
                                  });

cvxprefix::PrefixCommand shutdown_requests("shutdown-requests", "", "list the shutdown requests made on this machine",
                                           [](const std::vector<std::string>&) {
                                             for (const std::string& line : win::RecordedShutdownRequests())
                                               std::printf("%s\n", line.c_str());
                                             return 0;
                                           });

}  // namespace
