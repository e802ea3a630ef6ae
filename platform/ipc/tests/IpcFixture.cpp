// A fresh prefix per test, and starting the helper process.
#include "platform/ipc/tests/IpcFixture.h"

#include <sys/stat.h>

#include "win/core.h"
#include "win/registry.h"
#include "win/text.h"

void IpcTest::SetUp() {
  test_prefix_.emplace("ipc");
  prefix_ = test_prefix_->path();
  // Tests that run a helper under another account need to reach run/.
  ::chmod(prefix_.c_str(), 0755);
}

void IpcTest::TearDown() { test_prefix_.reset(); }

pid_t IpcTest::StartHelper(const std::vector<std::string>& arguments) {
  const pid_t pid = SpawnHelper("platform_ipc_helper", arguments);
  EXPECT_GT(pid, 0);
  return pid;
}

int IpcTest::WaitHelper(pid_t pid) { return ::WaitHelper(pid); }

void IpcTest::SetComputerName(const std::u16string& name) {
  ASSERT_EQ(
      win::registry::SetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName",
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

PSECURITY_DESCRIPTOR EveryoneDescriptor() {
  static PSECURITY_DESCRIPTOR descriptor = [] {
    PSECURITY_DESCRIPTOR made = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(u"D:(A;;GA;;;WD)", SDDL_REVISION_1, &made, nullptr);
    return made;
  }();
  return descriptor;
}
