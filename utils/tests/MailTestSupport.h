// What the mail tests share: running the Python checkers beside this file
// with the system's Python (the one Debian's python3-aiosmtpd belongs to).
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef UTILS_TEST_PYTHON
#define UTILS_TEST_PYTHON "python3"
#endif

inline std::string TestScript(const char* name) {
  const char* source = std::getenv("CALVORIX_SOURCE_DIR");
  return std::string(source ? source : ".") + "/utils/tests/" + name;
}

// Runs a checker; its standard output in *output, its exit code returned.
inline int RunPython(const std::string& arguments, std::string* output) {
  const std::string command = std::string(UTILS_TEST_PYTHON) + " " + arguments + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  output->clear();
  std::size_t got = 0;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, got);
  int status = ::pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
