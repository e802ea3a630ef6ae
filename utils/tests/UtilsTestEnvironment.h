// The fresh prefix of a utilities test program: machine registry, drives,
// COM in the multithreaded apartment and Nq2Utils.dll registered from the
// build tree, so that the objects are created by ProgID as programs do.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/support/include/TestSupport.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/registry.h"

class CUtilsTestEnvironment : public ::testing::Environment {
 public:
  explicit CUtilsTestEnvironment(std::string label) : m_label(std::move(label)) {}
  void SetUp() override {
    m_prefix.emplace(m_label);
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    const char* bin = ::getenv("CALVORIX_BIN_DIR");
    std::string library = (std::filesystem::path(bin ? bin : ".") / "Nq2Utils.dll").string();
    void* handle = ::dlopen(library.c_str(), RTLD_NOW);
    ASSERT_NE(handle, nullptr) << ::dlerror();
    auto do_register = reinterpret_cast<HRESULT (*)()>(::dlsym(handle, "DllRegisterServer"));
    ASSERT_NE(do_register, nullptr);
    ASSERT_EQ(do_register(), S_OK);
  }
  void TearDown() override { m_prefix.reset(); }
  const std::filesystem::path& prefix() const { return m_prefix->path(); }

 private:
  std::string m_label;
  std::optional<TestPrefix> m_prefix;
};
