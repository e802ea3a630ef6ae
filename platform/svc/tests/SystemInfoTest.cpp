// System facts answered from the registry: version, identity, language,
// processor and memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/svc/tests/SvcFixture.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/sysinfo.h"

namespace {

const std::u16string kNt = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const std::u16string kOptions = u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions";

using SystemInfoTest = MachineTest;

TEST_F(SystemInfoTest, DefaultsAreWindows7Sp1Workstation) {
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.dwMajorVersion, 6u);
  EXPECT_EQ(ex.dwMinorVersion, 1u);
  EXPECT_EQ(ex.dwBuildNumber, 7601u);
  EXPECT_EQ(ex.dwPlatformId, VER_PLATFORM_WIN32_NT);
  EXPECT_EQ(std::u16string(ex.szCSDVersion), u"Service Pack 1");
  EXPECT_EQ(ex.wServicePackMajor, 1);
  EXPECT_EQ(ex.wServicePackMinor, 0);
  EXPECT_EQ(ex.wProductType, VER_NT_WORKSTATION);
  EXPECT_EQ(ex.wSuiteMask & VER_SUITE_PERSONAL, 0);
  EXPECT_EQ(GetVersion(), 0x1DB10106u);  // 7601 << 16 | 1 << 8 | 6

  // The short structure is filled only up to its size.
  unsigned char raw[sizeof(OSVERSIONINFOEXW)];
  std::memset(raw, 0xAB, sizeof raw);
  auto* plain = reinterpret_cast<LPOSVERSIONINFOW>(raw);
  plain->dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
  ASSERT_TRUE(GetVersionExW(plain));
  EXPECT_EQ(raw[sizeof(OSVERSIONINFOW)], 0xAB);
  plain->dwOSVersionInfoSize = 100;
  EXPECT_FALSE(GetVersionExW(plain));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(SystemInfoTest, VersionFollowsRegistryValues) {
  struct Case {
    std::u16string version, build, csd, product_type, edition;
    DWORD major, minor, number;
    WORD sp;
    BYTE type;
    bool personal;
  };
  const Case cases[] = {
      {u"5.1", u"2600", u"Service Pack 3", u"WinNT", u"", 5, 1, 2600, 3, VER_NT_WORKSTATION, false},
      {u"5.0", u"2195", u"Service Pack 4", u"WinNT", u"", 5, 0, 2195, 4, VER_NT_WORKSTATION, false},
      {u"5.2", u"3790", u"Service Pack 2", u"ServerNT", u"", 5, 2, 3790, 2, VER_NT_SERVER, false},
      {u"6.0", u"6002", u"Service Pack 2", u"LanmanNT", u"", 6, 0, 6002, 2, VER_NT_DOMAIN_CONTROLLER, false},
      {u"6.1", u"7600", u"", u"WinNT", u"HomePremium", 6, 1, 7600, 0, VER_NT_WORKSTATION, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.version.begin(), c.version.end()));
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kNt, u"CurrentVersion", c.version), 0);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kNt, u"CurrentBuildNumber", c.build), 0);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kNt, u"CSDVersion", c.csd), 0);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kNt, u"EditionID", c.edition), 0);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kOptions, u"ProductType", c.product_type), 0);
    OSVERSIONINFOEXW ex{};
    ex.dwOSVersionInfoSize = sizeof ex;
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
    EXPECT_EQ(ex.dwMajorVersion, c.major);
    EXPECT_EQ(ex.dwMinorVersion, c.minor);
    EXPECT_EQ(ex.dwBuildNumber, c.number);
    EXPECT_EQ(std::u16string(ex.szCSDVersion), c.csd);
    EXPECT_EQ(ex.wServicePackMajor, c.sp);
    EXPECT_EQ(ex.wProductType, c.type);
    EXPECT_EQ((ex.wSuiteMask & VER_SUITE_PERSONAL) != 0, c.personal);
    EXPECT_EQ(GetVersion() >> 16, c.number);
  }
  // The service pack number kept by the system wins over the text.
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Windows", u"CSDVersion",
                                    0x0201),
            0);
  OSVERSIONINFOEXW ex{};
  ex.dwOSVersionInfoSize = sizeof ex;
  ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&ex)));
  EXPECT_EQ(ex.wServicePackMajor, 2);
  EXPECT_EQ(ex.wServicePackMinor, 1);
}

TEST_F(SystemInfoTest, ComputerAndUserNames) {
  const std::u16string name_key = u"SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName";
  const std::u16string tcpip = u"SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, name_key, u"ComputerName", u"WORKSTATION-01"), 0);
  WCHAR buffer[512];
  DWORD size = 16;
  ASSERT_TRUE(GetComputerNameW(buffer, &size));
  EXPECT_EQ(size, 14u);
  EXPECT_EQ(std::u16string(buffer), u"WORKSTATION-01");
  size = 5;
  EXPECT_FALSE(GetComputerNameW(buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_BUFFER_OVERFLOW);
  EXPECT_EQ(size, 15u);
  // A NetBIOS name has at most 15 characters.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, name_key, u"ComputerName", u"AVERYLONGCOMPUTERNAME"), 0);
  size = 16;
  ASSERT_TRUE(GetComputerNameW(buffer, &size));
  EXPECT_EQ(size, 15u);

  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, tcpip, u"Hostname", u"ws01"), 0);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, tcpip, u"Domain", u"corp.example"), 0);
  size = 512;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsDomain, buffer, &size));
  EXPECT_EQ(std::u16string(buffer), u"corp.example");
  size = 512;
  ASSERT_TRUE(GetComputerNameExW(ComputerNameDnsFullyQualified, buffer, &size));
  EXPECT_EQ(std::u16string(buffer), u"ws01.corp.example");
  size = 3;
  EXPECT_FALSE(GetComputerNameExW(ComputerNameDnsHostname, buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_MORE_DATA);
  EXPECT_EQ(size, 5u);

  size = 512;
  ASSERT_TRUE(GetUserNameW(buffer, &size));
  EXPECT_EQ(std::u16string(buffer), win::CurrentUser().name);
  EXPECT_EQ(size, win::CurrentUser().name.size() + 1);
}

TEST_F(SystemInfoTest, LanguageComesFromTheRegistry) {
  EXPECT_EQ(GetUserDefaultLangID(), 0x409);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x409);
  ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, u"Control Panel\\International", u"Locale", u"00000407"), 0);
  EXPECT_EQ(GetUserDefaultLangID(), 0x407);
  EXPECT_EQ(GetUserDefaultLCID(), 0x407u);
  EXPECT_EQ(GetUserDefaultLangID() & 0x3F, 7);
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Nls\\Language",
                                     u"Default", u"0411"),
            0);
  EXPECT_EQ(GetSystemDefaultLangID(), 0x411);
  // Damaged text falls back to English.
  ASSERT_EQ(win::registry::SetString(HKEY_CURRENT_USER, u"Control Panel\\International", u"Locale", u"zz"), 0);
  EXPECT_EQ(GetUserDefaultLangID(), 0x409);
}

TEST_F(SystemInfoTest, ProcessorMemoryAndWow64) {
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  EXPECT_EQ(info.u.s.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_AMD64);
  EXPECT_EQ(info.dwPageSize, 4096u);
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  ASSERT_EQ(
      win::registry::SetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment",
                               u"PROCESSOR_ARCHITECTURE", u"x86"),
      0);
  GetSystemInfo(&info);
  EXPECT_EQ(info.u.s.wProcessorArchitecture, PROCESSOR_ARCHITECTURE_INTEL);

  MEMORYSTATUSEX memory{};
  EXPECT_FALSE(GlobalMemoryStatusEx(&memory));
  memory.dwLength = sizeof memory;
  ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
  EXPECT_GT(memory.ullTotalPhys, 0u);
  EXPECT_LE(memory.ullAvailPhys, memory.ullTotalPhys);
  EXPECT_GE(memory.ullTotalPageFile, memory.ullTotalPhys);
  EXPECT_LE(memory.dwMemoryLoad, 100u);

  BOOL wow64 = TRUE;
  ASSERT_TRUE(IsWow64Process(GetCurrentProcess(), &wow64));
  EXPECT_FALSE(wow64);
}

TEST_F(SystemInfoTest, PowerStatusComesFromThePrefix) {
  SYSTEM_POWER_STATUS power{};
  EXPECT_FALSE(GetSystemPowerStatus(nullptr));
  ASSERT_TRUE(GetSystemPowerStatus(&power));
  EXPECT_EQ(power.ACLineStatus, AC_LINE_ONLINE);
  EXPECT_EQ(power.BatteryFlag, 128);  // no battery
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\Power\\Status",
                                    u"ACLineStatus", AC_LINE_OFFLINE),
            0);
  ASSERT_TRUE(GetSystemPowerStatus(&power));
  EXPECT_EQ(power.ACLineStatus, AC_LINE_OFFLINE);
}

}  // namespace
