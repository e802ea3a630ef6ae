// Prefix tool commands of the COM runtime: the machine's answer to
// elevation prompts, given as a user would give it, and the broker that
// asks it.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "platform/tools/PrefixTool.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/svc.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// The broker as a service of the machine, started at every boot; started
// now too when it is not running. `command` names the tool's command in
// its messages.
int EnsureBroker(const std::string& command) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager.Get()) return cvxprefix::Fail(command + ": the service manager", GetLastError());
  const std::u16string program = u"C:\\Windows\\" + win::FromUtf8(win::com::kElevationBrokerProgram);
  win::UniqueServiceHandle service(CreateServiceW(manager.Get(), win::com::kElevationBrokerService, u"Elevation broker",
                                                  SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START,
                                                  SERVICE_ERROR_NORMAL, program.c_str(), nullptr, nullptr, nullptr,
                                                  nullptr, nullptr));
  if (!service.Get() && GetLastError() == ERROR_SERVICE_EXISTS)
    service.Reset(OpenServiceW(manager.Get(), win::com::kElevationBrokerService, SERVICE_ALL_ACCESS));
  if (!service.Get()) return cvxprefix::Fail(command + ": the elevation broker's service", GetLastError());
  // A broker that dies is started again by the service manager at once,
  // twice a day, then after a minute.
  SC_ACTION actions[] = {{SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 0}, {SC_ACTION_RESTART, 60000}};
  SERVICE_FAILURE_ACTIONSW recovery{24 * 60 * 60, nullptr, nullptr, 3, actions};
  if (!ChangeServiceConfig2W(service.Get(), SERVICE_CONFIG_FAILURE_ACTIONS, &recovery))
    return cvxprefix::Fail(command + ": the elevation broker's recovery", GetLastError());
  if (!StartServiceW(service.Get(), 0, nullptr) && GetLastError() != ERROR_SERVICE_ALREADY_RUNNING)
    return cvxprefix::Fail(command + ": starting the elevation broker", GetLastError());
  // It says it runs once it takes requests.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  SERVICE_STATUS status{};
  while (QueryServiceStatus(service.Get(), &status) && status.dwCurrentState == SERVICE_START_PENDING &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (status.dwCurrentState != SERVICE_RUNNING)
    return cvxprefix::Fail(command + ": the elevation broker did not start", status.dwWin32ExitCode);
  return 0;
}

cvxprefix::PrefixCommand consent(
    "consent", "approve|deny|show",
    "answer the machine's elevation prompts from now on (administrator only; the machine's broker is set up as a "
    "service and started), or show the answer and the prompts shown so far",
    [](const std::vector<std::string>& args) {
      if (args.size() != 1 || (args[0] != "approve" && args[0] != "deny" && args[0] != "show"))
        return cvxprefix::Fail("consent: approve, deny or show", ERROR_INVALID_PARAMETER);
      if (args[0] == "show") {
        std::printf("consent: %s\n", win::com::ElevationConsentGiven() ? "approve" : "deny");
        for (const std::string& prompt : win::com::ElevationPrompts()) std::printf("prompt: %s\n", prompt.c_str());
        return 0;
      }
      if (const DWORD error = win::com::SetElevationConsent(args[0] == "approve"))
        return cvxprefix::Fail("consent " + args[0], error);
      if (const int status = EnsureBroker("consent")) return status;
      std::printf("consent: %s\n", args[0].c_str());
      return 0;
    });

cvxprefix::PrefixCommand broker(
    "broker", "",
    "set up the machine's broker as a service started at every boot, and start it (administrator only): it starts "
    "the services of COM classes for every account, as their own accounts, and asks the consent for elevations",
    [](const std::vector<std::string>& args) {
      if (!args.empty()) return cvxprefix::Fail("broker: no arguments", ERROR_INVALID_PARAMETER);
      if (const int status = EnsureBroker("broker")) return status;
      std::printf("broker: running\n");
      return 0;
    });

}  // namespace
