// Prefix tool commands of the ui module: the machine's power source and the
// end of a session, each broadcast to the windows of the machine's
// processes as Windows broadcasts them.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/tools/PrefixTool.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/sysinfo.h"
#include "win/winuser.h"

namespace {

constexpr char16_t kPowerStatusKey[] = u"SYSTEM\\CurrentControlSet\\Control\\Power\\Status";
// A power change may make a window call other programs before it answers.
constexpr DWORD kPowerAnswerMs = 60000;

cvxprefix::PrefixCommand power_source(
    "power-source", "ac|battery|unknown", "switch the machine's power line and tell every window (WM_POWERBROADCAST)",
    [](const std::vector<std::string>& args) {
      if (args.size() != 1) return cvxprefix::Fail("power-source: ac, battery or unknown", ERROR_INVALID_PARAMETER);
      DWORD line = args[0] == "ac"        ? AC_LINE_ONLINE
                   : args[0] == "battery" ? AC_LINE_OFFLINE
                   : args[0] == "unknown" ? AC_LINE_UNKNOWN
                                          : 0xFFFFFFFF;
      if (line == 0xFFFFFFFF) return cvxprefix::Fail("power-source " + args[0], ERROR_INVALID_PARAMETER);
      LSTATUS status = win::registry::SetDword(HKEY_LOCAL_MACHINE, kPowerStatusKey, u"ACLineStatus", line);
      if (status != ERROR_SUCCESS) return cvxprefix::Fail("power-source", status);
      auto reply = win::ui::BroadcastSystemMessage(WM_POWERBROADCAST, PBT_APMPOWERSTATUSCHANGE, 0,
                                                   win::ui::BroadcastTarget::kAllSessions, kPowerAnswerMs);
      std::printf("power-source %s: %u processes told\n", args[0].c_str(), reply.processes);
      return 0;
    });

cvxprefix::PrefixCommand session_end(
    "session-end", "logoff|shutdown|restart [--cancel|--force]",
    "end the interactive session (log-off) or every session (shut-down, restart): WM_QUERYENDSESSION, then "
    "WM_ENDSESSION; --cancel calls the end off after the query, --force asks no window; a restart that ends "
    "then boots the machine (as `boot`)",
    [](const std::vector<std::string>& args) {
      const bool known = !args.empty() && (args[0] == "logoff" || args[0] == "shutdown" || args[0] == "restart");
      const std::string option = args.size() == 2 ? args[1] : "";
      if (!known || args.size() > 2 || (args.size() == 2 && option != "--cancel" && option != "--force"))
        return cvxprefix::Fail("session-end: logoff, shutdown or restart, optionally --cancel or --force",
                               ERROR_INVALID_PARAMETER);
      const bool ended = win::ui::EndSession(args[0] == "logoff", option == "--cancel", option == "--force");
      std::printf("session-end %s: %s\n", args[0].c_str(), ended ? "ended" : "called off");
      std::fflush(stdout);
      if (ended && args[0] == "restart") return cvxprefix::Run("boot", {});
      return 0;
    });

}  // namespace
