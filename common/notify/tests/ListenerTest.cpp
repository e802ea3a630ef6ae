// A subscriber's listener told which server it subscribed to, over real
// mailslots and COM: played by "nobody" (the probe program) with this
// process as its server. Records of its own account and of its server's
// process reach it; another program of the administrator's cannot speak
// for the server.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "common/notify/tests/ListenerProbe.h"
#include "tests/support/include/TestMachine.h"
#include "tests/support/include/TestSupport.h"
#include "win/prefix.h"
#include "win/text.h"
#include "win/wtsapi.h"

namespace {

// The class the probe activates to learn its server's process; it makes nothing.
class CProbeServerClass final : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** object) override {
    *object = (iid == IID_IUnknown || iid == IID_IClassFactory) ? static_cast<IClassFactory*>(this) : nullptr;
    return *object ? S_OK : E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID, void** object) override {
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

std::string Probe() {
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "ListenerProbe").string();
}

TEST(ListenerTest, AListenerToldItsServerTakesRecordsOnlyFromItsAccountAndThatServer) {
  if (!UnprivilegedAccount()) GTEST_SKIP() << "needs root and an account \"nobody\" to play another user";
  ::chmod(win::PrefixRoot().c_str(), 0755);
  win::session::PrepareSharedFolders();  // as the prefix tool's init does
  static CProbeServerClass server_class;
  DWORD cookie = 0;
  ASSERT_EQ(
      CoRegisterClassObject(CLSID_ListenerProbeServer, &server_class, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie),
      S_OK);
  char folder[] = "/tmp/cvx-listener-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  ::chmod(folder, 0777);
  const std::string ready = std::string(folder) + "/ready";
  const std::string id = "listener-probe-" + std::to_string(::getpid());

  FILE* output = ::popen((Probe() + " --as-nobody listen " + id + " " + ready).c_str(), "r");
  ASSERT_NE(output, nullptr);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!std::filesystem::exists(ready) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  char line[128] = {};
  if (!std::filesystem::exists(ready)) {
    const bool said = std::fgets(line, sizeof line, output) != nullptr;
    ::pclose(output);
    FAIL() << "the probe did not start listening: " << (said ? line : "(nothing)");
  }
  // Another program of the administrator first, then the server itself:
  // the first is not the server the listener subscribed to.
  EXPECT_EQ(RunProgram(Probe(), {"write", id, "2"}), 0);
  EXPECT_EQ(WriteProbeRecord(win::FromUtf8(id), 3), 0u);
  const bool got = std::fgets(line, sizeof line, output) != nullptr;
  EXPECT_EQ(::pclose(output), 0);
  ASSERT_TRUE(got);
  EXPECT_EQ(std::string(line), "1 3\n");
  CoRevokeClassObject(cookie);
  std::filesystem::remove_all(folder);
}

}  // namespace
