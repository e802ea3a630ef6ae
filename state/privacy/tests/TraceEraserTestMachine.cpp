// The machine of the trace eraser's tests: one fresh prefix for the test
// program, with the registry, drives and the local database set up and COM
// joined, and the server description the pieces linked straight into the
// test need.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "common/localdb/LocalDatabase.h"
#include "common/settings/ProductKey.h"
#include "common/toolframe/ToolServer.h"
#include "kvdb/KvDb.h"
#include "kvdb/LocalSchema.h"
#include "tests/support/include/TestSupport.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/registry.h"

namespace {

std::optional<TestPrefix> g_prefix;

class CTraceEraserTestEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix.emplace("traces");
    // Other accounts of the machine reach its servers through the prefix.
    ::chmod(g_prefix->path().c_str(), 0755);
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    // The product's key, as the installer leaves it.
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kProductKey), 0);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    // The database is set up as the prefix tool does: folder, then tables.
    std::filesystem::path folder;
    ASSERT_EQ(win::fs::HostPathOf(nq2utils::GetProductDataFolder(), &folder), 0u);
    std::filesystem::create_directories(folder);
    kvdb::EnsureLocalSchema(nq2utils::GetLocalDbPath());
  }
  void TearDown() override { g_prefix.reset(); }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CTraceEraserTestEnvironment());

const ToolServerDescription kServer = {
    u"Nq2TraceUnit", &GUID_NULL, &GUID_NULL, u"Nq2TraceUnitLib", u"Nq2State", "Nq2State", nullptr, 0,
};

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }
