// The prefix tool: creates and edits a simulated machine (see README).
// Each module of the platform adds its own commands in a file of its own
// here, registering them with a static PrefixCommand.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace cvxprefix {

// Runs a command with its arguments (after the command word); returns the
// process exit code. Errors are printed to stderr with the Windows error code.
using CommandFn = std::function<int(const std::vector<std::string>& args)>;

struct PrefixCommand {
  PrefixCommand(std::string name, std::string usage, std::string help, CommandFn fn);
};

// Runs another registered command (for commands made of others).
int Run(const std::string& name, const std::vector<std::string>& args);

// Prints "cvxprefix: <what>: <message> (error <code>)" and returns 1.
int Fail(const std::string& what, unsigned long code);

}  // namespace cvxprefix
