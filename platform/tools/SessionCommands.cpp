// Prefix tool commands of the console session: who is logged on at the
// console, and what its user does (input, screen saver, monitor power), so
// that tests can play the user the per-session programs watch.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/tools/PrefixTool.h"
#include "win/errors.h"
#include "win/text.h"
#include "win/time.h"
#include "win/winuser.h"
#include "win/wtsapi.h"

namespace {

// Changes the console session either through its stored state or by calling the session and window
// functions. session-input and screen-saver read the whole ConsoleState, set one field and write
// it all back through Store, so the other fields go back as they were read. Logon, logoff and
// monitor power are each one call that does the work. A wrong number of arguments, or a word other
// than on or off, is refused before anything is changed.
int Store(const char* command, const win::session::ConsoleState& state) {
  DWORD error = win::session::WriteConsoleState(state);
  if (error != ERROR_SUCCESS) return cvxprefix::Fail(command, error);
  return 0;
}

// Takes exactly one argument, "on" or "off" in lower case. When it returns false, *on is left as
// it was, so callers must test the result before using it.
bool OnOff(const std::vector<std::string>& args, bool* on) {
  if (args.size() != 1 || (args[0] != "on" && args[0] != "off")) return false;
  *on = args[0] == "on";
  return true;
}

cvxprefix::PrefixCommand console_logon(
    "console-logon", "USER",
    "log the host account USER on at the console session (session 1), its registry hives loaded",
    [](const std::vector<std::string>& args) {
      if (args.size() != 1) return cvxprefix::Fail("console-logon: one account name", ERROR_INVALID_PARAMETER);
      const DWORD error = win::session::LogonConsoleUser(win::FromUtf8(args[0]));
      // Success gives exit code 0; otherwise Fail prints the account name with the error code and
      // gives 1.
      return error == ERROR_SUCCESS ? 0 : cvxprefix::Fail("console-logon " + args[0], error);
    });

cvxprefix::PrefixCommand console_logoff(
    "console-logoff", "", "log the console's user off: its hives written back into its profile, nobody at the console",
    [](const std::vector<std::string>& args) {
      if (!args.empty()) return cvxprefix::Fail("console-logoff takes no arguments", ERROR_INVALID_PARAMETER);
      const DWORD error = win::session::LogoffConsoleUser();
      return error == ERROR_SUCCESS ? 0 : cvxprefix::Fail("console-logoff", error);
    });

cvxprefix::PrefixCommand session_input(
    "session-input", "[MS-AGO]", "the console's user gives input now (or MS-AGO milliseconds ago)",
    [](const std::vector<std::string>& args) {
      if (args.size() > 1) return cvxprefix::Fail("session-input: at most one time", ERROR_INVALID_PARAMETER);
      // The time is read as decimal milliseconds; without an argument it is 0, which makes the
      // input happen now.
      const DWORD ago = args.empty() ? 0 : static_cast<DWORD>(std::strtoul(args[0].c_str(), nullptr, 10));
      win::session::ConsoleState state = win::session::ReadConsoleState();
      // Unsigned subtraction wraps when `ago` exceeds the tick count: at tick 1000 with 3000 ago
      // it gives 4294965296, and a later DWORD subtraction from tick 1000 yields 3000 again.
      state.last_input = GetTickCount() - ago;
      std::printf("session-input: last input at tick %u\n", state.last_input);
      return Store("session-input", state);
    });

cvxprefix::PrefixCommand screen_saver("screen-saver", "on|off", "start or end the console session's screen saver",
                                      [](const std::vector<std::string>& args) {
                                        bool on = false;
                                        if (!OnOff(args, &on))
                                          return cvxprefix::Fail("screen-saver: on or off", ERROR_INVALID_PARAMETER);
                                        // Read only after the argument has been accepted, and
                                        // written back at once by Store.
                                        win::session::ConsoleState state = win::session::ReadConsoleState();
                                        state.screen_saver = on;
                                        return Store("screen-saver", state);
                                      });

cvxprefix::PrefixCommand monitor("monitor", "on|off",
                                 "switch the console's monitor and tell the windows registered for its power setting",
                                 [](const std::vector<std::string>& args) {
                                   bool on = false;
                                   if (!OnOff(args, &on))
                                     return cvxprefix::Fail("monitor: on or off", ERROR_INVALID_PARAMETER);
                                   // The result is only reported: the command succeeds even if no
                                   // process was told.
                                   const unsigned told = win::ui::SetMonitorPower(on);
                                   std::printf("monitor %s: %u processes told\n", args[0].c_str(), told);
                                   return 0;
                                 });

}  // namespace
