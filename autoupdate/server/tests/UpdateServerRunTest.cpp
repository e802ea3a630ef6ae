// The update object's whole run against a local update site, in process:
// the run shows its progress window and offer dialog on its own thread,
// and this test answers as the user would. Install downloads and starts
// the package; Escape starts nothing; a check while one waits is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "autoupdate/common/AutoUpdIni.h"
#include "autoupdate/common/tests/UpdateSiteFiles.h"
#include "autoupdate/server/DialogTemplate.h"
#include "autoupdate/server/PrevUpdaterIniInterface.h"
#include "autoupdate/server/PrevUpdaterInterface.h"
#include "autoupdate/server/tests/DialogWindows.h"
#include "common/settings/ProductKey.h"
#include "tests/support/include/LocalSite.h"
#include "tests/support/include/TestMachine.h"
#include "win/atl.h"
#include "win/oleauto.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

namespace fs = std::filesystem;
using win::atl::CComObject;
using win::atl::CComPtr;

constexpr char kLocation[] = "HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\";
constexpr char16_t kTitle[] = u"Ostrel Software Auto Update";

class UpdateServerRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_root = fs::temp_directory_path() / ("autoupd-server-" + std::to_string(::getpid()));
    fs::create_directories(m_root / "site" / "upd");
    m_record = m_root / "record.txt";
    ::setenv("AUTOUPD_TEST_RECORD", m_record.c_str(), 1);
    const std::string package = ReadFileBytes(fs::canonical("/proc/self/exe").parent_path() / "autoupd_test_package");
    ASSERT_FALSE(package.empty());
    std::ofstream(m_root / "site" / "upd" / "pkg.exe", std::ios::binary) << package;
    std::ofstream(m_root / "site" / "upd" / "update.ini", std::ios::binary)
        << "Version=101\r\nDescription=Calvorix 2.1\r\nUpdateFileNameIntel=pkg.exe\r\n#UpdateFileSha256="
        << Sha256Hex(package) << "\r\n";
    ASSERT_TRUE(WriteInstalledVersion(100));
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kUpdateSettingsKey), 0);
  }
  void TearDown() override { fs::remove_all(m_root); }

  void SaveSettings(unsigned short port) {
    CAutoUpdIni settings;
    ASSERT_TRUE(settings.Load(kLocation));
    settings.SetSoftwareName("Calvorix");
    settings.SetVersionInfoPath("Software\\Ostrel\\Calvorix\\2.0");
    settings.SetVersionRegistryName("Version");
    settings.SetVersionIniFilename("update.ini");
    settings.SetUpdateRootDir("upd");
    settings.SetProtocol("http");
    settings.SetHttpUrl("http://127.0.0.1:" + std::to_string(port) + "/upd");
    ASSERT_TRUE(settings.Save(true));
  }

  // On the interactive station, whose dialogs this test answers in the
  // window tree, or on a station nobody sees.
  static void UseStation(const char16_t* name) {
    ASSERT_TRUE(SetProcessWindowStation(OpenWindowStationW(name, FALSE, 0)));
  }

  // Starts a run and plays the user on the offer: `key` pressed in it.
  std::string RunAndAnswer(WPARAM key, std::u16string* offer, std::u16string* software) {
    // The singleton, as the server hands it out: held by this caller.
    CComPtr<IClassFactory> factory(MakePrevUpdaterInterfaceFactory());
    factory->Release();
    CComPtr<INQ2AutoUpdInterface> keep;
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_INQ2AutoUpdInterface, reinterpret_cast<void**>(&keep)), S_OK);
    auto* updater = dynamic_cast<CPrevUpdaterInterface*>(keep.get());
    if (!updater) return "<no update object>";
    CComObject<CPrevUpdaterIniInterface>* settings = nullptr;
    EXPECT_EQ(CComObject<CPrevUpdaterIniInterface>::CreateInstance(&settings), S_OK);
    CComPtr<INQ2AutoUpdIniInterface> keep_settings(settings);
    settings->Release();
    EXPECT_EQ(settings->Load(win::atl::CComBSTR(win::FromUtf8(kLocation).c_str())), S_OK);

    VARIANT ids;
    VariantInit(&ids);
    ids.vt = VT_ARRAY | VT_I4;
    ids.parray = SafeArrayCreateVector(VT_I4, 0, 0);
    EXPECT_EQ(updater->CheckForUpdate(keep_settings, ids), S_OK);
    VariantClear(&ids);

    HWND progress = WaitForVisibleWindow(kTitle);
    HWND dialog = progress ? WaitForVisibleWindow(kTitle, progress) : nullptr;
    if (dialog && GetDlgItem(dialog, kOfferText) == nullptr) std::swap(progress, dialog);
    EXPECT_NE(dialog, nullptr);
    if (dialog) {
      // The run waits on the user: a second check is refused, not queued
      // on the one worker.
      VARIANT more;
      VariantInit(&more);
      more.vt = VT_ARRAY | VT_I4;
      more.parray = SafeArrayCreateVector(VT_I4, 0, 1);
      EXPECT_EQ(updater->CheckForUpdate(keep_settings, more), HRESULT_FROM_WIN32(ERROR_BUSY));
      VariantClear(&more);
      *offer = ItemText(dialog, kOfferText);
      *software = ItemText(progress, kSoftwareBox);
      PostMessageW(dialog, WM_KEYDOWN, key, 0);
    }
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(updater->LastRun().ended && !UpdateRunUnderWay()) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(updater->LastRun().ended);
    return ReadFileBytes(m_record);
  }

  fs::path m_root;
  fs::path m_record;
};

TEST_F(UpdateServerRunTest, OnlyInstallStartsThePackage) {
  LocalHttpSite site(m_root / "site");
  ASSERT_TRUE(site.ready());
  SaveSettings(site.port());
  UseStation(u"WinSta0");
  std::u16string offer, software;
  // Escape is "not now": nothing is fetched or started.
  EXPECT_EQ(RunAndAnswer(VK_ESCAPE, &offer, &software), "");
  EXPECT_EQ(win::ToUtf8(offer).rfind("Calvorix 2.1. Size: ", 0), 0u) << win::ToUtf8(offer);
  EXPECT_EQ(software, u"Calvorix");

  // Enter presses the default Install button: the package is fetched and
  // started (without parameters, as an interactive run does).
  RunAndAnswer(VK_RETURN, &offer, &software);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::string record;
  while ((record = ReadFileBytes(m_record)).empty() && std::chrono::steady_clock::now() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(record, "\n");
}

// A silent check whose version file has no digest would offer the update;
// where nobody can see the offer it means "not now": the check ends, and
// the next one is taken at once.
TEST_F(UpdateServerRunTest, AnOfferNobodyCanSeeEndsTheCheck) {
  std::ofstream(m_root / "site" / "upd" / "update.ini", std::ios::binary)
      << "Version=101\r\nDescription=Calvorix 2.1\r\nUpdateFileNameIntel=pkg.exe\r\n";
  LocalHttpSite site(m_root / "site");
  ASSERT_TRUE(site.ready());
  SaveSettings(site.port());
  UseStation(u"Service-0x0-3e7$");

  CComPtr<IClassFactory> factory(MakePrevUpdaterInterfaceFactory());
  factory->Release();
  CComPtr<INQ2AutoUpdInterface> keep;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_INQ2AutoUpdInterface, reinterpret_cast<void**>(&keep)), S_OK);
  auto* updater = dynamic_cast<CPrevUpdaterInterface*>(keep.get());
  ASSERT_NE(updater, nullptr);
  ASSERT_EQ(updater->put_SilentInstall(VARIANT_TRUE), S_OK);
  CComObject<CPrevUpdaterIniInterface>* settings = nullptr;
  ASSERT_EQ(CComObject<CPrevUpdaterIniInterface>::CreateInstance(&settings), S_OK);
  CComPtr<INQ2AutoUpdIniInterface> keep_settings(settings);
  settings->Release();
  ASSERT_EQ(settings->Load(win::atl::CComBSTR(win::FromUtf8(kLocation).c_str())), S_OK);
  for (int check = 0; check < 2; ++check) {
    SCOPED_TRACE(check);
    VARIANT ids;
    VariantInit(&ids);
    ids.vt = VT_ARRAY | VT_I4;
    ids.parray = SafeArrayCreateVector(VT_I4, 0, 0);
    EXPECT_EQ(updater->CheckForUpdate(keep_settings, ids), S_OK);
    VariantClear(&ids);
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!(updater->LastRun().ended && !UpdateRunUnderWay()) && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(updater->LastRun().ended);
  }
  EXPECT_EQ(ReadFileBytes(m_record), "");
}

}  // namespace
