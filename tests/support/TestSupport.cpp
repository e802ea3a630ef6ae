// The fresh test prefix and the helper processes (see TestSupport.h).
#include "TestSupport.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>
#include <system_error>

extern char** environ;

TestPrefix::TestPrefix(const std::string& label) {
  std::string pattern = (std::filesystem::temp_directory_path() / ("cvx-" + label + "-XXXXXX")).string();
  if (::mkdtemp(pattern.data()) == nullptr)
    throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
  path_ = pattern;
  ::setenv("CALVORIX_PREFIX", path_.c_str(), 1);
}

TestPrefix::~TestPrefix() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

pid_t SpawnHelper(const std::string& program_beside_this_test, const std::vector<std::string>& args) {
  const std::string program =
      (std::filesystem::read_symlink("/proc/self/exe").parent_path() / program_beside_this_test).string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& argument : args) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

int WaitHelper(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}
