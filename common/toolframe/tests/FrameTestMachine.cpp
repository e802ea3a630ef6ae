// The machine of the frame's tests: one fresh prefix for the test program,
// with the registry and drives set up and COM joined, and the frame's own
// server description for the pieces linked straight into the test.
#include <gtest/gtest.h>

#include <optional>
#include <thread>

#include "common/toolframe/ToolServer.h"
#include "common/toolframe/tests/FrameTestMachine.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

// The prefix is held in an optional so that it is built in SetUp and not during static
// initialization. It is empty before SetUp and after TearDown, so FrameTestPrefix() may be called
// only while tests run.
std::optional<TestPrefix> g_prefix;

class CFrameTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix.emplace("toolframe");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
  }
  void TearDown() override { g_prefix.reset(); }
};

// Defining this pointer performs the registration before main runs. googletest owns and deletes
// the environment, so nothing here may delete it.
[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CFrameTestEnvironment());

const ToolServerDescription kServer = {
    u"Nq2FrameUnit", &GUID_NULL, &GUID_NULL, u"Nq2FrameUnitLib", u"Nq2FrameUnit", "Nq2FrameUnit", nullptr, 0,
};

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }

const TestPrefix& FrameTestPrefix() { return *g_prefix; }

std::filesystem::path BuildFile(const std::string& relative) {
  // Without the variable, paths start from the current directory.
  const char* bin = std::getenv("CALVORIX_BIN_DIR");
  return std::filesystem::path(bin ? bin : ".") / relative;
}

std::filesystem::path TestServerFile() { return BuildFile("../tests/Nq2FrameTestServer.dll"); }

// Normalizing folds the parent step before loading: "bin/../tests/x.dll" becomes "tests/x.dll".
HMODULE LoadTestServer() { return LoadLibraryW(win::FromUtf8(TestServerFile().lexically_normal().string()).c_str()); }

HRESULT CreateOrdinaryTestTool(HMODULE server, INQ2Tool** tool) {
  auto get_class_object = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(server, "DllGetClassObject")));
  if (!get_class_object) return E_FAIL;
  // This text must stay equal to kOrdinaryToolClsid in FrameTestServer.cpp, or the server finds no
  // such class.
  CLSID ordinary{};
  HRESULT hr = CLSIDFromString(u"{6B0F3C52-8E1D-4C71-9A0B-2D4E5F607183}", &ordinary);
  if (FAILED(hr)) return hr;
  IClassFactory* factory = nullptr;
  hr = get_class_object(ordinary, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(nullptr, IID_INQ2Tool, reinterpret_cast<void**>(tool));
  // The factory is needed only for the creation, so its reference is dropped whether or not
  // CreateInstance succeeded.
  factory->Release();
  return hr;
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // One last check after the deadline counts a condition that came true during the final sleep. It
  // also means that `done` is asked at least once, even with a limit of zero.
  return done();
}
