// The command line as Windows splits it (CommandLineToArgvW) and the
// process's own command line (GetCommandLineW).
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "win/core.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/process.h"
#include "win/text.h"

namespace win::process {

namespace {
bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }
}  // namespace

std::vector<std::u16string> SplitCommandLine(std::u16string_view line) {
  std::vector<std::u16string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  // The program name: quotes delimit it, backslashes are plain characters.
  {
    std::u16string first;
    if (i < n && line[i] == u'"') {
      ++i;
      while (i < n && line[i] != u'"') first += line[i++];
      if (i < n) ++i;
    } else {
      while (i < n && !IsBlank(line[i])) first += line[i++];
    }
    args.push_back(first);
  }
  // The arguments: 2n backslashes and a quote give n backslashes and toggle
  // quoting; 2n+1 give n backslashes and a literal quote; a doubled quote
  // inside quotes is one literal quote.
  while (true) {
    while (i < n && IsBlank(line[i])) ++i;
    if (i >= n) break;
    std::u16string arg;
    bool quoted = false;
    while (i < n && (quoted || !IsBlank(line[i]))) {
      if (line[i] == u'\\') {
        std::size_t count = 0;
        while (i < n && line[i] == u'\\') ++count, ++i;
        if (i < n && line[i] == u'"') {
          arg.append(count / 2, u'\\');
          if (count % 2) {
            arg += u'"';
            ++i;
          }
        } else {
          arg.append(count, u'\\');
        }
      } else if (line[i] == u'"') {
        if (quoted && i + 1 < n && line[i + 1] == u'"') {
          arg += u'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

std::u16string QuoteArgument(std::u16string_view argument) {
  if (!argument.empty() && argument.find_first_of(u" \t\"") == std::u16string_view::npos)
    return std::u16string(argument);
  std::u16string out = u"\"";
  std::size_t backslashes = 0;
  for (char16_t c : argument) {
    if (c == u'\\') {
      ++backslashes;
      continue;
    }
    if (c == u'"') {
      out.append(backslashes * 2 + 1, u'\\');
    } else {
      out.append(backslashes, u'\\');
    }
    backslashes = 0;
    out += c;
  }
  out.append(backslashes * 2, u'\\');
  out += u'"';
  return out;
}

}  // namespace win::process

namespace {

// The Windows command line a parent gave us travels in this variable; it is
// taken only when it splits into the arguments we were started with (a
// grandchild inherits the variable too).
std::u16string BuildCommandLine() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::stringstream raw;
  raw << in.rdbuf();
  std::vector<std::string> argv;
  std::string all = raw.str();
  for (std::size_t start = 0; start < all.size();) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    argv.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (const char* given = std::getenv("CALVORIX_COMMAND_LINE")) {
    std::u16string line = win::FromUtf8(given);
    auto split = win::process::SplitCommandLine(line);
    bool same = split.size() == argv.size();
    for (std::size_t i = 1; same && i < argv.size(); ++i) same = win::ToUtf8(split[i]) == argv[i];
    if (same) return line;
  }
  std::u16string line;
  for (std::size_t i = 0; i < argv.size(); ++i) {
    if (i) line += u' ';
    line += win::process::QuoteArgument(win::FromUtf8(argv[i]));
  }
  return line;
}

}  // namespace

extern "C" {

LPWSTR GetCommandLineW() {
  static std::u16string line = BuildCommandLine();
  return line.data();
}

LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* count) {
  if (count == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::vector<std::u16string> args;
  if (command_line == nullptr || *command_line == 0) {
    args = win::process::SplitCommandLine(GetCommandLineW());
    args.resize(1);
  } else {
    args = win::process::SplitCommandLine(command_line);
  }
  // One block: the pointer array, then the strings.
  std::size_t bytes = (args.size() + 1) * sizeof(LPWSTR);
  for (const auto& a : args) bytes += (a.size() + 1) * sizeof(WCHAR);
  auto* block = static_cast<BYTE*>(LocalAlloc(LMEM_FIXED, bytes));
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto** pointers = reinterpret_cast<LPWSTR*>(block);
  auto* text = reinterpret_cast<WCHAR*>(block + (args.size() + 1) * sizeof(LPWSTR));
  for (std::size_t i = 0; i < args.size(); ++i) {
    pointers[i] = text;
    std::memcpy(text, args[i].c_str(), (args[i].size() + 1) * sizeof(WCHAR));
    text += args[i].size() + 1;
  }
  pointers[args.size()] = nullptr;
  *count = static_cast<int>(args.size());
  return pointers;
}

}  // extern "C"
