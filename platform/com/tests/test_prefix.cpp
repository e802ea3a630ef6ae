// The test programs' prefix (see test_prefix.h).
#include "test_prefix.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace comtest {

namespace {
std::filesystem::path g_prefix;

class CPrefixEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvxcom.XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    g_prefix = pattern;
    ::setenv("CALVORIX_PREFIX", pattern.c_str(), 1);
  }
  void TearDown() override {
    // Servers started by the tests end when their prefix goes.
    std::error_code ec;
    std::filesystem::remove_all(g_prefix, ec);
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CPrefixEnvironment());
}  // namespace

const std::filesystem::path& TestPrefix() { return g_prefix; }

std::string BinPath(const std::string& name) {
  const char* dir = ::getenv("CALVORIX_BIN_DIR");
  return (std::filesystem::path(dir ? dir : ".") / name).string();
}

}  // namespace comtest
