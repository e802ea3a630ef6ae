// A fresh prefix for each test: CALVORIX_PREFIX points at a new temporary
// folder that is removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/include/TestSupport.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/security.h"

// Switches a privilege of the process on for its lifetime.
class CEnabledPrivilege {
 public:
  explicit CEnabledPrivilege(const char16_t* name) { Set(name, SE_PRIVILEGE_ENABLED); }
  ~CEnabledPrivilege() { Set(name_, 0); }
  CEnabledPrivilege(const CEnabledPrivilege&) = delete;
  CEnabledPrivilege& operator=(const CEnabledPrivilege&) = delete;
  bool Held() const { return held_; }

 private:
  void Set(const char16_t* name, DWORD attributes) {
    name_ = name;
    HANDLE token = nullptr;
    TOKEN_PRIVILEGES change{1, {{{0, 0}, attributes}}};
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    if (LookupPrivilegeValueW(nullptr, name, &change.Privileges[0].Luid) &&
        AdjustTokenPrivileges(token, FALSE, &change, 0, nullptr, nullptr))
      held_ = GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
  }
  const char16_t* name_ = nullptr;
  bool held_ = false;
};

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test_prefix_.emplace("reg");
    prefix_ = test_prefix_->path();
  }
  void TearDown() override { test_prefix_.reset(); }

  // Opens or creates a key, failing the test when it cannot.
  HKEY Create(HKEY root, const std::u16string& path, REGSAM sam = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, sam, nullptr, &key, nullptr), ERROR_SUCCESS);
    return key;
  }
  static std::vector<BYTE> Bytes(std::initializer_list<int> list) {
    std::vector<BYTE> out;
    for (int b : list) out.push_back(static_cast<BYTE>(b));
    return out;
  }
  static std::vector<BYTE> Utf16Bytes(const std::u16string& text, bool terminator = true) {
    std::vector<BYTE> out;
    for (char16_t c : text) {
      out.push_back(static_cast<BYTE>(c & 0xFF));
      out.push_back(static_cast<BYTE>(c >> 8));
    }
    if (terminator) out.insert(out.end(), {0, 0});
    return out;
  }

  std::optional<TestPrefix> test_prefix_;
  std::filesystem::path prefix_;
};
