// A fresh machine for each test: a prefix with the standard registry and
// the C: drive.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "win/fs.h"
#include "win/registry.h"

class MachineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/calvorix-svc-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    prefix_ = pattern;
    ::setenv("CALVORIX_PREFIX", prefix_.c_str(), 1);
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(prefix_, ec);
  }
  std::filesystem::path prefix_;
};
