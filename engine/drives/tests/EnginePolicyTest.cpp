// The engine's policy and config.ini import in one process with the drive
// manager: tables of policy values and config.ini files against the engine
// settings, every drive's settings and the agent settings record they end
// in; a refused value that leaves the others given with it in force; the
// excluded files grouped by drive without regard to case; and the import
// that runs once, also without a file.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include "common/settings/AgentSettingsRecord.h"
#include "engine/drives/Drive.h"
#include "engine/drives/DriveManager.h"
#include "engine/server/DriveManagerHelpers.h"
#include "engine/server/EngineSettings.h"
#include "engine/server/KvEngineConfig.h"
#include "engine/server/KvEngineGP.h"
#include "engine/server/tests/EngineTestSupport.h"
#include "tests/support/include/ClassRegistrations.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/registry.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;
namespace stdfs = std::filesystem;

// What a case reads back: the engine settings, drive E:'s settings and the
// agent record's power flags.
struct Outcome {
  DWORD layout = 0, priority = 0, throttling = 0, flash = 0, external = 0;
  ULONG threshold = 0, packing = 0, rarely = 0, offline = 0;
  std::uint32_t power = 0;
  // Compares all fields, so a case also fails when a setting it does not name has moved.
  bool operator==(const Outcome&) const = default;
};

// gtest prints both outcomes through this operator when a comparison fails, so the differing field
// can be read by name.
std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << "layout " << o.layout << " priority " << o.priority << " throttling " << o.throttling << " flash "
             << o.flash << " external " << o.external << " threshold " << o.threshold << " packing " << o.packing
             << " rarely " << o.rarely << " offline " << o.offline << " power " << o.power;
}

class EnginePolicyTest : public EngineTest {
 protected:
  // The drives are attached and the three classes registered before the manager is created,
  // because the creation goes through the registered factory. The tests then share that one
  // manager through m_manager.
  void SetUp() override {
    EngineTest::SetUp();
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    for (char letter : {'E', 'F'}) {
      const stdfs::path folder = m_prefix->path() / (std::string("drive-") + letter);
      stdfs::create_directories(folder);
      ASSERT_EQ(win::fs::AttachDrive(letter, folder), 0u);
    }
    // A singleton factory hands the same object to whoever creates the class, so engine code that
    // asks for the drive manager in this process reaches the drives the test reads back. The other
    // two classes get a new object per creation.
    m_classes.Register(CLSID_DriveManager, new win::atl::CComClassFactorySingleton<CDriveManager>());
    m_classes.Register(CLSID_Drive, new win::atl::CComClassFactory<CDrive>());
    m_classes.Register(CLSID_KvEngineConfig, new win::atl::CComClassFactory<CKvEngineConfig>());
    ASSERT_EQ(m_manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    WCHAR name[64] = {};
    ASSERT_TRUE(GetVolumeNameForVolumeMountPointW(u"E:\\", name, 64));
    m_volumeE = name;
    // Windows returns the volume name with a final backslash; GetDrive is called with the name
    // without it.
    if (m_volumeE.back() == u'\\') m_volumeE.pop_back();
    ::setenv("CALVORIX_MODULE_FOLDER", "C:\\Program Files\\Calvorix", 1);
    // Maps the Windows path to the host file, so that the tests can write config.ini with ordinary
    // streams into the folder that the variable above names.
    ASSERT_EQ(win::fs::HostPathOf(u"C:\\Program Files\\Calvorix\\config.ini", &m_configIni), 0u);
    stdfs::create_directories(m_configIni.parent_path());
  }
  // The manager is released by hand before the classes are revoked and COM is closed; left to the
  // member's destructor, the release would come after CoUninitialize.
  void TearDown() override {
    ::unsetenv("CALVORIX_MODULE_FOLDER");
    m_manager.Release();
    m_classes.RevokeAll();
    CoUninitialize();
    EngineTest::TearDown();
  }
  // Back to a machine without settings, policy or config.ini.
  void Reset() {
    // The results are ignored, since the keys may not exist yet. Deleting the product key also
    // removes UseConfigIni and the completion mark, which is what lets each config.ini case import
    // again.
    win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kEnginePolicyKey);
    win::registry::DeleteTree(HKEY_LOCAL_MACHINE, kProductKey);
    win::registry::CreateKey(HKEY_LOCAL_MACHINE, kProductKey);
    stdfs::remove(m_configIni);
  }
  // Loads the engine settings and the agent record afresh on each call, so the outcome shows what
  // was stored and not what an earlier read left in memory.
  Outcome Read() {
    Outcome o;
    CEngineSettings settings;
    EXPECT_EQ(settings.LoadSettings(), S_OK);
    o.layout = settings.GetKvManageLayoutIni();
    o.priority = settings.GetProcessPriority();
    o.throttling = settings.GetIoThrottling();
    o.flash = settings.GetAllowFlashDrives();
    o.external = settings.GetAllowExternalHardDrives();
    CComPtr<IDrive> drive;
    EXPECT_EQ(m_manager->GetDrive(CComBSTR(m_volumeE), &drive), S_OK);
    // Without a drive the four drive fields stay 0, and the failed expectation above has already
    // been recorded.
    if (drive) {
      drive->get_FragmentationThreshold(&o.threshold);
      drive->get_FreeSpacePackingFactor(&o.packing);
      drive->get_WarehouseModifiedAge(&o.rarely);
      drive->get_OfflineDefragFlags(&o.offline);
    }
    AgentSettingsRecord record;
    record.Load();
    o.power = record.GetPowerManagementFlag();
    return o;
  }
  // An ASSERT returns only from this helper: after a failed write the test goes on, with the
  // failure recorded.
  static void SetPolicy(const std::u16string& name, DWORD value) {
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kEnginePolicyKey, name, value), 0);
  }
  // Returns a drive's excluded paths as a list, which stays empty when the drive or its property
  // cannot be had.
  std::vector<std::u16string> Exclusions(const std::u16string& root) {
    CComPtr<IDrive> drive;
    EXPECT_EQ(FindDriveByRoot(m_manager, root, &drive), S_OK);
    VARIANT names;
    // Initialised before anything can fail, so that the VariantClear below is valid on each path,
    // also when the property was never read.
    VariantInit(&names);
    std::vector<std::u16string> list;
    if (drive && SUCCEEDED(drive->get_ExcludedFilesAndDirs(&names))) VariantToStringList(names, list);
    VariantClear(&names);
    return list;
  }

  ClassRegistrations m_classes;
  CComPtr<IDriveManager> m_manager;
  std::u16string m_volumeE;
  stdfs::path m_configIni;
};

// One row of the policy table: the values to write and their effect, given as a change to the
// outcome read just before, so that a row names only what it moves.
struct PolicyCase {
  const char* what;
  std::vector<std::pair<std::u16string, DWORD>> values;
  std::function<void(Outcome&)> change;  // what the case changes in the untouched outcome
};

// Priorities are Win32 priority classes: policy value 2 gives 32768 (above normal), 0 gives 16384
// (below normal), and the unknown 7 falls back to 32 (normal). The packing factor runs against its
// switch: consolidation 0 gives 1024, consolidation 1 gives 0.
TEST_F(EnginePolicyTest, PolicyValuesReachTheirSettings) {
  const PolicyCase cases[] = {
      {"priority above normal alone", {{u"CPUPriority", 2}}, [](Outcome& o) { o.priority = 32768; }},
      {"an unknown priority is normal", {{u"CPUPriority", 7}}, [](Outcome& o) { o.priority = 32; }},
      {"priority below normal", {{u"CPUPriority", 0}}, [](Outcome& o) { o.priority = 16384; }},
      {"layout off", {{u"BootFileOptimizationEnable", 0}}, [](Outcome& o) { o.layout = 0; }},
      {"layout on without its type: the rest is not read",
       {{u"BootFileOptimizationEnable", 1}, {u"DefragThreshold", 40}, {u"CPUPriority", 0}},
       [](Outcome&) {}},
      {"layout by the product, switches",
       {{u"BootFileOptimizationEnable", 1},
        {u"BootFileOptimizationType", 1},
        {u"IOThrottling", 0},
        {u"DefragFlash", 0},
        {u"DefragRemovableHardDrives", 0}},
       [](Outcome& o) {
         // Type 1 is taken, so the layout becomes 1 and the values after it are read. The unknown
         // type 9 in the next case leaves the layout alone but still lets IOThrottling through,
         // unlike a missing type, which ends the reading.
         o.layout = 1;
         o.throttling = 0;
         o.flash = 0;
         o.external = 0;
       }},
      {"an unknown layout type is not given",
       {{u"BootFileOptimizationEnable", 1}, {u"BootFileOptimizationType", 9}, {u"IOThrottling", 0}},
       [](Outcome& o) { o.throttling = 0; }},
      {"no aggressive consolidation", {{u"AgressiveFreeSpaceConsolidation", 0}}, [](Outcome& o) { o.packing = 1024; }},
      {"aggressive consolidation", {{u"AgressiveFreeSpaceConsolidation", 1}}, [](Outcome& o) { o.packing = 0; }},
      {"a threshold the drive refuses leaves the value given with it in force",
       {{u"DefragThreshold", 150}, {u"AgressiveFreeSpaceConsolidation", 1}},
       [](Outcome& o) { o.packing = 0; }},
      {"threshold", {{u"DefragThreshold", 25}}, [](Outcome& o) { o.threshold = 25; }},
      {"battery switches",
       {{u"StopDefragIfBattery", 0}, {u"DoNotStartDefragIfBattery", 1}},
       [](Outcome& o) { o.power = (o.power & ~kPowerStopOnBattery) | kPowerNoStartOnBattery; }},
  };
  // One object serves all the cases, so each ApplyPolicy call has to read the policy key anew.
  CKvEngineGP policy;
  for (const PolicyCase& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // The baseline is taken after Reset and before the policy is written, so the cases do not
    // depend on fixed defaults.
    Outcome expected = Read();
    c.change(expected);
    for (const auto& [name, value] : c.values) SetPolicy(name, value);
    policy.ApplyPolicy();
    EXPECT_EQ(Read(), expected);
  }

  // A value of another type counts as absent.
  Reset();
  const Outcome untouched = Read();
  // As a number, 2 would raise the priority to 32768; stored as a string it must change nothing.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kEnginePolicyKey, u"CPUPriority", u"2"), 0);
  policy.ApplyPolicy();
  EXPECT_EQ(Read(), untouched);
}

TEST_F(EnginePolicyTest, ConfigIniIsImportedOnceAndMarkedDoneEvenWithoutAFile) {
  // Gives -1 when the mark cannot be read, which keeps a missing mark apart from a stored 0.
  const auto completed = [] {
    DWORD value = 0;
    return win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, u"ConfigIniEngineCompleted", &value) == 0
               ? static_cast<int>(value)
               : -1;
  };
  CKvEngineGP policy;
  // Not asked for: nothing read, nothing marked.
  std::ofstream(m_configIni) << "[AdvancedSettings]\nCPUPriority = 2\n";
  // The file is complete by now, because the temporary stream closed at the end of its statement.
  // Its priority of 2 would show as 32768 if the import read it without UseConfigIni.
  EXPECT_EQ(policy.ImportConfigIniOnce(), S_OK);
  EXPECT_EQ(Read().priority, 32u);
  EXPECT_EQ(completed(), -1);

  struct IniCase {
    const char* what;
    const char* text;
    std::function<void(Outcome&)> change;
  };
  const IniCase cases[] = {
      {"layout type 3 is off; the same key elsewhere is not read",
       "[DriveProperties]\nBootFileOptimizationType = 1\n[AdvancedSettings]\nBootFileOptimizationType = 3\n",
       [](Outcome& o) { o.layout = 0; }},
      {"drive properties",
       "[DriveProperties]\nRarelyModifiedAge = 90\nDefragThreshold = 30\nAgressiveFreeSpaceConsolidation = 0\n"
       "OfflineDefragDirectories = 1\nOfflineDefragPagefile = 1\nDefragEveryReboot = 1\n",
       [](Outcome& o) {
         o.rarely = 90;
         o.threshold = 30;
         o.packing = 1024;
         // Each of the three keys adds its own flag; flags already set in the baseline stay.
         o.offline = (o.offline | Directories | Pagefile | OfflineDefragOnEveryBoot);
       }},
      {"advanced settings",
       "[AdvancedSettings]\nCPUPriority = 0\nIOThrottling = 0\nDefragFlash = 0\nStopDefragIfBattery = 0\n",
       [](Outcome& o) {
         o.priority = 16384;
         o.throttling = 0;
         o.flash = 0;
         // Clears only the stop flag; the flag against starting on battery keeps its baseline
         // value.
         o.power &= ~kPowerStopOnBattery;
       }},
      {"no file", nullptr, [](Outcome&) {}},
  };
  for (const IniCase& c : cases) {
    SCOPED_TRACE(c.what);
    Reset();
    // Has to follow Reset, which deletes the key this value lives in.
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"UseConfigIni", 1), 0);
    Outcome expected = Read();
    c.change(expected);
    // A null text writes nothing, and Reset has removed the previous case's file, so the import
    // really finds none.
    if (c.text) std::ofstream(m_configIni) << c.text;
    EXPECT_EQ(policy.ImportConfigIniOnce(), S_OK);
    EXPECT_EQ(Read(), expected);
    EXPECT_EQ(completed(), 1);
    // Done once: a changed file is not read again.
    std::ofstream(m_configIni) << "[AdvancedSettings]\nCPUPriority = 2\n";
    // A second import of this file would give priority 32768. In the "no file" case the file
    // appears here for the first time and is still ignored, because the mark is already set.
    EXPECT_EQ(policy.ImportConfigIniOnce(), S_OK);
    EXPECT_EQ(Read(), expected);
  }
}

TEST_F(EnginePolicyTest, ExcludedFilesGroupByDriveWithoutRegardToCase) {
  // Four paths with an empty entry between the first two. Neither that entry nor the network path,
  // which has no drive letter, may turn up in a drive's list.
  ASSERT_EQ(win::registry::SetString(HKEY_LOCAL_MACHINE, kEnginePolicyKey, u"ExcludeFiles",
                                     u"E:\\big.iso,,e:\\Temp\\cache,\\\\server\\share\\x,F:\\keep"),
            0);
  CComPtr<IDrive> f;
  ASSERT_EQ(FindDriveByRoot(m_manager, u"f", &f), S_OK);
  CKvEngineGP policy;
  policy.ApplyPolicy();
  // One group for "E:" and "e:": both paths, in list order.
  EXPECT_EQ(Exclusions(u"E:\\"), (std::vector<std::u16string>{u"E:\\big.iso", u"e:\\Temp\\cache"}));
  // The lower-case root finds the group written as "F:", while the stored path keeps its own
  // spelling.
  EXPECT_EQ(Exclusions(u"f:"), (std::vector<std::u16string>{u"F:\\keep"}));
  CComPtr<IDrive> none;
  // No drive Q: was attached, so the lookup refuses the root.
  EXPECT_EQ(FindDriveByRoot(m_manager, u"Q:\\", &none), E_INVALIDARG);
}

}  // namespace
