// The steps the schedule runs share (see ScheduleTaskSteps.h).
#include "agent/service/scheduler/ScheduleTaskSteps.h"

#include "agent/service/scheduler/SchedulerServices.h"
#include "common/settings/ProductKey.h"
#include "engine/base/EngineClient.h"
#include "win/atl.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/time.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

constexpr DWORD kDefaultPollInterval = 5000;
// With the default interval an idle tool or drive is taken as finished on the 12th poll, about 60
// s in: eleven idle polls count grace down from 11 to 0 and the next one ends the wait.
// WaitForDrives counts up instead and ends on the 11th.
constexpr int kGracePolls = 11;

// Past the deadline (a tick count; kNoDeadline is never reached).
bool Expired(DWORD deadline) { return deadline != kNoDeadline && GetTickCount() > deadline; }

// Whether the work must stop now: the scheduler stopping, the deadline
// passed, or a cancel request for the schedule, which this consumes.
bool MustStop(const std::u16string& schedule, DWORD deadline) {
  // The cancel request is asked for last: when the deadline or the scheduler's stop already
  // answers true, the request is not consumed.
  return Expired(deadline) || SchedulerStopping() || ConsumeScheduleCancel(schedule);
}

// Starts the agent object, reads the one property the member pointer names and asks the result for
// Tool's interface. On success the caller owns the reference in *tool, while agent and dispatch
// release theirs on return.
template <typename Tool>
HRESULT GetAgentTool(HRESULT (STDMETHODCALLTYPE INQ2AgentOp::*property)(IDispatch**), Tool** tool) {
  if (!tool) return E_POINTER;
  *tool = nullptr;
  CComPtr<INQ2AgentOp> agent;
  HRESULT hr = agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) return hr;
  CComPtr<IDispatch> dispatch;
  hr = (static_cast<INQ2AgentOp*>(agent)->*property)(&dispatch);
  if (FAILED(hr)) return hr;
  if (!dispatch) return E_NOINTERFACE;
  return dispatch->QueryInterface(win::atl::IidOf<Tool>(), reinterpret_cast<void**>(tool));
}

// On failure status tells nothing, so callers test the HRESULT first; otherwise an unreachable
// drive could pass for an idle one.
HRESULT DriveStatus(IDriveManager* manager, const std::u16string& name, long& status) {
  CComPtr<IDrive> drive;
  HRESULT hr = manager->GetDrive(CComBSTR(name), &drive);
  if (FAILED(hr)) return hr;
  EDriveStatus value = Status_Idle;
  hr = drive->get_Status(&value);
  status = value;
  return hr;
}

void StopDrive(IDriveManager* manager, const std::u16string& name) {
  CComPtr<IDrive> drive;
  if (SUCCEEDED(manager->GetDrive(CComBSTR(name), &drive))) manager->Stop(drive, ePriorityScheduled);
}

}  // namespace

DWORD SchedulerPollInterval() {
  DWORD interval = 0;
  // The value is read again at each poll. 0 or anything above 5000 falls back to the default,
  // since 0 would make the waits spin without a pause.
  if (win::registry::GetDword(HKEY_LOCAL_MACHINE, kProductKey, u"TestSchedulerPollInterval", &interval) ==
          ERROR_SUCCESS &&
      interval >= 1 && interval <= kDefaultPollInterval)
    return interval;
  return kDefaultPollInterval;
}

HRESULT GetRegCleaner(INQ2RegCleaner** tool) { return GetAgentTool(&INQ2AgentOp::get_RegCleaner, tool); }
HRESULT GetTempRecycleClean(ITempRecycleClean** tool) { return GetAgentTool(&INQ2AgentOp::get_FreeSpace, tool); }
HRESULT GetTraceEraser(INq2WebBrowserCleaner** tool) { return GetAgentTool(&INQ2AgentOp::get_EraseTraces, tool); }

HRESULT CreateDriveManager(IDriveManager** manager) {
  if (!manager) return E_POINTER;
  *manager = nullptr;
  CComPtr<IDriveManager> created;
  HRESULT hr = CreateLocalDriveManager(created);
  if (FAILED(hr)) return hr;
  ULONG capabilities = 0;
  // The object stays in the local pointer until the check passes, so a refusal releases it and
  // leaves *manager null.
  hr = created->CheckAccess(&capabilities);
  if (FAILED(hr)) return hr;
  *manager = created.Detach();
  return S_OK;
}

HRESULT EnumVolumeNames(std::vector<std::u16string>& names) {
  names.clear();
  CComPtr<INQ2AgentOp> agent;
  HRESULT hr = agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) return hr;
  CComPtr<INQ2ComputerInfo> info;
  if (FAILED(hr = agent->get_ComputerInfo(&info))) return hr;
  if (!info) return E_NOINTERFACE;
  LONG count = 0;
  if (FAILED(hr = info->get_NumberOfVolumes(&count))) return hr;
  for (LONG index = 0; index < count; ++index) {
    CComBSTR name;
    if (FAILED(hr = info->GetVolumeName(index, &name))) return hr;
    names.emplace_back(name.str());
  }
  return S_OK;
}

// Answers 0 when the work ended and 1 when it was stopped; both are success codes, so callers must
// compare the value rather than use SUCCEEDED.
HRESULT WaitForTool(const std::u16string& schedule, INQ2Tool* tool, const CNQ2ToolOpListener* listener,
                    DWORD deadline) {
  if (!tool) return E_POINTER;
  for (int grace = kGracePolls;;) {
    Sleep(SchedulerPollInterval());
    LONG busy = 0;
    HRESULT hr = tool->get_BusyStatus(&busy);
    if (FAILED(hr)) return hr;
    // The end is tested before the stop conditions, so a tool found finished on this poll answers
    // 0 even past the deadline.
    if (busy == 0 && (grace == 0 || (listener && listener->IsFinished()))) return 0;
    // Once seen busy the tool needs no more grace: the first idle poll after that ends the wait.
    if (busy != 0)
      grace = 0;
    else if (grace > 0)
      --grace;
    if (MustStop(schedule, deadline)) {
      tool->Stop(ePriorityScheduled);
      return 1;
    }
  }
}

HRESULT WaitForDrive(const std::u16string& schedule, IDriveManager* manager, const std::u16string& drive,
                     DWORD deadline) {
  if (!manager) return E_POINTER;
  for (int grace = kGracePolls;;) {
    Sleep(SchedulerPollInterval());
    long status = Status_Idle;
    HRESULT hr = DriveStatus(manager, drive, status);
    if (FAILED(hr)) return hr;
    if (status == Status_Idle && grace == 0) return 0;
    if (status != Status_Idle)
      grace = 0;
    else if (grace > 0)
      --grace;
    if (MustStop(schedule, deadline)) {
      StopDrive(manager, drive);
      return 1;
    }
  }
}

HRESULT WaitForDrives(const std::u16string& schedule, IDriveManager* manager, const std::vector<std::u16string>& drives,
                      DWORD deadline) {
  if (!manager) return E_POINTER;
  // Unlike the single waits, this needs 11 idle polls in a row even after work was seen, so a
  // shorter pause between one drive and the next does not end it. An empty list counts as idle and
  // answers 0 after the 11th poll.
  for (int idle_polls = 0;;) {
    Sleep(SchedulerPollInterval());
    bool all_idle = true;
    for (const std::u16string& drive : drives) {
      long status = Status_Idle;
      HRESULT hr = DriveStatus(manager, drive, status);
      if (FAILED(hr)) return hr;
      if (status != Status_Idle) {
        all_idle = false;
        break;
      }
    }
    idle_polls = all_idle ? idle_polls + 1 : 0;
    if (idle_polls >= kGracePolls) return 0;
    if (MustStop(schedule, deadline)) {
      // The whole list is stopped, not just the busy drive found, because the check above breaks
      // off at the first one.
      for (const std::u16string& drive : drives) StopDrive(manager, drive);
      return 1;
    }
  }
}
