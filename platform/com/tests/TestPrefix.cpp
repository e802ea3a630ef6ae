// The test programs' prefix (see TestPrefix.h).
#include "platform/com/tests/TestPrefix.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>

#include "tests/support/include/TestSupport.h"

namespace comtest {

namespace {
// ::TestPrefix, the shared class: comtest::TestPrefix() is the accessor below.
std::optional<::TestPrefix> g_prefix;

class CPrefixEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { g_prefix.emplace("com"); }
  void TearDown() override {
    // Servers started by the tests end when their prefix goes.
    g_prefix.reset();
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CPrefixEnvironment());
}  // namespace

const std::filesystem::path& TestPrefix() {
  static const std::filesystem::path none;
  return g_prefix ? g_prefix->path() : none;
}

std::string BinPath(const std::string& name) {
  const char* dir = ::getenv("CALVORIX_BIN_DIR");
  return (std::filesystem::path(dir ? dir : ".") / name).string();
}

}  // namespace comtest
