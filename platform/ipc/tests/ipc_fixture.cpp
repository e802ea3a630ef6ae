// A fresh prefix per test, and starting the helper process.
#include "ipc_fixture.h"

#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "win/core.h"
#include "win/registry.h"
#include "win/text.h"

extern char** environ;

void IpcTest::SetUp() {
  std::string pattern = (std::filesystem::temp_directory_path() / "cvx-ipc-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  prefix_ = pattern;
  // Tests that run a helper under another account need to reach run/.
  ::chmod(prefix_.c_str(), 0755);
  ::setenv("CALVORIX_PREFIX", prefix_.c_str(), 1);
}

void IpcTest::TearDown() {
  std::error_code ec;
  std::filesystem::remove_all(prefix_, ec);
}

pid_t IpcTest::StartHelper(const std::vector<std::string>& arguments) {
  const std::string program = (std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                               "platform_ipc_helper").string();
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ), 0);
  return pid;
}

int IpcTest::WaitHelper(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -2;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void IpcTest::SetComputerName(const std::u16string& name) {
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE,
                                     u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
                                     u"ComputerName", name),
            ERROR_SUCCESS);
}

std::u16string NewId() {
  UUID uuid;
  UuidCreate(&uuid);
  RPC_WSTR text = nullptr;
  UuidToStringW(&uuid, &text);
  std::u16string id(text);
  RpcStringFreeW(&text);
  return id;
}

std::string Narrow(const std::u16string& text) { return win::ToUtf8(text); }
