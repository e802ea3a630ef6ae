// CConsoleHandlers' schedule, report and drive requests (see
// ConsoleHandlers.h); the configuration request is in
// ConsoleConfiguration.cpp.
#include "agent/service/ConsoleHandlers.h"

#include <algorithm>
#include <map>

#include "Nq2Agent.h"
#include "Nq2Engine.h"
#include "agent/data/VolumeRows.h"
#include "agent/service/TcpIpServer.h"
#include "agent/service/scheduler/ScheduleList.h"
#include "engine/base/DriveLookup.h"
#include "engine/base/EngineClient.h"
#include "win/atl.h"
#include "win/strings.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// The run items of a schedule as the console asked for them: by item
// name, a later entry of the same name replacing an earlier one.
struct ScheduleValue {
  std::u16string name;
  LONG owner = kConsoleScheduleOwner;
  LONG kind = 0;
  std::u16string data;
  bool disabled = false;
  std::map<std::u16string, ScheduleItemEntry> items;
};

HRESULT OpenScheduler(CComPtr<INQ2SchedulerOp>& scheduler) {
  CComPtr<INQ2AgentOp> agent;
  HRESULT hr = agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_ALL);
  if (FAILED(hr) || FAILED(hr = agent->get_SchedulerOp(&scheduler))) return hr;
  return scheduler ? S_OK : E_NOINTERFACE;
}

// The exact name, owner and kind of the schedule whose name equals `name`
// without regard to case, from one reading of the list: other consoles
// change it meanwhile, so positions read one call apart may name different
// schedules. E_INVALIDARG when there is none.
struct FoundSchedule {
  std::u16string name;
  LONG owner = 0;
  LONG kind = 0;
};
HRESULT FindSchedule(const std::u16string& name, FoundSchedule& found) {
  CScheduleList list;
  HRESULT hr = list.Load();
  // A machine whose schedule list was never saved has no schedule.
  if (hr == HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)) return E_INVALIDARG;
  if (FAILED(hr)) return hr;
  for (const auto& [key, schedule] : list.schedules) {
    if (_wcsicmp(key.c_str(), name.c_str()) != 0) continue;
    found = {key, schedule.owner, schedule.kind};
    return S_OK;
  }
  return E_INVALIDARG;
}

// The scheduler, when a schedule of that name exists and is the console's.
HRESULT OpenConsoleSchedule(const std::u16string& name, CComPtr<INQ2SchedulerOp>& scheduler) {
  HRESULT hr = OpenScheduler(scheduler);
  FoundSchedule found;
  if (FAILED(hr) || FAILED(hr = FindSchedule(name, found))) return hr;
  return found.owner == kConsoleScheduleOwner ? S_OK : E_INVALIDARG;
}

HRESULT CreateScheduleWithItems(INQ2Scheduler* scheduler, const ScheduleValue& value) {
  const CComBSTR name(value.name);
  HRESULT hr = scheduler->Create(name, value.owner, value.kind, CComBSTR(value.data));
  if (FAILED(hr)) return hr;
  if (value.disabled && FAILED(hr = scheduler->put_Disabled(name, VARIANT_TRUE))) return hr;
  for (const auto& [item_name, item] : value.items)
    if (FAILED(
            hr = scheduler->AddItem(name, CComBSTR(item_name), item.Start, item.Period, item.MaxDuration, item.Flags)))
      return hr;
  return S_OK;
}

// A console schedule as it stands, so that it can be made again.
HRESULT ReadSchedule(INQ2Scheduler* scheduler, const FoundSchedule& found, ScheduleValue& value) {
  const std::u16string& name = found.name;
  const CComBSTR bname(name);
  CComBSTR data;
  VARIANT_BOOL disabled = VARIANT_FALSE;
  LONG count = 0;
  value.name = name;
  HRESULT hr;
  value.owner = found.owner;
  value.kind = found.kind;
  if (FAILED(hr = scheduler->get_data(bname, &data)) || FAILED(hr = scheduler->get_Disabled(bname, &disabled)) ||
      FAILED(hr = scheduler->get_ItemCount(bname, &count)))
    return hr;
  value.data = data.str();
  value.disabled = disabled != VARIANT_FALSE;
  for (LONG i = 0; i < count; ++i) {
    CComBSTR item_name;
    ScheduleItemEntry item;
    if (FAILED(hr = scheduler->get_ItemName(bname, i, &item_name))) return hr;
    const CComBSTR& key = item_name;
    if (FAILED(hr = scheduler->get_ItemStart(bname, key, &item.Start)) ||
        FAILED(hr = scheduler->get_ItemPeriod(bname, key, &item.Period)) ||
        FAILED(hr = scheduler->get_ItemMaxDuration(bname, key, &item.MaxDuration)) ||
        FAILED(hr = scheduler->get_ItemFlags(bname, key, &item.Flags)))
      return hr;
    item.ItemName = item_name.str();
    value.items[item.ItemName] = item;
  }
  return S_OK;
}

HRESULT PutSchedule(const PutScheduleRequest& request) {
  CComPtr<INQ2SchedulerOp> scheduler;
  HRESULT hr = OpenScheduler(scheduler);
  if (FAILED(hr)) return hr;
  ScheduleValue value{request.ScheduleName, kConsoleScheduleOwner, request.Kind, request.Data, request.Disabled, {}};
  for (const ScheduleItemEntry& item : request.Items) value.items[item.ItemName] = item;

  FoundSchedule existing;
  hr = FindSchedule(request.ScheduleName, existing);
  if (hr != E_INVALIDARG && FAILED(hr)) return hr;
  if (FAILED(hr)) return CreateScheduleWithItems(scheduler, value);

  // The console, the administrators' tool, replaces a schedule of that name
  // whoever made it; the new one is the console's. The old one is kept
  // until the new one stands: it is made again, with its own owner, when
  // the new one fails.
  ScheduleValue old;
  if (FAILED(hr = ReadSchedule(scheduler, existing, old))) return hr;
  if (FAILED(hr = scheduler->Delete(CComBSTR(request.ScheduleName)))) return hr;
  hr = CreateScheduleWithItems(scheduler, value);
  if (FAILED(hr)) CreateScheduleWithItems(scheduler, old);  // replaces what was made of the new one
  return hr;
}

HRESULT SetConsoleScheduleDisabled(const std::u16string& name, VARIANT_BOOL disabled) {
  CComPtr<INQ2SchedulerOp> scheduler;
  HRESULT hr = OpenConsoleSchedule(name, scheduler);
  return FAILED(hr) ? hr : scheduler->put_Disabled(CComBSTR(name), disabled);
}

HRESULT DriveStatus(DriveStatusResponse& response) {
  CComPtr<IDriveManager> manager;
  std::vector<std::u16string> guids;
  HRESULT hr = ConnectDriveManager(manager);
  if (FAILED(hr) || FAILED(hr = GetVolumeGuidList(manager, guids))) return hr;
  hr = S_OK;
  for (const std::u16string& guid : guids) {
    CComPtr<IDrive> drive;
    EDriveStatus status = Status_Idle;
    CComBSTR name;
    if (FAILED(hr = manager->GetDrive(CComBSTR(guid), &drive)) || FAILED(hr = drive->get_Status(&status)) ||
        FAILED(hr = drive->get_KvVolumeName(&name)))
      return hr;  // a drive whose name cannot be read ends the list
    response.Drives.push_back({name.str(), static_cast<std::int32_t>(status)});
  }
  return hr;
}

// Connects to the engine and hands the drive of that display name to `act`.
template <class Act>
HRESULT OnDrive(const std::u16string& drive_name, Act act) {
  CComPtr<IDriveManager> manager;
  CComPtr<IDrive> drive;
  HRESULT hr = ConnectDriveManager(manager);
  if (FAILED(hr) || FAILED(hr = FindDriveByRoot(manager, drive_name, &drive))) return hr;
  return act(static_cast<IDriveManager*>(manager), static_cast<IDrive*>(drive));
}

// Keeps a report within the largest record the console's server sends:
// statistics rows (the boot-time pass's first, then the online ones', then
// the analyses') and then schedule runs are left for the next report, which
// carries them since only what was sent is booked.
void FitReport(ComputerReportResponse& response, size_t limit) {
  // Each pass leaves out as many rows as the excess would fill at a
  // generous row size, so a few passes do, without recounting per row.
  constexpr size_t kLargestRowGuess = 512;
  for (size_t size = response.GetSerializedSize(); size > limit; size = response.GetSerializedSize()) {
    size_t drop = std::max<size_t>(1, (size - limit) / kLargestRowGuess);
    auto take = [&drop](auto& rows) {
      const size_t n = std::min(drop, rows.size());
      rows.resize(rows.size() - n);
      drop -= n;
    };
    take(response.DefragOfflineRows);
    take(response.DefragOnlineRows);
    take(response.AnalyzeRows);
    take(response.ScheduleRuns);
    if (drop > 0) return;  // nothing left to leave out
  }
}

}  // namespace

void CConsoleHandlers::HandleApplyConfiguration(const ApplyConfigurationRequest& request, StatusResponse& response) {
  response.Result = ApplyConsoleConfiguration(request);
}

void CConsoleHandlers::HandlePutSchedule(const PutScheduleRequest& request, StatusResponse& response) {
  response.Result = PutSchedule(request);
}

void CConsoleHandlers::HandleDeleteSchedule(const ScheduleNameRequest& request, StatusResponse& response) {
  CComPtr<INQ2SchedulerOp> scheduler;
  HRESULT hr = OpenConsoleSchedule(request.ScheduleName, scheduler);
  response.Result = FAILED(hr) ? hr : scheduler->Delete(CComBSTR(request.ScheduleName));
}

void CConsoleHandlers::HandleDisableSchedule(const ScheduleNameRequest& request, StatusResponse& response) {
  response.Result = SetConsoleScheduleDisabled(request.ScheduleName, VARIANT_TRUE);
}

void CConsoleHandlers::HandleEnableSchedule(const ScheduleNameRequest& request, StatusResponse& response) {
  response.Result = SetConsoleScheduleDisabled(request.ScheduleName, VARIANT_FALSE);
}

void CConsoleHandlers::HandleRenameSchedule(const RenameScheduleRequest& request, StatusResponse& response) {
  CComPtr<INQ2SchedulerOp> scheduler;
  // Only the schedule renamed must be the console's; what becomes of a
  // schedule that already has the new name is the scheduler's answer.
  HRESULT hr = OpenConsoleSchedule(request.OldName, scheduler);
  response.Result = FAILED(hr) ? hr : scheduler->Rename(CComBSTR(request.OldName), CComBSTR(request.NewName));
}

void CConsoleHandlers::HandleRunScheduleNow(const ScheduleNameRequest& request, StatusResponse& response) {
  CComPtr<INQ2SchedulerOp> scheduler;
  HRESULT hr = OpenConsoleSchedule(request.ScheduleName, scheduler);
  response.Result = FAILED(hr) ? hr : scheduler->RunNow(CComBSTR(request.ScheduleName));
}

void CConsoleHandlers::HandleGetComputerReport(const ConsoleRequestHeader& request, ComputerReportResponse& response) {
  m_delivery.reset();
  response.Result = ComputerReport(request.ConsoleName, response);
}

HRESULT CConsoleHandlers::ComputerReport(const std::u16string& target, ComputerReportResponse& response) {
  HRESULT hr = response.Computer.LoadLocal();
  if (FAILED(hr) || FAILED(hr = response.Config.LoadLocal())) return hr;
  // From the first read of undelivered rows until they are booked (or the
  // report fails), no other report of this console reads them.
  auto delivery = std::make_unique<PendingDelivery>();
  delivery->target = target;
  delivery->lock = std::make_unique<CDeliveryTargetLock>(target);
  if (FAILED(hr = ReadUndeliveredAnalyzeRows(target, response.AnalyzeRows, delivery->rowIds)) ||
      FAILED(hr = ReadUndeliveredDefragOnlineRows(target, response.DefragOnlineRows, delivery->rowIds)) ||
      FAILED(hr = ReadUndeliveredDefragOfflineRows(target, response.DefragOfflineRows, delivery->rowIds)) ||
      FAILED(hr = LoadVolumeRows(response.VolumeRows)) ||
      FAILED(hr = CollectScheduleReport(target, response.Schedules, response.ScheduleItems, response.ScheduleRuns)))
    return hr;
  FitReport(response, CTCPIPServer::kMaxRecordBytes);
  delivery->rowIds.clear();
  for (const auto& row : response.AnalyzeRows) delivery->rowIds.push_back(row.StatsAnalyzeId);
  for (const auto& row : response.DefragOnlineRows) delivery->rowIds.push_back(row.StatsDefragOnlineId);
  for (const auto& row : response.DefragOfflineRows) delivery->rowIds.push_back(row.StatsDefragOfflineId);
  delivery->runs = response.ScheduleRuns;
  m_delivery = std::move(delivery);
  return S_OK;
}

void CConsoleHandlers::HandleGetDriveStatus(const ConsoleRequestHeader&, DriveStatusResponse& response) {
  response.Result = DriveStatus(response);
}

void CConsoleHandlers::HandleStartDefragOnline(const DefragOnlineRequest& request, StatusResponse& response) {
  response.Result = OnDrive(request.DriveName, [&](IDriveManager* manager, IDrive* drive) {
    return manager->DefragOnline(drive, static_cast<EDefragStrategy>(request.Strategy), ePriorityManual);
  });
}

void CConsoleHandlers::HandleStopDrive(const DriveNameRequest& request, StatusResponse& response) {
  response.Result = OnDrive(
      request.DriveName, [](IDriveManager* manager, IDrive* drive) { return manager->Stop(drive, ePriorityManual); });
}

void CConsoleHandlers::HandleStopAllDrives(const ConsoleRequestHeader&, StatusResponse& response) {
  CComPtr<IDriveManager> manager;
  HRESULT hr = ConnectDriveManager(manager);
  response.Result = FAILED(hr) ? hr : manager->StopAll(ePriorityManual);
}
