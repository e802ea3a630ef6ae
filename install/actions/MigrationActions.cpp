// Migrate1To2 and CopyRegistryKey: the 1.0 release's settings copied into
// the intermediate key (schedules converted on the way), and the
// intermediate key's tree moved into the product key.
#include <string>
#include <vector>

#include "common/settings/RegistryStream.h"
#include "install/actions/InstallerActions.h"
#include "install/actions/SettingsMigration.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/shlwapi.h"
#include "win/uniquehandle.h"

namespace {

using win::atl::CComPtr;

// Carries settings over in two stages, with the registry as the only link between them.
// Migrate1To2 creates the intermediate subkeys, then runs one step per group of settings, each
// reading below kOldKey and writing below kIntermediateKey. Schedules are parsed, converted and
// merged into a single value, while the other settings are copied as they are. CopyRegistryKey
// then copies the intermediate tree into the product key, so it has to run after Migrate1To2.
// Failures go to the installer's log, and both actions report success whatever happens.
constexpr const char16_t* kSchedulerSettings = u"SchedulerSettings";
constexpr const char16_t* kDriveSettings = u"DriveSettings";
constexpr const char16_t* kFullAutoSchedule = u"Full Auto Schedule";
constexpr const char16_t* kScreenSaverSchedule = u"Screen Saver Schedule";
constexpr const char16_t* kAllVolumesSchedule = u"All Volumes Schedule";
constexpr const char16_t* kRunsValue = u"Runs";

std::u16string SubKey(const char16_t* key, const char16_t* sub) { return std::u16string(key) + u"\\" + sub; }

// Keeps the low 16 bits, which is the Win32 code when the HRESULT was made from one: 0x80070005
// gives 5, access denied.
DWORD ResultCode(HRESULT hr) { return static_cast<DWORD>(hr) & 0xFFFF; }

// Collects the names before anything is converted. An error of any kind ends the list, not just
// the end of the values. The key's default value comes back as an empty name, which the callers
// skip.
std::vector<std::u16string> ListValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD index = 0;; ++index) {
    std::u16string name(16384, u'\0');
    // The registry allows 16383 characters in a value name, so this size leaves room for the
    // terminator; it must be set again on each round because the call overwrites it with the
    // length found.
    DWORD size = 16384;
    if (RegEnumValueW(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    name.resize(size);
    names.push_back(std::move(name));
  }
  return names;
}

// The shared readers and writers of registry values as streams, under the
// names the migration's steps give them.
DWORD ReadValueToStream(HKEY key, const std::u16string& name, IStream** stream) {
  return static_cast<DWORD>(ReadRegistryValueAsStream(key, name.c_str(), stream));
}

DWORD WriteStreamAsBinary(HKEY key, const std::u16string& name, IStream* stream) {
  return static_cast<DWORD>(WriteStreamToRegistryValue(key, name.c_str(), stream));
}

// A null sub opens the 1.0 key itself. Access is for reading, so the migration leaves the old
// settings in place.
LSTATUS OpenOld(const char16_t* sub, win::UniqueKey& key) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub ? SubKey(kOldKey, sub).c_str() : kOldKey, 0, KEY_READ, key.Put());
}

// Opens but does not create: the subkeys have to be there already, which is why Migrate1To2
// creates them before its steps. Read access is needed too, as ConvertSchedule reads back what it
// stored earlier.
LSTATUS OpenIntermediate(const char16_t* sub, win::UniqueKey& key) {
  return RegOpenKeyExW(HKEY_LOCAL_MACHINE, sub ? SubKey(kIntermediateKey, sub).c_str() : kIntermediateKey, 0,
                       KEY_READ | KEY_WRITE, key.Put());
}

DWORD ReadSchedule(HKEY key, const std::u16string& name, CSchedule& schedule) {
  CComPtr<IStream> stream;
  if (DWORD error = ReadValueToStream(key, name, &stream); error != ERROR_SUCCESS) return error;
  HRESULT hr = schedule.ReadFrom(stream);
  return FAILED(hr) ? ResultCode(hr) : ERROR_SUCCESS;
}

// The value name is fixed, so the key holds one migrated schedule and each write replaces the one
// before; a caller that wants to keep the earlier one must merge first.
DWORD WriteSchedule(HKEY key, const CSchedule& schedule) {
  CComPtr<IStream> stream;
  // TRUE ties the memory block to the stream, so it is freed when the CComPtr lets go, on the
  // error returns as well.
  HRESULT hr = CreateStreamOnHGlobal(nullptr, TRUE, &stream);
  if (FAILED(hr)) return ResultCode(hr);
  hr = schedule.WriteTo(stream);
  if (FAILED(hr)) return ResultCode(hr);
  return WriteStreamAsBinary(key, kMigratedScheduleName, stream);
}

enum class EConversion { kFullAuto, kScreenSaver, kVolume };

// A 1.0 record whose data does not parse is not carried over: what the
// parse stopped at would become a live schedule the user never set up.
DWORD ConvertSchedule(MSIHANDLE install, const std::u16string& value_name, EConversion conversion) {
  win::UniqueKey old_key;
  if (LSTATUS status = OpenOld(kSchedulerSettings, old_key); status != ERROR_SUCCESS) return status;
  CSchedule schedule;
  if (DWORD error = ReadSchedule(old_key.Get(), value_name, schedule); error != ERROR_SUCCESS) return error;
  // Tested before the kind and data are rewritten below. A spent schedule counts as success, and
  // nothing is written for it.
  if (conversion == EConversion::kVolume && IsSpentOnceSchedule(schedule)) return ERROR_SUCCESS;

  schedule.name = kMigratedScheduleName;
  OldScheduleOptions options;
  HRESULT parsed = S_OK;
  switch (conversion) {
    case EConversion::kFullAuto:
      schedule.kind = ScheduleKind_QuietWatch;
      parsed = ParseOldFullAutoText(schedule.data, options);
      break;
    case EConversion::kScreenSaver:
      schedule.kind = ScheduleKind_ScreenSaver;
      parsed = ParseOldScreenSaverText(schedule.data, options);
      break;
    // The kind comes from the item names, compared by prefix without regard to case, so "daily 2"
    // counts as daily. One daily item outweighs any number of weekly ones, and with neither the
    // schedule becomes a single run.
    case EConversion::kVolume: {
      bool daily = false, weekly = false;
      for (const auto& [key, item] : schedule.items) {
        daily = daily || _wcsnicmp(item.name.c_str(), u"Daily", 5) == 0;
        weekly = weekly || _wcsnicmp(item.name.c_str(), u"Weekly", 6) == 0;
      }
      schedule.kind = daily    ? ScheduleKind_OptimizeDays
                      : weekly ? ScheduleKind_OptimizeWeeks
                               : ScheduleKind_OptimizeOnce;
      parsed = ParseOldScheduleText(schedule.data, options);
      break;
    }
  }
  if (FAILED(parsed)) {
    LogActionFailure(install, u"MigrateSchedules : not migrated, invalid data in " + value_name, ResultCode(parsed));
    return ResultCode(parsed);
  }
  // Has to follow the switch, since the new text is built from the kind chosen there and the
  // options parsed there; the old text is replaced.
  schedule.data = ConvertedData(schedule.kind, options);

  win::UniqueKey target;
  if (LSTATUS status = OpenIntermediate(kSchedulerSettings, target); status != ERROR_SUCCESS) return status;
  // The two automatic kinds and the all-volumes schedule overwrite what is stored. Other drive
  // schedules go on to be merged.
  if (conversion != EConversion::kVolume || value_name == kAllVolumesSchedule)
    return WriteSchedule(target.Get(), schedule);
  CSchedule existing;
  // A failed read is taken to mean that nothing is stored yet, so the first drive schedule is
  // written as it stands and the later ones are merged into it.
  if (ReadSchedule(target.Get(), kMigratedScheduleName, existing) != ERROR_SUCCESS)
    return WriteSchedule(target.Get(), schedule);
  // The merge changes only the copy in memory; when it fails, the stored schedule remains as it
  // was.
  if (HRESULT hr = MergeVolumeSchedule(existing, schedule); FAILED(hr)) return ResultCode(hr);
  return WriteSchedule(target.Get(), existing);
}

void LogNotMigrated(MSIHANDLE install, const std::u16string& value_name, const char16_t* winner) {
  LogActionFailure(install,
                   u"MigrateSchedules : not migrated, replaced by " + std::u16string(winner) + u": " + value_name,
                   ERROR_ALREADY_EXISTS);
}

// The 1.0 automatic schedule wins over the screen-saver schedule, and
// either of them over the drive schedules; each schedule left behind is
// named in the log.
DWORD MigrateSchedules(MSIHANDLE install) {
  {
    // The "Runs" value is copied on its own and its failure is ignored, so it gets across even if
    // no schedule converts. The loops below leave it out for the same reason: it is not a
    // schedule.
    win::UniqueKey old_key, target;
    if (OpenOld(kSchedulerSettings, old_key) == ERROR_SUCCESS &&
        OpenIntermediate(kSchedulerSettings, target) == ERROR_SUCCESS) {
      CComPtr<IStream> runs;
      if (ReadValueToStream(old_key.Get(), kRunsValue, &runs) == ERROR_SUCCESS)
        WriteStreamAsBinary(target.Get(), kRunsValue, runs);
    }
  }
  win::UniqueKey old_key;
  if (LSTATUS status = OpenOld(kSchedulerSettings, old_key); status != ERROR_SUCCESS) return status;
  const std::vector<std::u16string> names = ListValueNames(old_key.Get());
  // With no buffers passed, the query only tells whether the value exists; its type and content
  // are first examined in ConvertSchedule.
  auto has = [&](const char16_t* name) {
    return RegQueryValueExW(old_key.Get(), name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  };
  const char16_t* winner = has(kFullAutoSchedule)      ? kFullAutoSchedule
                           : has(kScreenSaverSchedule) ? kScreenSaverSchedule
                                                       : nullptr;
  // The choice rests on the value being present, not on its converting: when the winner's data
  // does not parse, the other schedules are still left behind and logged.
  if (winner) {
    ConvertSchedule(install, winner, winner == kFullAutoSchedule ? EConversion::kFullAuto : EConversion::kScreenSaver);
    for (const std::u16string& name : names)
      if (!name.empty() && name != kRunsValue && name != winner) LogNotMigrated(install, name, winner);
    return ERROR_SUCCESS;
  }
  // Must come before the loop, because this schedule overwrites the stored one while the others
  // merge into it; converted later, it would wipe out the drives merged so far.
  if (has(kAllVolumesSchedule)) ConvertSchedule(install, kAllVolumesSchedule, EConversion::kVolume);
  for (const std::u16string& name : names)
    if (!name.empty() && name != kAllVolumesSchedule && name != kRunsValue)
      ConvertSchedule(install, name, EConversion::kVolume);
  return ERROR_SUCCESS;
}

// Values keep their names and are copied one by one; one that cannot be read is passed over and
// the rest still follow.
DWORD MigrateDriveSettings() {
  win::UniqueKey old_key, target;
  if (LSTATUS status = OpenOld(kDriveSettings, old_key); status != ERROR_SUCCESS) return status;
  OpenIntermediate(kDriveSettings, target);
  for (const std::u16string& name : ListValueNames(old_key.Get())) {
    if (name.empty()) continue;
    CComPtr<IStream> stream;
    if (ReadValueToStream(old_key.Get(), name, &stream) == ERROR_SUCCESS)
      WriteStreamAsBinary(target.Get(), name, stream);
  }
  return ERROR_SUCCESS;
}

// The old value stays where it is. When it cannot be read, the error goes back to Migrate1To2, so
// a setting missing from 1.0 shows up in the log as a failed step.
DWORD MoveBinaryValue(const char16_t* from, const char16_t* to) {
  win::UniqueKey old_key, target;
  if (LSTATUS status = OpenOld(nullptr, old_key); status != ERROR_SUCCESS) return status;
  CComPtr<IStream> stream;
  if (DWORD error = ReadValueToStream(old_key.Get(), from, &stream); error != ERROR_SUCCESS) return error;
  if (LSTATUS status = OpenIntermediate(nullptr, target); status != ERROR_SUCCESS) return status;
  return WriteStreamAsBinary(target.Get(), to, stream);
}

DWORD MigrateNetworkSettings() { return MoveBinaryValue(u"Security", u"Security"); }
DWORD MigrateLogSettings() { return MoveBinaryValue(u"KvLogSettings", u"LogSettings"); }

DWORD MigrateEngineConfigSettings() {
  win::UniqueKey old_key, target;
  if (LSTATUS status = OpenOld(nullptr, old_key); status != ERROR_SUCCESS) return status;
  OpenIntermediate(nullptr, target);
  // Pairs the old value name with the new one; only the last setting changes its name.
  const struct {
    const char16_t* from;
    const char16_t* to;
  } pairs[] = {{u"KvManageLayoutIni", u"KvManageLayoutIni"},
               {u"IoThrottling", u"IoThrottling"},
               {u"ProcessPriority", u"ProcessPriority"},
               {u"AllowRemovableStorage", u"AllowExternalHardDrives"}};
  for (const auto& p : pairs) {
    DWORD value = 0;
    // A setting that 1.0 did not store is skipped, leaving the intermediate key without it,
    // whereas a failed write ends the step.
    if (win::registry::ReadDword(old_key.Get(), p.from, value) != ERROR_SUCCESS) continue;
    LSTATUS status =
        RegSetValueExW(target.Get(), p.to, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (status != ERROR_SUCCESS) return status;
  }
  return ERROR_SUCCESS;
}

DWORD MigrateFileTypes() {
  win::UniqueKey old_key, target;
  if (LSTATUS status = OpenOld(nullptr, old_key); status != ERROR_SUCCESS) return status;
  if (LSTATUS status = OpenIntermediate(nullptr, target); status != ERROR_SUCCESS) return status;
  for (const char16_t* stem : {u"FileGroupMask", u"FileGroupName"}) {
    for (int i = 0; i < 6; ++i) {
      // Adds one digit to the stem, giving FileGroupMask0 to FileGroupMask5 and then
      // FileGroupName0 to FileGroupName5, twelve names in all.
      const std::u16string name = stem + std::u16string(1, static_cast<char16_t>(u'0' + i));
      std::u16string value;
      if (win::registry::ReadString(old_key.Get(), name.c_str(), value) != ERROR_SUCCESS) continue;
      LSTATUS status =
          RegSetValueExW(target.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>((value.size() + 1) * sizeof(WCHAR)));
      if (status != ERROR_SUCCESS) return status;
    }
  }
  return ERROR_SUCCESS;
}

}  // namespace

INSTALLER_ACTION Migrate1To2(MSIHANDLE install) {
  for (const char16_t* sub : {kSchedulerSettings, kDriveSettings}) {
    win::UniqueKey key;
    // Creating a subkey also creates the keys above it, which the steps that write straight into
    // the intermediate key depend on. A failure is logged and the steps still run.
    LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, SubKey(kIntermediateKey, sub).c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_READ | KEY_WRITE, nullptr, key.Put(), nullptr);
    if (status != ERROR_SUCCESS) LogActionFailure(install, u"Migrate1To2 : Create " + std::u16string(sub), status);
  }
  // The steps run here, while the table is being filled, and in the order listed, since braced
  // initializers are evaluated from left to right. The loop below merely logs their results.
  const struct {
    const char16_t* name;
    DWORD result;
  } steps[] = {
      {u"MigrateSchedules", MigrateSchedules(install)},
      {u"MigrateDriveSettings", MigrateDriveSettings()},
      {u"MigrateNetworkSettings", MigrateNetworkSettings()},
      {u"MigrateLogSettings", MigrateLogSettings()},
      {u"MigrateEngineConfigSettings", MigrateEngineConfigSettings()},
      {u"MigrateFileTypes", MigrateFileTypes()},
  };
  for (const auto& step : steps)
    if (step.result != ERROR_SUCCESS) LogActionFailure(install, step.name, step.result);
  return kActionSucceeded;
}

// The intermediate tree is deleted only when it has reached the product
// key whole: a failed copy keeps the migrated settings for another run.
INSTALLER_ACTION CopyRegistryKey(MSIHANDLE install) {
  win::UniqueKey product;
  LSTATUS created = RegCreateKeyW(HKEY_LOCAL_MACHINE, kProductKey, product.Put());
  if (created != ERROR_SUCCESS) LogActionFailure(install, u"CopyRegistryKey : RegCreateKey", created);
  // Starts out as the result of the creation, so that a product key that could not be created also
  // blocks the deletion below.
  LSTATUS copied = created;
  if (created == ERROR_SUCCESS) {
    // Copies subkeys and values recursively. When there is no intermediate key the copy fails,
    // which is logged, and the deletion is skipped.
    copied = SHCopyKeyW(HKEY_LOCAL_MACHINE, kIntermediateKey, product.Get(), 0);
    if (copied != ERROR_SUCCESS) LogActionFailure(install, u"CopyRegistryKey : SHCopyKey", copied);
  }
  if (copied == ERROR_SUCCESS) {
    // The path is written out here instead of coming from kIntermediateKey, so a change to either
    // has to be checked against the other.
    if (LSTATUS deleted = SHDeleteKeyW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\DunmarraNq2"); deleted != ERROR_SUCCESS)
      LogActionFailure(install, u"CopyRegistryKey : SHDeleteKey", deleted);
  }
  return kActionSucceeded;
}
