// Gives the core tests a fresh, empty prefix of their own for the whole run,
// so nothing here can touch a real machine folder.
#include <gtest/gtest.h>

#include <optional>

#include "tests/support/include/TestSupport.h"

namespace {

class FreshPrefix final : public ::testing::Environment {
 public:
  void SetUp() override { prefix_.emplace("core"); }
  void TearDown() override { prefix_.reset(); }

 private:
  std::optional<TestPrefix> prefix_;
};

const auto* const kPrefix = ::testing::AddGlobalTestEnvironment(new FreshPrefix);

}  // namespace
