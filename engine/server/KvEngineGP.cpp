// The engine's policy and config.ini import (see KvEngineGP.h).
#include "engine/server/KvEngineGP.h"

#include <map>

#include "Nq2Utils.h"
#include "common/policy/ConfigIni.h"
#include "common/policy/ConfigIniOnce.h"
#include "common/policy/PolicyValues.h"
#include "common/settings/AgentSettingsRecord.h"
#include "common/text/StringSplit.h"
#include "engine/base/EngineClient.h"
#include "engine/server/DriveManagerHelpers.h"
#include "engine/server/EngineSettings.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/oleauto.h"
#include "win/policy.h"
#include "win/process.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

// Carries administrator-given settings from two sources, the machine policy in the registry and
// config.ini, into the places where the engine and its companions store them. A reader fills an
// EngineOverrides, in which a field without a value means "not given", and ApplyOverrides passes
// it to one applier per store: engine settings, drives, log and agent record. An applier changes
// only what was given and keeps the rest. Readers and appliers return nothing, so a store that
// cannot be opened is passed over and the following appliers still run.
constexpr char16_t kConfigIniEngineCompleted[] = u"ConfigIniEngineCompleted";
constexpr ULONG kPackingFactorOff = 0;
constexpr ULONG kPackingFactorOn = 1024;
constexpr LONG kLogSuccess = 1, kLogErrors = 2, kLogWarnings = 4, kLogInformation = 8;
constexpr LONG kDestinationProductLog = 1, kDestinationEventLog = 2;

// An unknown number gives no value, which ApplyLayoutOverride treats as "leave the stored mode
// alone". Switching the management off is not a type here: the policy has
// BootFileOptimizationEnable for that.
std::optional<std::uint32_t> PolicyLayoutMode(DWORD type) {
  switch (type) {
    case 0:
      return KvSystemFilesOnlyManage;
    case 1:
      return KvManage;
    case 2:
      return SystemManage;
    default:
      return std::nullopt;
  }
}

// config.ini is read without a separate enable switch, so type 3 stands for Disable. The same 3 in
// the policy is an unknown type and changes nothing.
std::optional<std::uint32_t> ConfigLayoutMode(DWORD type) {
  if (type == 3) return Disable;
  return PolicyLayoutMode(type);
}

// Translates the stored number into the Windows priority class constant: 0 is below normal, 2
// above normal, and 1 as well as any number out of range becomes normal.
std::uint32_t PriorityClassOf(DWORD number) {
  switch (number) {
    case 0:
      return BELOW_NORMAL_PRIORITY_CLASS;
    case 2:
      return ABOVE_NORMAL_PRIORITY_CLASS;
    default:
      return NORMAL_PRIORITY_CLASS;
  }
}

// The pieces are used as StringSplit returns them; nothing here trims or checks them before
// DriveKeyOf looks at their drive.
std::vector<std::u16string> SplitExcludedFiles(const std::u16string& text) {
  std::vector<std::u16string> pieces;
  StringSplit(text, pieces, u",");
  return pieces;
}

// One number or switch of the policy, as each field takes it.
struct PolicyNumber {
  const char16_t* name;
  void (*set)(EngineOverrides&, DWORD);
};

// The field is a template argument, so each field gets a plain function of its own with the same
// signature, which the tables below can hold as a pointer. Any number other than 0 counts as true.
template <std::optional<bool> EngineOverrides::*field>
void SetBool(EngineOverrides& o, DWORD v) {
  o.*field = v != 0;
}
// Stores the number without a range check; for drive fields it is left to the drive to refuse a
// value in SetDriveFields.
template <std::optional<std::uint32_t> EngineOverrides::*field>
void SetNumber(EngineOverrides& o, DWORD v) {
  o.*field = v;
}
void SetPriority(EngineOverrides& o, DWORD v) { o.processPriority = PriorityClassOf(v); }

// The policy values after the layout mode, in the order they are read.
const PolicyNumber kPolicyNumbers[] = {
    {u"DefragThreshold", &SetNumber<&EngineOverrides::fragmentationThreshold>},
    {u"AgressiveFreeSpaceConsolidation", &SetBool<&EngineOverrides::aggressiveConsolidation>},
    {u"LogSuccessMessages", &SetBool<&EngineOverrides::logSuccess>},
    {u"LogErrorMessages", &SetBool<&EngineOverrides::logErrors>},
    {u"LogWarningMessages", &SetBool<&EngineOverrides::logWarnings>},
    {u"LogInformationMessages", &SetBool<&EngineOverrides::logInformation>},
    {u"LogToKvLog", &SetBool<&EngineOverrides::logToProductLog>},
    {u"LogToEventLog", &SetBool<&EngineOverrides::logToEventLog>},
    {u"StopDefragIfBattery", &SetBool<&EngineOverrides::stopOnBattery>},
    {u"DoNotStartDefragIfBattery", &SetBool<&EngineOverrides::doNotStartOnBattery>},
    {u"DefragRemovableHardDrives", &SetBool<&EngineOverrides::externalHardDrives>},
    {u"DefragFlash", &SetBool<&EngineOverrides::flashDrives>},
    {u"CPUPriority", &SetPriority},
    {u"IOThrottling", &SetBool<&EngineOverrides::ioThrottling>},
};

// The config.ini keys that are numbers or switches, with their sections.
struct ConfigNumber {
  const char* section;
  const char* key;
  void (*set)(EngineOverrides&, DWORD);
};
constexpr char kAdvanced[] = "AdvancedSettings";
constexpr char kDrive[] = "DriveProperties";
// The names are looked up as they are written, including the spelling "Agressive": correcting it
// here would make existing files lose that setting. The age and offline keys have no counterpart
// in the policy table.
const ConfigNumber kConfigNumbers[] = {
    {kDrive, "RarelyModifiedAge", &SetNumber<&EngineOverrides::rarelyModifiedAge>},
    {kDrive, "FrequentlyModifiedAge", &SetNumber<&EngineOverrides::frequentlyModifiedAge>},
    {kDrive, "AgressiveFreeSpaceConsolidation", &SetBool<&EngineOverrides::aggressiveConsolidation>},
    {kDrive, "DefragThreshold", &SetNumber<&EngineOverrides::fragmentationThreshold>},
    {kDrive, "OfflineDefragDirectories", &SetBool<&EngineOverrides::offlineDirectories>},
    {kDrive, "OfflineDefragSystemFiles", &SetBool<&EngineOverrides::offlineSystemFiles>},
    {kDrive, "OfflineDefragPagefile", &SetBool<&EngineOverrides::offlinePagefile>},
    {kDrive, "DefragEveryReboot", &SetBool<&EngineOverrides::offlineOnEveryBoot>},
    {kAdvanced, "LogSuccessMessages", &SetBool<&EngineOverrides::logSuccess>},
    {kAdvanced, "LogErrorMessages", &SetBool<&EngineOverrides::logErrors>},
    {kAdvanced, "LogWarningMessages", &SetBool<&EngineOverrides::logWarnings>},
    {kAdvanced, "LogInformationMessages", &SetBool<&EngineOverrides::logInformation>},
    {kAdvanced, "LogToEventLog", &SetBool<&EngineOverrides::logToEventLog>},
    {kAdvanced, "LogToKvLog", &SetBool<&EngineOverrides::logToProductLog>},
    {kAdvanced, "StopDefragIfBattery", &SetBool<&EngineOverrides::stopOnBattery>},
    {kAdvanced, "DoNotStartDefragIfBattery", &SetBool<&EngineOverrides::doNotStartOnBattery>},
    {kAdvanced, "DefragRemovableHardDrives", &SetBool<&EngineOverrides::externalHardDrives>},
    {kAdvanced, "DefragFlash", &SetBool<&EngineOverrides::flashDrives>},
    {kAdvanced, "CPUPriority", &SetPriority},
    {kAdvanced, "IOThrottling", &SetBool<&EngineOverrides::ioThrottling>},
};

// Has to name the same fields as SetDriveFields. A field added there but not here would be ignored
// whenever it is the only one given.
bool AnyDriveFieldGiven(const EngineOverrides& o) {
  return o.rarelyModifiedAge || o.frequentlyModifiedAge || o.aggressiveConsolidation || o.fragmentationThreshold ||
         o.offlineDirectories || o.offlineSystemFiles || o.offlinePagefile || o.offlineOnEveryBoot;
}

// Every given drive field into the drive. A value the drive refuses is
// skipped alone: the others given with it still count. True when at least
// one was taken.
bool SetDriveFields(IDrive* drive, const EngineOverrides& o) {
  bool taken = false;
  // The put is called as the argument, before this body runs, so an earlier success never keeps a
  // later put from being made.
  auto take = [&](HRESULT hr) { taken = SUCCEEDED(hr) || taken; };
  if (o.rarelyModifiedAge) take(drive->put_WarehouseModifiedAge(*o.rarelyModifiedAge));
  if (o.frequentlyModifiedAge) take(drive->put_VolatileModifiedAge(*o.frequentlyModifiedAge));
  // Aggressive consolidation writes factor 0, and switching it off writes 1024.
  if (o.aggressiveConsolidation)
    take(drive->put_FreeSpacePackingFactor(*o.aggressiveConsolidation ? kPackingFactorOff : kPackingFactorOn));
  if (o.fragmentationThreshold) take(drive->put_FragmentationThreshold(*o.fragmentationThreshold));
  // Each of these calls reads the flags again before changing its own bit, instead of working from
  // a copy taken before the previous call.
  if (o.offlineDirectories) take(SetOfflineFlagBit(drive, *o.offlineDirectories, Directories));
  if (o.offlineSystemFiles) take(SetOfflineFlagBit(drive, *o.offlineSystemFiles, SystemFiles));
  if (o.offlinePagefile) take(SetOfflineFlagBit(drive, *o.offlinePagefile, Pagefile));
  if (o.offlineOnEveryBoot) take(SetOfflineFlagBit(drive, *o.offlineOnEveryBoot, OfflineDefragOnEveryBoot));
  return taken;
}

// With flags 5, switching bit 2 on gives 7 and switching bit 4 off gives 1; the other bits stay.
LONG WithBit(LONG flags, LONG bit, bool on) { return on ? (flags | bit) : (flags & ~bit); }

// Loads the engine settings; runs `change` and saves only when they load.
template <typename Change>
void ChangeEngineSettings(Change change) {
  // A fresh object, loaded at the moment of the change, so that saving it writes back the other
  // settings as they are stored now. The helper does not save by itself: `change` has to call
  // SaveSettings.
  CEngineSettings settings;
  if (FAILED(settings.LoadSettings())) return;
  change(settings);
}

// The drive part of a path as the key of its group: the letter in upper
// case, so that "C:" and "c:" name one drive, then ":\"; "\" for a path
// without a drive; nothing when the path cannot be split.
bool DriveKeyOf(const std::u16string& path, std::u16string& key) {
  WCHAR drive[_MAX_DRIVE] = {};
  // Only the drive part is asked for; the null buffers with size 0 tell _wsplitpath_s to leave out
  // directory, name and extension. The length is tested first, so a path of _MAX_PATH characters
  // or more is never split.
  if (path.size() >= _MAX_PATH ||
      _wsplitpath_s(path.c_str(), drive, _MAX_DRIVE, nullptr, 0, nullptr, 0, nullptr, 0) != 0)
    return false;
  key = drive;
  // For "c:\Temp\a.txt" the drive part "c:" becomes "C:" here and the finished key is "C:\".
  if (!key.empty()) CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  key += u"\\";
  return true;
}

}  // namespace

// ---------------------------------------------------------------- sources

void ReadPolicyOverrides(EngineOverrides& overrides) {
  win::UniqueKey key;
  // Without the key there is no policy, and the overrides stay empty. Read access to values is all
  // that is requested.
  if (key.Open(HKEY_LOCAL_MACHINE, kEnginePolicyKey, KEY_QUERY_VALUE) != ERROR_SUCCESS) return;
  DWORD enable = 0;
  // When the switch itself is absent, the type is not looked at and the layout mode stays not
  // given, but the values below are still read. Switch 1 with type 1 gives KvManage; switch 1 with
  // an unknown type such as 7 gives no mode and also goes on.
  if (ReadPolicyDword(key.Get(), u"BootFileOptimizationEnable", enable)) {
    if (enable == 0) {
      overrides.layoutMode = Disable;
    } else {
      DWORD type = 0;
      // The type is part of the switch: without it the policy is incomplete
      // and nothing further of it is taken.
      if (!ReadPolicyDword(key.Get(), u"BootFileOptimizationType", type)) return;
      overrides.layoutMode = PolicyLayoutMode(type);
    }
  }
  for (const PolicyNumber& number : kPolicyNumbers) {
    DWORD value = 0;
    // The setter runs only for a value that was read, so an absent one leaves its field empty
    // instead of setting it to 0.
    if (ReadPolicyDword(key.Get(), number.name, value)) number.set(overrides, value);
  }
  std::u16string excluded;
  if (ReadPolicyString(key.Get(), u"ExcludeFiles", excluded)) overrides.excludedFiles = SplitExcludedFiles(excluded);
}

void ReadConfigIniOverrides(EngineOverrides& overrides) {
  CConfigIni ini;
  // A config.ini that cannot be loaded counts as one that gives nothing.
  if (ini.Load(ProgramConfigIniPath()) != ERROR_SUCCESS) return;
  bool found = false;
  const DWORD layout = ini.GetNumber(kAdvanced, "BootFileOptimizationType", &found);
  // `found` separates a missing key from a key that holds 0, which is a valid layout type.
  if (found) overrides.layoutMode = ConfigLayoutMode(layout);
  for (const ConfigNumber& number : kConfigNumbers) {
    const DWORD value = ini.GetNumber(number.section, number.key, &found);
    if (found) number.set(overrides, value);
  }
  const std::u16string excluded = ini.GetString(kDrive, "ExcludeFiles", &found);
  if (found) overrides.excludedFiles = SplitExcludedFiles(excluded);
}

// ---------------------------------------------------------------- appliers

void ApplyOverrides(const EngineOverrides& overrides) {
  // Every step loads and saves its own store, so a step that fails does not hold back the next.
  // The steps that share the engine settings each load them anew and so start from what the one
  // before has saved.
  ApplyLayoutOverride(overrides);
  ApplyDriveOverrides(overrides);
  ApplyLogOverrides(overrides);
  ApplyPowerOverrides(overrides);
  ApplyRemovableDriveOverrides(overrides);
  ApplyPriorityOverride(overrides);
  ApplyThrottlingOverride(overrides);
  ApplyExcludedFiles(overrides);
}

void ApplyLayoutOverride(const EngineOverrides& o) {
  if (!o.layoutMode) return;
  ChangeEngineSettings([&](CEngineSettings& settings) {
    settings.SetKvManageLayoutIni(*o.layoutMode);
    settings.SaveSettings();
  });
}

void ApplyDriveOverrides(const EngineOverrides& o) {
  // Spares the creation of a drive manager when there is nothing to set on any drive.
  if (!AnyDriveFieldGiven(o)) return;
  CComPtr<IDriveManager> manager;
  if (FAILED(CreateLocalDriveManager(manager))) return;
  std::vector<std::u16string> volumes;
  if (FAILED(GetVolumeGuidList(manager, volumes))) return;
  for (const std::u16string& volume : volumes) {
    CComPtr<IDrive> drive;
    // A volume whose drive cannot be fetched is skipped; the others still get the same values.
    if (FAILED(manager->GetDrive(CComBSTR(volume), &drive)) || !drive) continue;
    // A drive that refused every value is not saved.
    if (SetDriveFields(drive, o)) manager->SaveDrive(drive);
  }
}

void ApplyLogOverrides(const EngineOverrides& o) {
  CComPtr<INQ2Log> log;
  // The log object's settings must be loaded before its filter and destination are read, since
  // only single bits of them are changed and the rest is written back.
  if (FAILED(log.CoCreateInstance(CLSID_NQ2Log, nullptr, CLSCTX_INPROC_SERVER)) || FAILED(log->LoadSettings())) return;
  LONG filter = 0;
  if (FAILED(log->get_LogFilter(&filter))) return;
  const std::pair<const std::optional<bool>*, LONG> filter_bits[] = {{&o.logSuccess, kLogSuccess},
                                                                     {&o.logErrors, kLogErrors},
                                                                     {&o.logWarnings, kLogWarnings},
                                                                     {&o.logInformation, kLogInformation}};
  bool changed = false;
  for (const auto& [given, bit] : filter_bits) {
    if (!*given) continue;
    // The first star reaches the optional through the pointer in the table, the second its value.
    // With filter 1, logErrors true and logSuccess false, the result is 2.
    filter = WithBit(filter, bit, **given);
    changed = true;
  }
  if (changed && SUCCEEDED(log->put_LogFilter(filter))) log->SaveSettings();

  // Filter and destination are changed and saved separately, so a failure from here on leaves an
  // already saved filter in place.
  LONG destination = 0;
  if (FAILED(log->get_Destination(&destination))) return;
  changed = false;
  if (o.logToProductLog) {
    destination = WithBit(destination, kDestinationProductLog, *o.logToProductLog);
    changed = true;
  }
  if (o.logToEventLog) {
    destination = WithBit(destination, kDestinationEventLog, *o.logToEventLog);
    changed = true;
  }
  if (changed && SUCCEEDED(log->put_Destination(destination))) log->SaveSettings();
}

void ApplyPowerOverrides(const EngineOverrides& o) {
  if (!o.stopOnBattery && !o.doNotStartOnBattery) return;
  AgentSettingsRecord record;
  if (FAILED(record.Load())) return;
  // Both switches share one flag word with other power settings, so it is read, changed bit by bit
  // and written back whole.
  std::uint32_t flags = record.GetPowerManagementFlag();
  if (o.stopOnBattery) flags = *o.stopOnBattery ? flags | kPowerStopOnBattery : flags & ~kPowerStopOnBattery;
  if (o.doNotStartOnBattery)
    flags = *o.doNotStartOnBattery ? flags | kPowerNoStartOnBattery : flags & ~kPowerNoStartOnBattery;
  record.SetPowerManagementFlag(flags);
  SaveAgentSettingsRecord(record);
}

void ApplyRemovableDriveOverrides(const EngineOverrides& o) {
  if (!o.externalHardDrives && !o.flashDrives) return;
  // Each given switch is saved right after it is set, and the second save writes the first value
  // along with its own.
  ChangeEngineSettings([&](CEngineSettings& settings) {
    if (o.externalHardDrives) {
      settings.SetAllowExternalHardDrives(*o.externalHardDrives ? 1 : 0);
      settings.SaveSettings();
    }
    if (o.flashDrives) {
      settings.SetAllowFlashDrives(*o.flashDrives ? 1 : 0);
      settings.SaveSettings();
    }
  });
}

void ApplyPriorityOverride(const EngineOverrides& o) {
  if (!o.processPriority) return;
  ChangeEngineSettings([&](CEngineSettings& settings) {
    // The value is already a Windows priority class, converted by PriorityClassOf when the source
    // was read, and not the 0 to 2 of the policy.
    settings.SetProcessPriority(*o.processPriority);
    settings.SaveSettings();
  });
}

void ApplyThrottlingOverride(const EngineOverrides& o) {
  if (!o.ioThrottling) return;
  ChangeEngineSettings([&](CEngineSettings& settings) {
    settings.SetIoThrottling(*o.ioThrottling ? 1 : 0);
    settings.SaveSettings();
  });
}

void ApplyExcludedFiles(const EngineOverrides& o) {
  if (!o.excludedFiles) return;
  CComPtr<IDriveManager> manager;
  if (FAILED(CreateLocalDriveManager(manager))) return;
  // A drive takes its exclusions as one list, so the paths are collected per drive first. "c:\a",
  // "D:\b" and "C:\c" give "C:\" with two paths, in their original spelling, and "D:\" with one.
  // Drives for which no path was given keep the list they have.
  std::map<std::u16string, std::vector<std::u16string>> groups;  // ascending keys
  for (const std::u16string& path : *o.excludedFiles) {
    std::u16string key;
    if (DriveKeyOf(path, key)) groups[key].push_back(path);
  }
  std::vector<std::u16string> volumes;
  if (FAILED(GetVolumeGuidList(manager, volumes))) return;
  for (const auto& [root, paths] : groups) {
    CComPtr<IDrive> drive;
    // Paths whose root matches no known drive are dropped without affecting the other groups.
    if (FAILED(FindDriveByRoot(manager, root, &drive)) || !drive) continue;
    VARIANT list;
    // Makes the variant valid from the start, so that VariantClear below can run on every outcome,
    // even when the list could not be built.
    VariantInit(&list);
    if (SUCCEEDED(StringListToVariant(paths, &list)) && SUCCEEDED(drive->put_ExcludedFilesAndDirs(list)))
      manager->SaveDrive(drive);
    VariantClear(&list);
  }
}

// ---------------------------------------------------------------- helpers

HRESULT SetOfflineFlagBit(IDrive* drive, bool on, ULONG bit) {
  ULONG flags = 0;
  HRESULT hr = drive->get_OfflineDefragFlags(&flags);
  if (FAILED(hr)) return hr;
  return drive->put_OfflineDefragFlags(on ? flags | bit : flags & ~bit);
}

// ---------------------------------------------------------------- CKvEngineGP

void CKvEngineGP::ApplyPolicy() {
  // Starts empty each time, so a value that has been removed from the policy is simply no longer
  // applied; what it set earlier stays in the stores.
  EngineOverrides overrides;
  ReadPolicyOverrides(overrides);
  ApplyOverrides(overrides);
}

void CKvEngineGP::OnMachinePolicyChanged(bool enter_critical_section) {
  // The machine's critical policy section keeps the system from applying new policy while the
  // values are read, so they belong together. It is left only if it was entered; when it was not,
  // the policy is applied all the same.
  HANDLE section = enter_critical_section ? EnterCriticalPolicySection(TRUE) : nullptr;
  ApplyPolicy();
  if (section) LeaveCriticalPolicySection(section);
}

HRESULT CKvEngineGP::ImportConfigIniOnce() {
  // The name marks this import for RunConfigIniImportOnce, which also supplies the result. The
  // callback returns nothing, so a setting that could not be applied does not show in the HRESULT.
  return RunConfigIniImportOnce(kConfigIniEngineCompleted, [] {
    EngineOverrides overrides;
    ReadConfigIniOverrides(overrides);
    ApplyOverrides(overrides);
  });
}
