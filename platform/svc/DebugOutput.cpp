// OutputDebugStringW: a process's debugger output. Windows hands the text to
// an attached debugger and drops it when there is none; here a process has
// a "debugger" when its environment names one in CALVORIX_DEBUGGER:
// "stderr" writes the text to standard error, "log" appends it to the debug
// channel beside the event logs (<prefix>/log/debug.log), one line per call
// with the process id in front. Unset, or any other value: nothing is
// written, as on a machine without a debugger.
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/core/HostCalls.h"
#include "win/eventlog.h"
#include "win/prefix.h"
#include "win/text.h"

namespace {

enum class Debugger { None, StandardError, Log };

Debugger DebuggerOfProcess() {
  const char* setting = std::getenv("CALVORIX_DEBUGGER");
  if (!setting) return Debugger::None;
  if (std::strcmp(setting, "stderr") == 0) return Debugger::StandardError;
  if (std::strcmp(setting, "log") == 0) return Debugger::Log;
  return Debugger::None;
}

// One write, so that the lines of several processes never interleave.
void AppendToChannel(const std::string& line) {
  std::error_code ignored;
  std::filesystem::create_directories(win::PrefixPath("log"), ignored);
  const std::string path = (win::PrefixPath("log") / "debug.log").string();
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return;
  win::host::WriteFull(fd, line.data(), line.size());
  ::close(fd);
}

}  // namespace

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  const Debugger debugger = DebuggerOfProcess();
  if (debugger == Debugger::None) return;
  const std::string utf8 = win::ToUtf8(std::u16string(text));
  if (debugger == Debugger::StandardError) {
    win::host::WriteFull(STDERR_FILENO, utf8.data(), utf8.size());
    return;
  }
  std::string line = std::to_string(::getpid()) + ": " + utf8;
  if (line.empty() || line.back() != '\n') line += '\n';
  AppendToChannel(line);
}
