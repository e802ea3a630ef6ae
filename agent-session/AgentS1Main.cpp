// Nq2AgentS1.exe: the per-session agent.
#include <string>

#include "agent-session/AgentS1Module.h"
#include "win/process.h"

namespace {

// The command line after the program's name, as wWinMain receives it.
std::u16string ArgumentsText() {
  const LPWSTR line = GetCommandLineW();
  std::u16string_view text(line ? line : u"");
  std::size_t at = 0;
  if (!text.empty() && text[0] == u'"') {
    const std::size_t close = text.find(u'"', 1);
    at = close == std::u16string_view::npos ? text.size() : close + 1;
  } else {
    while (at < text.size() && text[at] != u' ' && text[at] != u'\t') ++at;
  }
  while (at < text.size() && (text[at] == u' ' || text[at] == u'\t')) ++at;
  return std::u16string(text.substr(at));
}

}  // namespace

int wWinMain(const std::u16string& command_line) { return GetAgentS1Module().WinMain(command_line); }

int main() { return wWinMain(ArgumentsText()); }
