// The machine of the frame's tests: one fresh prefix for the test program,
// with the registry and drives set up and COM joined, and the frame's own
// server description for the pieces linked straight into the test.
#include <gtest/gtest.h>

#include <optional>

#include "FrameTestMachine.h"
#include "ToolServer.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/registry.h"

namespace {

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

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CFrameTestEnvironment());

const ToolServerDescription kServer = {
    u"Nq2FrameUnit", &GUID_NULL, &GUID_NULL, u"Nq2FrameUnitLib", u"Nq2FrameUnit", "Nq2FrameUnit", nullptr, 0,
};

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }

const TestPrefix& FrameTestPrefix() { return *g_prefix; }

std::filesystem::path BuildFile(const std::string& relative) {
  const char* bin = std::getenv("CALVORIX_BIN_DIR");
  return std::filesystem::path(bin ? bin : ".") / relative;
}

std::filesystem::path TestServerFile() { return BuildFile("../tests/Nq2FrameTestServer.dll"); }
