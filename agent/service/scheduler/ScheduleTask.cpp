// The schedule task classes and their factory (see ScheduleTask.h).
#include "agent/service/scheduler/ScheduleTask.h"

#include "agent/service/scheduler/AutoUpdateTask.h"
#include "agent/service/scheduler/ScheduleTaskSteps.h"
#include "agent/service/scheduler/SchedulerServices.h"
#include "common/translation/FormatArg.h"
#include "win/atl.h"
#include "win/errors.h"
#include "win/sync.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// Builds the task for a schedule's kind and carries out its run. CreateScheduleTask parses the
// definition into a task object, whose Run leads, for analysis and timed optimisation, into
// RunSteps: registry cleaner, free-space cleaning and trace erasing first, then the drives one
// after another. The value 1 travels up from the waits to end the whole run. It equals S_FALSE, so
// SUCCEEDED accepts it and the code has to compare against it explicitly.
constexpr HRESULT kStopped = 1;

// A tool step: the tool got and set up by `prepare`, its listener
// subscribed (each failure so far ends the run), the tool started with
// priority 1 and waited for. A failed start or wait only ends the step; a
// stopped wait ends the run with 1.
template <typename Tool>
HRESULT RunToolStep(const std::u16string& schedule, bool analysis, HRESULT (*get)(Tool**),
                    const std::function<HRESULT(Tool*)>& prepare) {
  // Declared before the tool pointer, so on return the tool's reference is released first and the
  // listener is destroyed after it.
  CNQ2ToolOpListener listener;
  CComPtr<Tool> tool;
  HRESULT hr = get(&tool);
  if (FAILED(hr)) return hr;
  if (FAILED(hr = prepare(tool))) return hr;
  // The listener has to be subscribed before the tool starts, since the wait below is handed this
  // same listener.
  if (FAILED(hr = listener.Start(tool))) return hr;
  hr = analysis ? tool->Analyze(ePriorityScheduled) : tool->AnalyzeAndFix(ePriorityScheduled);
  // S_OK lets RunSteps go on to the next tool; one tool that will not start does not cost the
  // schedule its remaining steps.
  if (FAILED(hr)) return S_OK;
  // Any outcome of the wait other than 1, failures included, is turned into S_OK.
  return WaitForTool(schedule, tool, &listener, kNoDeadline) == kStopped ? kStopped : S_OK;
}

std::u16string Joined(const std::vector<std::u16string>& parts, const char16_t* separator) {
  std::u16string text;
  // The separator goes in only once there is text before it: C: and D: with "|" give "C:|D:", and
  // an empty list gives an empty string.
  for (const std::u16string& part : parts) text += (text.empty() ? u"" : separator) + part;
  return text;
}

// The online strategy of a method: the last of defrag, Stratify and
// consolidation that is set; false without one.
bool OnlineStrategy(DWORD method, EDefragStrategy& strategy) {
  // Later tests overwrite earlier ones, so Defrag with Stratify gives Stratify, and adding
  // ConsolidateFreeSpace gives that. Without any of the three bits the caller's strategy is left
  // untouched.
  bool any = false;
  if (method & ScheduleMethod_Defrag) strategy = DefragStrategy_DefragOnly, any = true;
  if (method & ScheduleMethod_Stratify) strategy = DefragStrategy_Stratify, any = true;
  if (method & ScheduleMethod_ConsolidateFreeSpace) strategy = DefragStrategy_ConsolidateFreeSpace, any = true;
  return any;
}

// A new task of T given a copy of the task options.
template <typename T, typename Options>
std::unique_ptr<CKvScheduleData> CloneOf(const T& self) {
  auto copy = std::make_unique<T>();
  // Only the options base is assigned; the rest of the new object is as its default constructor
  // made it.
  static_cast<Options&>(*copy) = static_cast<const Options&>(self);
  return copy;
}

}  // namespace

// Turns a volume selection into names of volumes present now. Missing drives are not an error:
// they are logged and left out, so success can come with an empty list and callers that need a
// drive must check. The result follows the order of the selection, and a name selected twice
// appears twice.
HRESULT ResolveDriveSelection(const CVolumeSelection& selection, std::vector<std::u16string>& drives,
                              const std::u16string& schedule, const std::u16string& item) {
  drives.clear();
  std::vector<std::u16string> current;
  if (HRESULT hr = EnumVolumeNames(current); FAILED(hr)) return hr;
  if (selection.mode == CVolumeSelection::kAllDrives) {
    drives = current;
    return S_OK;
  }
  std::vector<std::u16string> unavailable;
  for (const std::u16string& wanted : selection.names) {
    const std::u16string* found = nullptr;
    for (const std::u16string& name : current)
      if (DriveNamesMatch(wanted, name)) {
        // The name as enumerated is kept, not the spelling in the selection, so later calls get
        // the system's own form.
        found = &name;
        break;
      }
    if (found)
      drives.push_back(*found);
    else
      unavailable.push_back(wanted);
  }
  if (!unavailable.empty()) {
    CFormatText text(TranslateSchedulerText(
        "Schedule (%1)(%2) is unable to defrag all requested drives. \r\nThe following drives are "
        "unavailable(%3).\r\nThe schedule will proceed defragmenting the remaining drives(%4)"));
    // The order of the arguments matches %1 to %4. With C: and Q: selected and only C: present, %3
    // is Q: and %4 is C:.
    for (const std::u16string& argument : {schedule, item, Joined(unavailable, u","), Joined(drives, u",")})
      text = FormatArg(text, argument);
    LogSchedulerEvent(kSchedulerEventWarning, 0x40000043, text.Text());
  }
  return S_OK;
}

std::unique_ptr<CKvScheduleData> CKvAutoupdateScheduleData::Clone() const {
  return std::make_unique<CKvAutoupdateScheduleData>();
}
std::unique_ptr<CKvScheduleData> CNqAnalyzeScheduleData::Clone() const {
  return CloneOf<CNqAnalyzeScheduleData, CNqScheduleBase>(*this);
}
std::unique_ptr<CKvScheduleData> CNqOptimizeOnTimeScheduleData::Clone() const {
  return CloneOf<CNqOptimizeOnTimeScheduleData, CNqScheduleBase>(*this);
}
std::unique_ptr<CKvScheduleData> CNqOptimizeScreenSaverScheduleData::Clone() const {
  return CloneOf<CNqOptimizeScreenSaverScheduleData, CNqScreenSaverScheduleBase>(*this);
}
std::unique_ptr<CKvScheduleData> CNqOptimizeFullAutoData::Clone() const {
  return CloneOf<CNqOptimizeFullAutoData, CNqFullAutoScheduleBase>(*this);
}

// With wait the update program's start runs on the calling thread and its result is the answer.
// Without it the work goes to the thread pool, and S_OK says only that it was queued.
HRESULT CKvAutoupdateScheduleData::Run(CScheduleList&, const CSchedule&, const CScheduleItem&, bool wait) {
  if (wait) return UpdateRunResult(RunAutoUpdateGui(nullptr));
  if (!QueueUserWorkItem(RunAutoUpdateGui, nullptr, WT_EXECUTEDEFAULT)) return UpdateRunResult(GetLastError());
  return S_OK;
}

// Answers 1 for "nothing done", which RunScheduleItem reports as S_OK.
HRESULT CNqOptimizeScreenSaverScheduleData::Run(CScheduleList&, const CSchedule&, const CScheduleItem&, bool) {
  return kStopped;
}

HRESULT CNqOptimizeFullAutoData::Run(CScheduleList&, const CSchedule&, const CScheduleItem&, bool) { return kStopped; }

HRESULT CNqAnalyzeScheduleData::Run(CScheduleList&, const CSchedule& schedule, const CScheduleItem& item, bool wait) {
  return RunSteps(schedule, item, wait, true);
}

HRESULT CNqOptimizeOnTimeScheduleData::Run(CScheduleList&, const CSchedule& schedule, const CScheduleItem& item,
                                           bool wait) {
  return RunSteps(schedule, item, wait, false);
}

// Runs the enabled tools and then the drives, for analysis or for real work. The stop check is
// repeated before each tool and before the drives, so a stop that arrives between steps starts
// nothing new; a stop during a step is reported by its wait.
HRESULT CNqToolsAndDrivesRun::RunSteps(const CSchedule& schedule, const CScheduleItem& item, bool wait, bool analysis) {
  const std::u16string& name = schedule.name;
  HRESULT hr = S_OK;
  if (SchedulerStopping()) return kStopped;
  if (regCleaner.on) {
    hr = RunToolStep<INQ2RegCleaner>(name, analysis, GetRegCleaner,
                                     [&](INQ2RegCleaner* tool) { return tool->put_CleanOptions(regCleaner.options); });
    // Covers both a failed set-up and a stopped wait; either way the later tools and the drives
    // are not reached.
    if (hr != S_OK) return hr;
  }
  if (SchedulerStopping()) return kStopped;
  if (freeSpace.on) {
    hr = RunToolStep<ITempRecycleClean>(name, analysis, GetTempRecycleClean, [&](ITempRecycleClean* tool) {
      std::vector<std::u16string> drives;
      // Each call runs only if the one before succeeded, and the first failure ends the run before
      // the tool is started.
      HRESULT step = ResolveDriveSelection(freeSpace.volumes, drives, name, item.name);
      if (SUCCEEDED(step)) step = tool->put_options(static_cast<ULONG>(freeSpace.options));
      if (SUCCEEDED(step)) step = tool->put_Drives(CComBSTR(Joined(drives, u"|")));
      return step;
    });
    if (hr != S_OK) return hr;
  }
  if (SchedulerStopping()) return kStopped;
  if (eraseTraces.on) {
    hr = RunToolStep<INq2WebBrowserCleaner>(name, analysis, GetTraceEraser, [&](INq2WebBrowserCleaner* tool) {
      HRESULT step = tool->put_SelectedBrowsers(static_cast<ULONG>(eraseTraces.browsers));
      return SUCCEEDED(step) ? tool->put_CleaningMethod(static_cast<ULONG>(eraseTraces.options)) : step;
    });
    if (hr != S_OK) return hr;
  }
  if (SchedulerStopping()) return kStopped;
  if (!optimize.on) return S_OK;

  CComPtr<IDriveManager> manager;
  if (FAILED(hr = CreateDriveManager(&manager))) return hr;
  std::vector<std::u16string> drives;
  if (FAILED(hr = ResolveDriveSelection(optimize.volumes, drives, name, item.name))) return hr;
  // Reached when none of the selected drives is present; the tools above have already run by then.
  if (drives.empty()) return E_INVALIDARG;
  EDefragStrategy strategy = DefragStrategy_Stratify;
  // When this is false the strategy is never used, so its starting value does not matter.
  const bool online = OnlineStrategy(optimize.method, strategy);
  for (std::size_t i = 0; i < drives.size(); ++i) {
    const bool last = i + 1 == drives.size();
    CComPtr<IDrive> drive;
    // A drive that cannot be obtained is skipped and the others still get their turn.
    if (FAILED(manager->GetDrive(CComBSTR(drives[i]), &drive))) continue;
    if (analysis) {
      // Drives are handled one at a time by waiting after each start except the last, which is
      // left to the final wait. With three drives and wait false, the run waits for the first two
      // and returns once the third has started.
      if (SUCCEEDED(manager->Analyze(drive, ePriorityScheduled)) && !last) {
        hr = WaitForDrive(name, manager, drives[i], kNoDeadline);
        if (hr == kStopped) return kStopped;
      }
      continue;
    }
    // The offline pass needs a lockable drive. If the lock test or the start fails, control falls
    // through to the online pass, provided the method has one.
    if ((optimize.method & ScheduleMethod_Offline) && SUCCEEDED(manager->CanLockDrive(drive, VARIANT_FALSE)) &&
        SUCCEEDED(manager->DefragOffline(drive, static_cast<EOfflineFlags>(7), ePriorityScheduled))) {
      // Waits even for the last drive, because the online pass on the same drive must not begin
      // before the offline pass is over.
      hr = WaitForDrive(name, manager, drives[i], kNoDeadline);
      if (hr == kStopped) return kStopped;
      if (FAILED(hr)) continue;  // no online pass after a failed wait
    }
    if (online && SUCCEEDED(manager->DefragOnline(drive, strategy, ePriorityScheduled)) && !last) {
      hr = WaitForDrive(name, manager, drives[i], kNoDeadline);
      if (hr == kStopped) return kStopped;
    }
  }
  // Only a stop changes the answer here; another failure of this wait still gives S_OK.
  if (wait && WaitForDrives(name, manager, drives, kNoDeadline) == kStopped) return kStopped;
  return S_OK;
}

HRESULT CreateScheduleTask(const CSchedule* schedule, std::unique_ptr<CKvScheduleData>* task) {
  if (!schedule || !task) return E_POINTER;
  // Cleared first, so after a failure the caller holds no task, not even one from an earlier call.
  task->reset();
  HRESULT hr = S_OK;
  switch (schedule->kind) {
    case ScheduleKind_AutoUpdate:
      *task = std::make_unique<CKvAutoupdateScheduleData>();
      return S_OK;
    case ScheduleKind_Analysis: {
      auto created = std::make_unique<CNqAnalyzeScheduleData>();
      hr = created->FromDataText(schedule->data);
      // Ownership passes to the caller only once the text has parsed; otherwise the half-filled
      // object is destroyed here and the parser's error returned.
      if (SUCCEEDED(hr)) *task = std::move(created);
      return hr;
    }
    case ScheduleKind_OptimizeOnce:
    case ScheduleKind_OptimizeDays:
    // The three timed kinds share one class, as they differ in when they run and not in what the
    // run does here.
    case ScheduleKind_OptimizeWeeks: {
      auto created = std::make_unique<CNqOptimizeOnTimeScheduleData>();
      hr = created->FromDataText(schedule->data);
      if (SUCCEEDED(hr)) *task = std::move(created);
      return hr;
    }
    case ScheduleKind_ScreenSaver: {
      auto created = std::make_unique<CNqOptimizeScreenSaverScheduleData>();
      hr = created->FromDataText(schedule->data);
      if (SUCCEEDED(hr)) *task = std::move(created);
      return hr;
    }
    case ScheduleKind_QuietWatch: {
      auto created = std::make_unique<CNqOptimizeFullAutoData>();
      hr = created->FromDataText(schedule->data);
      if (SUCCEEDED(hr)) *task = std::move(created);
      return hr;
    }
    default:
      return E_INVALIDARG;
  }
}
