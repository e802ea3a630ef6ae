// A fresh machine for each test: a prefix with the standard registry and
// the C: drive.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>

#include "tests/support/include/TestSupport.h"

#include "win/fs.h"
#include "win/registry.h"

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_prefix_.emplace("svc");
    prefix_ = test_prefix_->path();
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
  }
  void TearDown() override { test_prefix_.reset(); }
  std::optional<TestPrefix> test_prefix_;
  std::filesystem::path prefix_;
};
