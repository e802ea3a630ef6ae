// The prefix's network: one computer in one workgroup, its shares from the
// registry, every other computer unreachable.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/net.h"
#include "win/registry.h"
#include "win/sysinfo.h"

namespace {

const std::u16string kShares = u"SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares";

class NetTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(win::registry::InitializeMachine(), 0); }
  std::u16string Computer() {
    WCHAR name[64] = {};
    DWORD size = 64;
    EXPECT_TRUE(GetComputerNameW(name, &size));
    return name;
  }
  TestPrefix prefix_{"net"};
};

TEST_F(NetTest, ServerEnumerationKnowsTheWorkgroupAndTheLocalComputer) {
  BYTE* buffer = nullptr;
  DWORD read = 0, total = 0, resume = 0;
  ASSERT_EQ(
      NetServerEnum(nullptr, 101, &buffer, MAX_PREFERRED_LENGTH, &read, &total, SV_TYPE_DOMAIN_ENUM, nullptr, &resume),
      NERR_Success);
  ASSERT_EQ(read, 1u);
  auto* info = reinterpret_cast<SERVER_INFO_101*>(buffer);
  EXPECT_EQ(std::u16string(info[0].sv101_name), u"WORKGROUP");
  EXPECT_EQ(info[0].sv101_platform_id, PLATFORM_ID_NT);
  NetApiBufferFree(buffer);

  ASSERT_EQ(NetServerEnum(nullptr, 101, &buffer, MAX_PREFERRED_LENGTH, &read, &total, SV_TYPE_NT | SV_TYPE_WINDOWS,
                          u"workgroup", &resume),
            NERR_Success);
  ASSERT_EQ(read, 1u);
  info = reinterpret_cast<SERVER_INFO_101*>(buffer);
  EXPECT_EQ(std::u16string(info[0].sv101_name), Computer());
  EXPECT_NE(info[0].sv101_type & SV_TYPE_NT, 0u);
  NetApiBufferFree(buffer);

  EXPECT_EQ(NetServerEnum(nullptr, 101, &buffer, MAX_PREFERRED_LENGTH, &read, &total, SV_TYPE_NT, u"OTHER", nullptr),
            ERROR_NO_BROWSER_SERVERS_FOUND);
  EXPECT_EQ(
      NetServerEnum(u"\\\\elsewhere", 101, &buffer, MAX_PREFERRED_LENGTH, &read, &total, SV_TYPE_NT, nullptr, nullptr),
      ERROR_BAD_NETPATH);
  EXPECT_EQ(NetServerEnum(nullptr, 102, &buffer, MAX_PREFERRED_LENGTH, &read, &total, SV_TYPE_NT, nullptr, nullptr),
            ERROR_INVALID_LEVEL);
}

TEST_F(NetTest, ShareEnumerationPacksWhatFitsAndHidesAdministrativeShares) {
  ASSERT_EQ(win::registry::SetMultiString(HKEY_LOCAL_MACHINE, kShares, u"Docs", {u"Path=C:\\Docs", u"Remark=Papers"}),
            ERROR_SUCCESS);
  ASSERT_EQ(win::registry::SetMultiString(HKEY_LOCAL_MACHINE, kShares, u"Printer", {u"Type=1"}), ERROR_SUCCESS);
  ASSERT_EQ(win::registry::SetMultiString(HKEY_LOCAL_MACHINE, kShares, u"C$", {u"Path=C:\\"}), ERROR_SUCCESS);

  WCHAR provider[8];
  DWORD size = 8;
  EXPECT_EQ(WNetGetProviderNameW(WNNC_NET_LANMAN, provider, &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, 26u);
  EXPECT_EQ(WNetGetProviderNameW(0x30000, provider, &size), ERROR_NO_NETWORK);

  std::u16string remote = u"\\\\" + Computer();
  NETRESOURCEW container{};
  container.lpRemoteName = remote.data();
  HANDLE handle = nullptr;
  ASSERT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONNECTABLE, &container, &handle),
            ERROR_SUCCESS);
  alignas(8) BYTE small[40];
  DWORD count = 0xFFFFFFFF;
  size = sizeof small;
  EXPECT_EQ(WNetEnumResourceW(handle, &count, small, &size), ERROR_MORE_DATA);
  EXPECT_GT(size, sizeof small);
  std::vector<BYTE> buffer(16384);
  size = static_cast<DWORD>(buffer.size());
  count = 0xFFFFFFFF;
  ASSERT_EQ(WNetEnumResourceW(handle, &count, buffer.data(), &size), ERROR_SUCCESS);
  ASSERT_EQ(count, 2u);
  auto* resources = reinterpret_cast<NETRESOURCEW*>(buffer.data());
  EXPECT_EQ(std::u16string(resources[0].lpRemoteName), remote + u"\\Docs");
  EXPECT_EQ(std::u16string(resources[0].lpComment), u"Papers");
  EXPECT_EQ(resources[0].dwType, RESOURCETYPE_DISK);
  EXPECT_EQ(resources[1].dwType, RESOURCETYPE_PRINT);
  EXPECT_EQ(resources[1].dwDisplayType, RESOURCEDISPLAYTYPE_SHARE);
  EXPECT_EQ(WNetEnumResourceW(handle, &count, buffer.data(), &size), ERROR_NO_MORE_ITEMS);
  EXPECT_EQ(WNetCloseEnum(handle), ERROR_SUCCESS);
  EXPECT_EQ(WNetCloseEnum(handle), ERROR_INVALID_HANDLE);

  std::u16string other = u"\\\\server1";
  container.lpRemoteName = other.data();
  EXPECT_EQ(WNetOpenEnumW(RESOURCE_GLOBALNET, RESOURCETYPE_ANY, RESOURCEUSAGE_CONNECTABLE, &container, &handle),
            ERROR_BAD_NETPATH);
}

TEST_F(NetTest, OnlyTheLocalRegistryConnects) {
  HKEY key = nullptr;
  ASSERT_EQ(RegConnectRegistryW(nullptr, HKEY_LOCAL_MACHINE, &key), ERROR_SUCCESS);
  HKEY system = nullptr;
  EXPECT_EQ(RegOpenKeyExW(key, u"SYSTEM", 0, KEY_READ, &system), ERROR_SUCCESS);
  RegCloseKey(system);
  RegCloseKey(key);
  const std::u16string local = u"\\\\" + Computer();
  ASSERT_EQ(RegConnectRegistryW(local.c_str(), HKEY_LOCAL_MACHINE, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(RegConnectRegistryW(u"server1", HKEY_LOCAL_MACHINE, &key), ERROR_BAD_NETPATH);
  EXPECT_EQ(RegConnectRegistryW(nullptr, HKEY_CURRENT_USER, &key), ERROR_INVALID_HANDLE);
}

}  // namespace
