// The update server's settings object through the real server
// (Nq2AutoUpd.exe, started on demand by COM) on a test machine: an
// administrator's thirteen settings go to the registry and come back in a
// new object, with the protocol and the yes/no settings read as the
// object's numbers; the machine's version decides IsServer2003; an ordinary
// account, in a process of its own, is refused the password and every
// change.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "Nq2AutoUpd.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

constexpr char16_t kSettingsKey[] = u"Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings";
constexpr char16_t kLocation[] = u"HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\";
std::optional<TestPrefix> g_prefix;

class CUpdateServerMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    g_prefix.emplace("autoupd-settings-server");
    ASSERT_EQ(win::registry::InitializeMachine(), 0);
    ASSERT_EQ(win::fs::InitializeDrives(), 0u);
    ASSERT_EQ(win::fs::AttachDrive('T', BuildProgramsDir()), 0u);
    // Another account's client reaches the machine too.
    ::chmod(g_prefix->path().c_str(), 0755);
    ASSERT_EQ(RunProgram(BuildProgram("Nq2AutoUpd.exe"), {"/RegServer"}), 0);
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kSettingsKey), 0);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    CoUninitialize();
    RunProgram(BuildProgram("Nq2AutoUpd.exe"), {"/UnregServer"});
    // The prefix goes once the server has ended after its last client.
    for (int waited = 0; waited < 600; ++waited) {
      DWORD ids[64] = {}, bytes = 0;
      if (!EnumProcesses(ids, sizeof ids, &bytes) || bytes <= sizeof(DWORD)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    g_prefix.reset();
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new CUpdateServerMachine());

CComPtr<INQ2AutoUpdIniInterface> LoadedSettings() {
  CComPtr<INQ2AutoUpdIniInterface> settings;
  EXPECT_EQ(settings.CoCreateInstance(CLSID_NQ2AutoUpdIniInterface, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  if (settings) {
    EXPECT_EQ(settings->Load(CComBSTR(kLocation)), S_OK);
  }
  return settings;
}

std::string Stored(const char16_t* name, const std::u16string& key = kSettingsKey) {
  std::u16string value;
  if (win::registry::GetString(HKEY_LOCAL_MACHINE, key, name, &value) != ERROR_SUCCESS) return "<none>";
  return win::ToUtf8(value);
}

// The text settings: the object's property pair and the registry value.
struct TextSetting {
  HRESULT (STDMETHODCALLTYPE INQ2AutoUpdIniInterface::*put)(BSTR);
  HRESULT (STDMETHODCALLTYPE INQ2AutoUpdIniInterface::*get)(BSTR*);
  const char16_t* value_name;
  const char16_t* value;
};

TEST(UpdateSettingsServerTest, AnAdministratorsThirteenSettingsRoundTripThroughTheServer) {
  using I = INQ2AutoUpdIniInterface;
  const TextSetting texts[] = {
      {&I::put_SoftwareName, &I::get_SoftwareName, u"Software_Name", u"Calvorix"},
      {&I::put_VersionInfoPath, &I::get_VersionInfoPath, u"Version_Info_Path", u"Software\\Ostrel\\Calvorix\\2.0"},
      {&I::put_VersionRegistryName, &I::get_VersionRegistryName, u"Version_Registry_Name", u"Version"},
      {&I::put_ProxyServer, &I::get_ProxyServer, u"Proxy_Server", u"proxy.example:8080"},
      {&I::put_FtpServer, &I::get_FtpServer, u"Ftp_Server", u"ftp.example"},
      {&I::put_UpdateRootDir, &I::get_UpdateRootDir, u"Update_Root_Dir", u"/upd"},
      {&I::put_HttpUrl, &I::get_HttpUrl, u"Http_Url", u"http://updates.example/upd"},
      {&I::put_UserName, &I::get_UserName, u"User_Name", u"fetcher"},
      {&I::put_VersionIniFilename, &I::get_VersionIniFilename, u"Version_Ini_Filename", u"update.ini"},
  };
  {
    CComPtr<INQ2AutoUpdIniInterface> settings = LoadedSettings();
    ASSERT_TRUE(settings);
    for (const TextSetting& setting : texts)
      ASSERT_EQ((settings.get()->*setting.put)(CComBSTR(setting.value)), S_OK) << win::ToUtf8(setting.value_name);
    ASSERT_EQ(settings->put_Password(CComBSTR(u"s3cret")), S_OK);
    ASSERT_EQ(settings->put_AutoCheck(VARIANT_TRUE), S_OK);
    ASSERT_EQ(settings->put_InstallOption(VARIANT_FALSE), S_OK);
    // Any protocol but 0 is HTTP.
    ASSERT_EQ(settings->put_Protocol(5), S_OK);
    ASSERT_EQ(settings->Save(), S_OK);
  }
  // The login, name and password, only where the administrators read.
  const std::u16string protected_key = std::u16string(kSettingsKey) + u"\\Protected";
  for (const TextSetting& setting : texts) {
    const bool login = std::u16string_view(setting.value_name) == u"User_Name";
    EXPECT_EQ(Stored(setting.value_name), login ? "<none>" : win::ToUtf8(setting.value))
        << win::ToUtf8(setting.value_name);
    if (login) EXPECT_EQ(Stored(setting.value_name, protected_key), win::ToUtf8(setting.value));
  }
  EXPECT_EQ(Stored(u"Protocol"), "http");
  EXPECT_EQ(Stored(u"Auto_Check"), "Yes");
  EXPECT_EQ(Stored(u"Install_Option"), "Notify");
  EXPECT_EQ(Stored(u"Password"), "<none>");
  EXPECT_EQ(Stored(u"Password", protected_key), "s3cret");

  // Read back by a new object; the yes/no settings matched without case.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kSettingsKey, u"Auto_Check", u"yes"), 0);
  CComPtr<INQ2AutoUpdIniInterface> settings = LoadedSettings();
  ASSERT_TRUE(settings);
  for (const TextSetting& setting : texts) {
    CComBSTR value;
    ASSERT_EQ((settings.get()->*setting.get)(&value), S_OK);
    EXPECT_EQ(value.str(), setting.value) << win::ToUtf8(setting.value_name);
  }
  CComBSTR password, location;
  ASSERT_EQ(settings->get_Password(&password), S_OK);
  EXPECT_EQ(password.str(), u"s3cret");
  ASSERT_EQ(settings->get_IniFileName(&location), S_OK);
  EXPECT_EQ(location.str(), kLocation);
  VARIANT_BOOL auto_check = 0, install = 1;
  LONG protocol = 0;
  ASSERT_EQ(settings->get_AutoCheck(&auto_check), S_OK);
  ASSERT_EQ(settings->get_InstallOption(&install), S_OK);
  ASSERT_EQ(settings->get_Protocol(&protocol), S_OK);
  EXPECT_EQ(auto_check, 1);
  EXPECT_EQ(install, 0);
  EXPECT_EQ(protocol, 1);
  ASSERT_EQ(settings->put_Protocol(0), S_OK);
  ASSERT_EQ(settings->get_Protocol(&protocol), S_OK);
  EXPECT_EQ(protocol, 0);

  // IsServer2003: only version 5.2 of a server.
  struct Version {
    const char16_t* version;
    const char16_t* product_type;
    VARIANT_BOOL server;
  };
  const Version versions[] = {
      {u"5.2", u"ServerNT", 1}, {u"5.2", u"LanmanNT", 1}, {u"5.2", u"WinNT", 0}, {u"6.1", u"ServerNT", 0}};
  for (const Version& version : versions) {
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
                                       u"CurrentVersion", version.version),
              0);
    ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions",
                                       u"ProductType", version.product_type),
              0);
    VARIANT_BOOL server = 7;
    ASSERT_EQ(settings->get_IsServer2003(&server), S_OK);
    EXPECT_EQ(server, version.server) << win::ToUtf8(version.version) << " " << win::ToUtf8(version.product_type);
  }

  // The proxy's login is kept beside the password: every account reads the
  // proxy, only an administrator its login.
  ASSERT_EQ(settings->put_ProxyServer(CComBSTR(u"http://fetcher:pw@proxy.example:8080")), S_OK);
  ASSERT_EQ(settings->Save(), S_OK);
  EXPECT_EQ(Stored(u"Proxy_Server"), "http://proxy.example:8080");
  EXPECT_EQ(Stored(u"Proxy_Server", std::u16string(kSettingsKey) + u"\\Protected"),
            "http://fetcher:pw@proxy.example:8080");
  {
    CComPtr<INQ2AutoUpdIniInterface> again = LoadedSettings();
    ASSERT_TRUE(again);
    CComBSTR proxy;
    ASSERT_EQ(again->get_ProxyServer(&proxy), S_OK);
    EXPECT_EQ(proxy.str(), u"http://fetcher:pw@proxy.example:8080");
  }

  // An ordinary account reaches the same server and reads, but neither
  // sees the password or the proxy's login nor changes, saves or starts a
  // run.
  if (UnprivilegedAccount()) {
    EXPECT_EQ(WaitHelper(SpawnHelper("AgentProbeClient.exe", {"--as-nobody", "update-server"})), 0);
  } else {
    GTEST_LOG_(INFO) << "no unprivileged account: the refusal is not checked";
  }
  EXPECT_EQ(Stored(u"Proxy_Server"), "http://proxy.example:8080");
}

}  // namespace
