// A fresh prefix with the driver's service key, and the driver started by
// calling DriverEntry directly, with its state in view.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/DriverState.h"
#include "driver/contract/TrevfsRequests.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/kernel.h"
#include "win/registry.h"

namespace trevfstest {

inline constexpr const char16_t* kServiceKey = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";
inline constexpr const char16_t* kParametersKey = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS\\Parameters";
inline constexpr const char16_t* kSessionManagerKey = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr const char16_t* kControlKey = u"SYSTEM\\CurrentControlSet\\Control";

// REG_MULTI_SZ data: each string with its zero, then the empty string.
inline std::u16string MultiSz(std::initializer_list<std::u16string> strings) {
  std::u16string data;
  for (const auto& s : strings) data += s + u'\0';
  return data + u'\0';
}

// Seconds since 1980 now, as the driver computes them.
ULONG NowSince1980();

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  void SetDword(const char16_t* key, const char16_t* name, DWORD value);
  void SetQword(const char16_t* key, const char16_t* name, ULONGLONG value);
  void SetString(const char16_t* key, const char16_t* name, const std::u16string& value);
  // `data` holds the strings with their zeros, as stored.
  void SetMultiString(const char16_t* key, const char16_t* name, const std::u16string& data);
  // A boot start whose boot-mount window holds, with RUDIZE.EXE and autochk
  // in BootExecute and a valid SystemRoot.
  void ArmBootMount();

  NTSTATUS StartDriver();
  void StopDriver();
  std::string LogText() const;
  HANDLE OpenControl();
  // DeviceIoControl on the control device: the Win32 error (0 success).
  DWORD Control(DWORD code, const void* in, DWORD in_length, void* out, DWORD out_length, DWORD* returned = nullptr);
  // The same from a child process that runs as "nobody": its Win32 error.
  DWORD ControlAsNobody(DWORD code, const void* in, DWORD in_length, DWORD out_length);

  std::optional<TestPrefix> m_prefix;
  std::filesystem::path m_root;  // holds the prefix (m_root / "prefix")
  PDRIVER_OBJECT m_driver = nullptr;
  HANDLE m_control = INVALID_HANDLE_VALUE;
};

}  // namespace trevfstest
