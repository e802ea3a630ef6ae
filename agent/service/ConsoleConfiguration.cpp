// The console's configuration request (see ConsoleHandlers.h): the agent's
// settings, its log settings and automatic-update schedule, then the
// settings of every drive of the engine.
#include <algorithm>

#include "Nq2Agent.h"
#include "Nq2Engine.h"
#include "Nq2Utils.h"
#include "agent/service/ConsoleHandlers.h"
#include "common/com/StringListVariant.h"
#include "engine/base/DriveLookup.h"
#include "engine/base/EngineClient.h"
#include "win/atl.h"
#include "win/errors.h"
#include "win/strings.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

constexpr char16_t kAutoUpdateSchedule[] = u"AutoUpdate";
constexpr char16_t kAutoUpdateItem[] = u"Auto Item 1";
constexpr LONG kAutoUpdateKind = 301;
constexpr ULONG kBootTimeDefragFlag = 8;
constexpr ULONG kNoPackingFactor = 0;
constexpr ULONG kDefaultPackingFactor = 1024;
// An excluded entry belongs to the drive whose display name starts as it does.
constexpr size_t kDrivePrefixLength = 3;

// Calls `put` with the field's value when it has one; S_OK otherwise.
template <class T, class Put>
HRESULT Apply(const std::optional<T>& field, Put put) {
  return field ? put(*field) : S_OK;
}

HRESULT ApplyAgentSettings(INQ2AgentOp* agent, const ApplyConfigurationRequest& q) {
  CComPtr<INQ2Configuration> c;
  HRESULT hr = agent->get_Configuration(&c);
  if (FAILED(hr)) return hr;
  auto text = [](const std::u16string& value) { return CComBSTR(value); };
  if (FAILED(hr = Apply(q.BootFilesOptimization, [&](LONG v) { return c->put_BootFilesOptimization(v); })) ||
      FAILED(hr = Apply(q.AutoUpdateInstallFlag, [&](LONG v) { return c->put_AutoUpdateInstallFlag(v); })) ||
      FAILED(hr = Apply(q.AutoUpdateUrl, [&](auto& v) { return c->put_AutoUpdateUrl(text(v)); })) ||
      FAILED(hr = Apply(q.ProxyServerName, [&](auto& v) { return c->put_ProxyServerName(text(v)); })) ||
      FAILED(hr = Apply(q.ProxyUserName, [&](auto& v) { return c->put_ProxyUserName(text(v)); })) ||
      FAILED(hr = Apply(q.ProxyPassword, [&](auto& v) { return c->put_ProxyPassword(text(v)); })))
    return hr;
  if (q.AutoUpdatePeriod && q.AutoUpdateStart) {
    CComPtr<INQ2SchedulerOp> scheduler;
    const CComBSTR name(kAutoUpdateSchedule);
    if (FAILED(hr = agent->get_SchedulerOp(&scheduler)) || !scheduler ||
        FAILED(hr = scheduler->Create(name, kConsoleScheduleOwner, kAutoUpdateKind, CComBSTR(u""))) ||
        FAILED(hr = scheduler->AddItem(name, CComBSTR(kAutoUpdateItem), *q.AutoUpdateStart, *q.AutoUpdatePeriod, 0, 0)))
      return hr;
  }
  if (FAILED(hr = Apply(q.SchedulesFlag, [&](LONG v) { return c->put_SchedulesFlag(v); })) ||
      FAILED(hr = Apply(q.PowerManagementFlag, [&](LONG v) { return c->put_PowerManagementFlag(v); })) ||
      FAILED(hr = Apply(q.PriorityClass, [&](LONG v) { return c->put_PriorityClass(v); })) ||
      FAILED(
          hr = Apply(q.IoThrottling, [&](bool v) { return c->put_IoThrottling(v ? VARIANT_TRUE : VARIANT_FALSE); })) ||
      FAILED(hr = Apply(q.VSSMode, [&](LONG v) { return c->put_VSSMode(v); })))
    return hr;
  return S_OK;
}

// One log setting: loaded, changed and saved through a log object of its own.
template <class Put>
HRESULT ApplyLogSetting(INQ2AgentOp* agent, Put put) {
  CComPtr<INQ2Log> log;
  HRESULT hr = agent->get_Log(&log);
  if (FAILED(hr) || FAILED(hr = log->LoadSettings()) || FAILED(hr = put(log.operator INQ2Log*()))) return hr;
  return log->SaveSettings();
}

bool BelongsToDrive(const std::u16string& entry, const std::u16string& drive_name) {
  return _wcsicmp(entry.substr(0, kDrivePrefixLength).c_str(), drive_name.substr(0, kDrivePrefixLength).c_str()) == 0;
}

std::vector<std::u16string> EntriesOfDrive(const std::vector<std::u16string>& list, const std::u16string& drive_name) {
  std::vector<std::u16string> entries;
  for (const std::u16string& entry : list)
    if (BelongsToDrive(entry, drive_name)) entries.push_back(entry);
  return entries;
}

HRESULT PutExcluded(IDrive* drive, const std::vector<std::u16string>& list) {
  VARIANT value;
  HRESULT hr = StringListToVariant(list, &value);
  if (FAILED(hr)) return hr;
  hr = drive->put_ExcludedFilesAndDirs(value);
  VariantClear(&value);
  return hr;
}

// `left_out` is set when the engine would not list the drive for the
// boot-time pass that the request asked for (a volume the pass cannot work
// on): the drive then takes none, its other settings still apply.
HRESULT ApplyOfflineFlags(IDriveManager* manager, IDrive* drive, const ApplyConfigurationRequest& q, bool* left_out) {
  if (!q.OfflineDefragFlags && !q.BootTimeDefrag) return S_OK;
  ULONG old_flags = 0;
  HRESULT hr = drive->get_OfflineDefragFlags(&old_flags);
  if (FAILED(hr)) return hr;
  ULONG new_flags = q.OfflineDefragFlags ? *q.OfflineDefragFlags : old_flags;
  if (q.BootTimeDefrag)
    new_flags = *q.BootTimeDefrag ? (new_flags | kBootTimeDefragFlag) : (new_flags & ~kBootTimeDefragFlag);
  VARIANT_BOOL scheduled = VARIANT_FALSE;
  if (FAILED(hr = drive->put_OfflineDefragFlags(new_flags)) ||
      FAILED(hr = manager->GetBootTimeDefragStatus(drive, &scheduled)))
    return hr;
  if (q.BootTimeDefrag && *q.BootTimeDefrag) {
    hr = manager->ScheduleDriveForBootTimeDefrag(drive, new_flags);
    if (hr != HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED)) return hr;
    *left_out = true;
    // Nor is it scheduled again at each start of the service.
    return drive->put_OfflineDefragFlags(new_flags & ~kBootTimeDefragFlag);
  }
  if ((old_flags & kBootTimeDefragFlag) && scheduled == VARIANT_TRUE)
    return manager->RemoveDriveFromBootTimeDefrag(drive);
  return hr;
}

HRESULT ApplyExclusions(IDrive* drive, const std::u16string& drive_name, const ApplyConfigurationRequest& q) {
  if (q.ExcludedFilesReplace) return PutExcluded(drive, EntriesOfDrive(*q.ExcludedFilesReplace, drive_name));
  if (!q.ExcludedFilesAdd) return S_OK;
  const std::vector<std::u16string> added = EntriesOfDrive(*q.ExcludedFilesAdd, drive_name);
  if (added.empty()) return S_OK;
  VARIANT present;
  VariantInit(&present);
  HRESULT hr = drive->get_ExcludedFilesAndDirs(&present);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> list;
  VariantToStringList(present, list);
  VariantClear(&present);
  bool appended = false;
  for (const std::u16string& entry : added)
    if (std::find(list.begin(), list.end(), entry) == list.end()) {
      list.push_back(entry);
      appended = true;
    }
  return appended ? PutExcluded(drive, list) : S_OK;
}

// The drive settings of one volume, saved when every step succeeded.
HRESULT ApplyToVolume(IDriveManager* manager, INQ2ComputerInfo* info, LONG index, const ApplyConfigurationRequest& q,
                      bool* left_out) {
  CComBSTR name;
  CComPtr<IDrive> drive;
  HRESULT hr = info->GetVolumeName(index, &name);
  if (FAILED(hr) || FAILED(hr = FindDriveByRoot(manager, name.str(), &drive))) return hr;
  if (FAILED(hr = Apply(q.WarehouseModifiedAge, [&](ULONG v) { return drive->put_WarehouseModifiedAge(v); })) ||
      FAILED(hr = Apply(q.VolatileModifiedAge, [&](ULONG v) { return drive->put_VolatileModifiedAge(v); })) ||
      FAILED(hr = Apply(q.ZeroFreeSpacePackingFactor,
                        [&](bool zero) {
                          return drive->put_FreeSpacePackingFactor(zero ? kNoPackingFactor : kDefaultPackingFactor);
                        })) ||
      FAILED(hr = Apply(q.FragmentationThreshold, [&](ULONG v) { return drive->put_FragmentationThreshold(v); })) ||
      FAILED(hr = ApplyOfflineFlags(manager, drive, q, left_out)) || FAILED(hr = ApplyExclusions(drive, name.str(), q)))
    return hr;
  return manager->SaveDrive(drive);
}

}  // namespace

HRESULT ApplyConsoleConfiguration(const ApplyConfigurationRequest& q) {
  CComPtr<INQ2AgentOp> agent;
  HRESULT hr = agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_ALL);
  if (FAILED(hr) || FAILED(hr = ApplyAgentSettings(agent, q))) return hr;
  if (q.LogFilter &&
      FAILED(hr = ApplyLogSetting(agent, [&](INQ2Log* log) { return log->put_LogFilter(*q.LogFilter); })))
    return hr;
  if (q.LogDestination &&
      FAILED(hr = ApplyLogSetting(agent, [&](INQ2Log* log) { return log->put_Destination(*q.LogDestination); })))
    return hr;
  CComPtr<IDriveManager> manager;
  CComPtr<INQ2ComputerInfo> info;
  LONG volumes = 0;
  if (FAILED(hr = ConnectDriveManager(manager)) || FAILED(hr = agent->get_ComputerInfo(&info)) || !info ||
      FAILED(hr = info->get_NumberOfVolumes(&volumes)))
    return hr;
  // Every volume is tried; the first that failed is the one reported.
  // Otherwise S_FALSE tells that a boot-time pass asked for was not
  // scheduled on every drive: those that take it are the ones the engine
  // now lists as scheduled.
  HRESULT result = S_OK;
  bool left_out = false;
  for (LONG i = 0; i < volumes; ++i) {
    hr = ApplyToVolume(manager, info, i, q, &left_out);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return SUCCEEDED(result) && left_out ? S_FALSE : result;
}
