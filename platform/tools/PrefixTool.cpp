// Entry point of the prefix tool: dispatches to the registered commands.
#include "platform/tools/PrefixTool.h"

#include <cstdio>
#include <map>

#include "win/prefix.h"

namespace cvxprefix {
namespace {

// Keeps a table from command word to usage text, help text and function, and runs the entry that
// the first program argument names. Static PrefixCommand objects fill the table as they are
// constructed; main and Run then only look entries up. An absent or unknown command word prints
// the table to stderr and exits with 2.
struct Entry {
  std::string usage;
  std::string help;
  CommandFn fn;
};

// A local static is built at the first call, so constructors in other source files can register
// commands whatever order the files' statics are initialised in.
std::map<std::string, Entry>& Commands() {
  static std::map<std::string, Entry> commands;
  return commands;
}

int Usage() {
  std::fprintf(stderr,
               "usage: cvxprefix <command> [arguments]\n"
               "The machine prefix is $CALVORIX_PREFIX (now %s).\n\ncommands:\n",
               win::PrefixRoot().c_str());
  for (const auto& [name, entry] : Commands())
    std::fprintf(stderr, "  %-40s %s\n", (name + " " + entry.usage).c_str(), entry.help.c_str());
  return 2;
}

}  // namespace

PrefixCommand::PrefixCommand(std::string name, std::string usage, std::string help, CommandFn fn) {
  Commands()[std::move(name)] = Entry{std::move(usage), std::move(help), std::move(fn)};
}

int Fail(const std::string& what, unsigned long code) {
  std::fprintf(stderr, "cvxprefix: %s (error %lu)\n", what.c_str(), code);
  return 1;
}

int Run(const std::string& name, const std::vector<std::string>& args) {
  auto it = Commands().find(name);
  if (it == Commands().end()) return Fail("no command " + name, 87);
  return it->second.fn(args);
}

}  // namespace cvxprefix

int main(int argc, char** argv) {
  if (argc < 2) return cvxprefix::Usage();
  auto it = cvxprefix::Commands().find(argv[1]);
  if (it == cvxprefix::Commands().end()) return cvxprefix::Usage();
  return it->second.fn(std::vector<std::string>(argv + 2, argv + argc));
}
