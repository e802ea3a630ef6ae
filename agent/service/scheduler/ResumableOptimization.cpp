// The resumable optimisation (see ResumableOptimization.h).
#include "agent/service/scheduler/ResumableOptimization.h"

#include "agent/service/scheduler/IdleReason.h"
#include "agent/service/scheduler/ScheduleItem.h"
#include "agent/service/scheduler/ScheduleTaskSteps.h"
#include "agent/service/scheduler/SchedulerServices.h"
#include "common/translation/FormatArg.h"
#include "win/atl.h"
#include "win/errors.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/time.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// How long after its start a piece that reads idle is still given time to show itself busy, before
// Continue moves on.
constexpr DWORD kGraceMs = 45000;
// The longest pause Started makes after a start; a shorter poll interval shortens it.
constexpr DWORD kSettleMs = 5000;
constexpr int kResumedEvent = 0x4000003f;
constexpr int kSuspendedEvent = 0x40000042;

// Now as a UTC OLE date, the time base of the tools' last runs.
double UtcNow() {
  SYSTEMTIME now{};
  GetSystemTime(&now);
  double date = 0;
  SystemTimeToVariantTime(&now, &date);
  return date;
}

// A missing tool or an unreadable date counts as not due, while a date of 0 counts as due at once.
// OLE dates count days, so the interval is simply added: a last run at 45300.25 with an interval
// of 7 is due once the time has passed 45307.25.
bool ToolIsDue(INQ2Tool* tool, std::int32_t interval) {
  DATE last = 0;
  if (!tool || FAILED(tool->get_LastRun(&last))) return false;
  return last == 0 || UtcNow() > last + interval;
}

bool DriveIsDue(IDriveManager* manager, const std::u16string& drive_name, std::int32_t interval) {
  CComPtr<IDrive> drive;
  DATE last = 0;
  // A drive that cannot be opened or read is not due, so StartNext leaves it alone.
  if (!manager || FAILED(manager->GetDrive(CComBSTR(drive_name), &drive)) || FAILED(drive->get_LastDefragged(&last)))
    return false;
  // The engine stamps a drive's last defragmentation in local time: the due
  // test compares in that one time base.
  return last == 0 || GetLocalNow() > last + interval;
}

// The first of defrag, Stratify and consolidation that is set decides.
HRESULT DefragDriveByMethod(IDriveManager* manager, const std::u16string& drive_name, DWORD method) {
  if (!manager) return E_POINTER;
  CComPtr<IDrive> drive;
  if (HRESULT hr = manager->GetDrive(CComBSTR(drive_name), &drive); FAILED(hr)) return hr;
  if (method & ScheduleMethod_Defrag)
    return manager->DefragOnline(drive, DefragStrategy_DefragOnly, ePriorityScheduled);
  if (method & ScheduleMethod_Stratify)
    return manager->DefragOnline(drive, DefragStrategy_Stratify, ePriorityScheduled);
  if (method & ScheduleMethod_ConsolidateFreeSpace)
    return manager->DefragOnline(drive, DefragStrategy_ConsolidateFreeSpace, ePriorityScheduled);
  // None of the three method bits is set, so there is nothing to start.
  return E_INVALIDARG;
}

bool TaskOn(int task, const CNqScheduleBase& options) {
  switch (task) {
    case CResumableOptimization::Task_RegCleaner:
      return options.regCleaner.on != 0;
    case CResumableOptimization::Task_FreeSpace:
      return options.freeSpace.on != 0;
    case CResumableOptimization::Task_EraseTraces:
      return options.eraseTraces.on != 0;
    case CResumableOptimization::Task_Drives:
      return options.optimize.on != 0;
    default:
      return false;
  }
}

// The tool of a tool task, as its INQ2Tool.
HRESULT GetTool(int task, INQ2Tool** tool) {
  *tool = nullptr;
  // This stays the answer for a task that has no tool, such as Task_None or Task_Drives.
  HRESULT hr = E_UNEXPECTED;
  if (task == CResumableOptimization::Task_RegCleaner) {
    CComPtr<INQ2RegCleaner> cleaner;
    hr = GetRegCleaner(&cleaner);
    // Detach hands the reference to the caller without releasing it; the caller's CComPtr then
    // owns it.
    if (SUCCEEDED(hr)) *tool = cleaner.Detach();
  } else if (task == CResumableOptimization::Task_FreeSpace) {
    CComPtr<ITempRecycleClean> cleaner;
    hr = GetTempRecycleClean(&cleaner);
    if (SUCCEEDED(hr)) *tool = cleaner.Detach();
  } else if (task == CResumableOptimization::Task_EraseTraces) {
    CComPtr<INq2WebBrowserCleaner> eraser;
    hr = GetTraceEraser(&eraser);
    if (SUCCEEDED(hr)) *tool = eraser.Detach();
  }
  return hr;
}

// The manager and the drive are handed back along with the status because Suspend needs both to
// stop the drive.
HRESULT DriveStatus(const std::u16string& drive_name, EDriveStatus& status, CComPtr<IDriveManager>& manager,
                    CComPtr<IDrive>& drive) {
  if (HRESULT hr = CreateDriveManager(&manager); FAILED(hr)) return hr;
  if (HRESULT hr = manager->GetDrive(CComBSTR(drive_name), &drive); FAILED(hr)) return hr;
  return drive->get_Status(&status);
}

}  // namespace

int NextTask(int current, const CNqScheduleBase& options) {
  int candidate = current;
  for (int tried = 0; tried < 4; ++tried) {
    // Steps round the ring 1 to 4: 0 gives 1, 3 gives 4 and 4 gives 1. The fourth try comes back
    // to the starting task, so when only task 4 is on, 4 tries 1, 2, 3 and then 4 again, and a
    // single enabled task follows itself.
    candidate = candidate % 4 + 1;
    if (TaskOn(candidate, options)) return candidate;
  }
  return CResumableOptimization::Task_None;
}

std::u16string NextDrive(const std::u16string& current, const std::vector<std::u16string>& drives) {
  if (drives.empty()) return {};
  if (current.empty()) return drives.front();
  // Names are compared without case and the first match decides. With C: and D: in the list, C:
  // leads to D: and D: back to C:.
  for (std::size_t i = 0; i < drives.size(); ++i)
    if (_wcsicmp(drives[i].c_str(), current.c_str()) == 0)
      return i + 1 < drives.size() ? drives[i + 1] : drives.front();
  return {};
}

CResumableOptimization::CResumableOptimization(const CNqScheduleBase& options, std::int32_t interval,
                                               const std::u16string& name)
    : CTranslatable("Nq2Agent"), m_options(options), m_interval(interval), m_name(name) {}

void CResumableOptimization::Started() {
  m_startTick = GetTickCount();
  // Zero is kept for "no start to wait for", so a tick count that happens to be 0 is stored as 1.
  if (m_startTick == 0) m_startTick = 1;
  // This blocks the calling thread, for at most five seconds, so that the piece can get going
  // before its state is next checked.
  Sleep(std::min(kSettleMs, SchedulerPollInterval()));
}

// Must succeed before StartNext or Continue is used, since it fills the drive list they work from.
// At least one drive is required even when the drive task itself is off.
HRESULT CResumableOptimization::Prepare() {
  m_task = Task_None;
  m_startTick = 0;
  if (HRESULT hr = ResolveDriveSelection(m_options.optimize.volumes, m_drives, m_name, u""); FAILED(hr)) return hr;
  if (m_drives.empty()) return E_INVALIDARG;
  // An empty name makes NextDrive begin with the first drive of the list.
  m_drive.clear();
  return S_OK;
}

HRESULT CResumableOptimization::StartTool(int task) {
  CComPtr<INQ2Tool> tool;
  if (HRESULT hr = GetTool(task, &tool); FAILED(hr)) return hr;
  // A success code, not a failure. StartNext has already moved m_task to this tool, so the
  // rotation goes on from here and does not try the same tool again next.
  if (!ToolIsDue(tool, m_interval)) return 1;
  HRESULT hr = S_OK;
  if (task == Task_RegCleaner) {
    CComPtr<INQ2RegCleaner> cleaner;
    // GetTool hands out only the common interface, so the tool is asked for its own one before its
    // options can be set. In all three branches hr carries the first failure past the remaining
    // steps.
    hr = tool->QueryInterface(IID_INQ2RegCleaner, reinterpret_cast<void**>(&cleaner));
    if (SUCCEEDED(hr)) hr = cleaner->put_CleanOptions(m_options.regCleaner.options);
  } else if (task == Task_FreeSpace) {
    CComPtr<ITempRecycleClean> cleaner;
    std::vector<std::u16string> drives;
    hr = tool->QueryInterface(IID_ITempRecycleClean, reinterpret_cast<void**>(&cleaner));
    if (SUCCEEDED(hr)) hr = ResolveDriveSelection(m_options.freeSpace.volumes, drives, m_name, u"");
    if (SUCCEEDED(hr)) hr = cleaner->put_options(static_cast<ULONG>(m_options.freeSpace.options));
    std::u16string joined;
    // The separator goes in front of every drive but the first, so C: and D: become "C:|D:".
    for (const std::u16string& drive : drives) joined += (joined.empty() ? u"" : u"|") + drive;
    if (SUCCEEDED(hr)) hr = cleaner->put_Drives(CComBSTR(joined));
  } else {
    CComPtr<INq2WebBrowserCleaner> eraser;
    hr = tool->QueryInterface(IID_INq2WebBrowserCleaner, reinterpret_cast<void**>(&eraser));
    if (SUCCEEDED(hr)) hr = eraser->put_SelectedBrowsers(static_cast<ULONG>(m_options.eraseTraces.browsers));
    if (SUCCEEDED(hr)) hr = eraser->put_CleaningMethod(static_cast<ULONG>(m_options.eraseTraces.options));
  }
  if (FAILED(hr)) return hr;
  // The options must be in place before this call. A refused start is not passed on as an error:
  // Started is skipped, and a later Continue finds the tool idle and goes to the next piece.
  if (SUCCEEDED(tool->AnalyzeAndFix(ePriorityScheduled))) Started();
  return S_OK;
}

HRESULT CResumableOptimization::StartNext() {
  // The task moves on before anything is checked, so a piece that fails or is not due cannot hold
  // up the rotation.
  m_task = NextTask(m_task, m_options);
  // With every task off this is no error; Continue will come back here and look again.
  if (m_task == Task_None) return S_OK;
  if (m_task != Task_Drives) return StartTool(m_task);
  if (m_drives.empty()) return E_INVALIDARG;
  CComPtr<IDriveManager> manager;
  if (HRESULT hr = CreateDriveManager(&manager); FAILED(hr)) return hr;
  // One drive is taken for each visit to the drive task, due or not. With the registry cleaner and
  // drives C: and D: on, the order is cleaner, C:, cleaner, D:, cleaner, C:.
  m_drive = NextDrive(m_drive, m_drives);
  if (DriveIsDue(manager, m_drive, m_interval)) {
    CFormatText text(Translate("%1 resumed on drive %2."));
    text = FormatArg(text, m_name);
    text = FormatArg(text, m_drive);
    LogSchedulerEvent(kSchedulerEventInformation, kResumedEvent, text.Text());
    if (SUCCEEDED(DefragDriveByMethod(manager, m_drive, m_options.optimize.method))) Started();
  }
  return S_OK;
}

HRESULT CResumableOptimization::ContinueTool(int task) {
  CComPtr<INQ2Tool> tool;
  if (HRESULT hr = GetTool(task, &tool); FAILED(hr)) return hr;
  LONG busy = 0;
  if (HRESULT hr = tool->get_BusyStatus(&busy); FAILED(hr)) return hr;
  if (busy != 0) {
    // The piece has been seen at work, so the grace period is no longer needed. With 0 as the
    // start, the difference below is the tick count itself, normally far above 45000, and the next
    // piece starts as soon as this one reads idle.
    m_startTick = 0;
    return S_OK;
  }
  // Unsigned differences stay right across the tick count's wrap.
  return static_cast<DWORD>(GetTickCount() - m_startTick) >= kGraceMs ? StartNext() : S_OK;
}

HRESULT CResumableOptimization::Continue() {
  // Nothing has been started since Prepare, or no task was on, so there is no piece to check.
  if (m_task == Task_None) return StartNext();
  if (m_task != Task_Drives) return ContinueTool(m_task);
  if (m_drives.empty() || m_drive.empty()) return E_INVALIDARG;
  CComPtr<IDriveManager> manager;
  CComPtr<IDrive> drive;
  EDriveStatus status = Status_Idle;
  if (HRESULT hr = DriveStatus(m_drive, status, manager, drive); FAILED(hr)) return hr;
  // Any status other than idle counts as still working, and clears the start tick as ContinueTool
  // does for a tool.
  if (status != Status_Idle) {
    m_startTick = 0;
    return S_OK;
  }
  return static_cast<DWORD>(GetTickCount() - m_startTick) >= kGraceMs ? StartNext() : S_OK;
}

std::u16string CResumableOptimization::ActivityText(int reason, const std::u16string& process) const {
  switch (reason) {
    case IdleReason_WatchedProcess:
      return FormatArg(CFormatText(Translate(" Process %1 is active ")), process).Text();
    case IdleReason_KernelTime:
      return Translate(" System activity (kernel mode CPU) ");
    case IdleReason_UserTime:
      return Translate(" System activity (user mode CPU) ");
    case IdleReason_DiskTransfer:
      return Translate(" System activity (disk I/O) ");
    case IdleReason_UserActivity:
      return Translate(" User activity ");
    // An unknown reason gives an empty text; the suspension still goes ahead and is logged without
    // a cause.
    default:
      return {};
  }
}

HRESULT CResumableOptimization::SuspendTool(int task, const std::u16string& activity) {
  CComPtr<INQ2Tool> tool;
  if (HRESULT hr = GetTool(task, &tool); FAILED(hr)) return hr;
  LONG busy = 0;
  if (HRESULT hr = tool->get_BusyStatus(&busy); FAILED(hr)) return hr;
  // A tool that is already idle is neither logged nor stopped.
  if (busy == 0) return S_OK;
  CFormatText text(Translate("%1 suspended : %2 ."));
  text = FormatArg(text, m_name);
  text = FormatArg(text, activity);
  LogSchedulerEvent(kSchedulerEventInformation, kSuspendedEvent, text.Text());
  tool->Stop(ePriorityScheduled);
  return S_OK;
}

// m_task and m_drive are left as they are, so the next start goes on with the piece or drive after
// the stopped one.
HRESULT CResumableOptimization::Suspend(int reason, const std::u16string& process) {
  if (m_task == Task_None) return 1;
  const std::u16string activity = ActivityText(reason, process);
  if (m_task != Task_Drives) return SuspendTool(m_task, activity);
  if (m_drives.empty()) return E_INVALIDARG;
  if (m_drive.empty()) return E_UNEXPECTED;
  CComPtr<IDriveManager> manager;
  CComPtr<IDrive> drive;
  EDriveStatus status = Status_Idle;
  if (HRESULT hr = DriveStatus(m_drive, status, manager, drive); FAILED(hr)) return hr;
  if (status == Status_Idle) return S_OK;
  CFormatText text(Translate("%1 suspended : %2 ."));
  text = FormatArg(text, m_name);
  text = FormatArg(text, activity);
  LogSchedulerEvent(kSchedulerEventInformation, kSuspendedEvent, text.Text());
  // The stop uses the same priority that DefragDriveByMethod gave the start, and its result is not
  // checked.
  manager->Stop(drive, ePriorityScheduled);
  return S_OK;
}
