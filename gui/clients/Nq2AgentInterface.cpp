// The main program's agent client (see Nq2AgentInterface.h).
#include "gui/clients/Nq2AgentInterface.h"

#include "gui/clients/AgentAccess.h"
#include "gui/clients/AgentSchedules.h"
#include "gui/clients/Nq2AgentImpl.h"
#include "gui/foundation/OleDate.h"
#include "win/atl.h"
#include "win/oleauto.h"
#include "win/time.h"

using win::atl::CComPtr;

namespace {

// `operation` on the scheduler; `failed` when there is none.
template <typename Result, typename Operation>
Result WithScheduler(Result failed, Operation operation) {
  // Each call asks the getter for a scheduler and releases it on return, so nothing here outlives
  // a reconnect. The caller sees one value for two cases: `failed` may mean that no scheduler was
  // reached or that the operation itself returned that value.
  CComPtr<INQ2SchedulerOp> scheduler;
  if (FAILED(GetAgentSchedulerOp(&scheduler))) return failed;
  CAgentSchedules schedules(scheduler.get());
  return operation(schedules);
}

// The same for an operation with an HRESULT: the getter's error when there
// is no scheduler.
template <typename Operation>
HRESULT WithSchedulerResult(Operation operation) {
  CComPtr<INQ2SchedulerOp> scheduler;
  if (HRESULT hr = GetAgentSchedulerOp(&scheduler); FAILED(hr)) return hr;
  // The wrapper gets the bare pointer; `scheduler` is declared first and so outlives it.
  CAgentSchedules schedules(scheduler.get());
  return operation(schedules);
}

}  // namespace

// The connection object emits its signals on the listener's thread. Qt's default connection type
// compares the emitting thread with the one this object lives in and, as they differ, queues the
// relay, so receivers of this class's signals are not called from the listener's thread.
CNq2AgentInterface::CNq2AgentInterface(QObject* parent) : QObject(parent), m_impl(std::make_unique<CNq2AgentImpl>()) {
  // A queued signal stores a copy of its argument, for which Qt must know the type; without the
  // registration the name could not be delivered.
  qRegisterMetaType<std::u16string>();
  connect(m_impl.get(), &CNq2AgentImpl::ScheduleStarted, this, &CNq2AgentInterface::ScheduleStarted);
  connect(m_impl.get(), &CNq2AgentImpl::ScheduleStopped, this, &CNq2AgentInterface::ScheduleStopped);
}

CNq2AgentInterface::~CNq2AgentInterface() {
  // Withdraws the registration only if it is this object's, so that destroying one client leaves
  // another's in place. The body runs before m_impl is destroyed, so the registration is gone
  // before the connection comes down.
  if (ApplicationAgentClient() == this) SetApplicationAgentClient(nullptr);
}

HRESULT CNq2AgentInterface::Init(const std::vector<std::u16string>& volumes, const std::u16string& computer,
                                 const std::u16string& user, const std::u16string& password,
                                 const std::u16string& domain) {
  m_volumes = volumes;
  m_computerName = computer;
  m_userName = user;
  m_domain = domain;
  // The password is only handed on: m_impl keeps it for reconnecting, this object does not.
  const HRESULT hr = m_impl->SetConnection(computer, user, password, domain);
  return FAILED(hr) ? hr : S_OK;
}

bool CNq2AgentInterface::GetAnalyzeScheduleState(bool& disabled, QDateTime& last_run, QDateTime& next_run,
                                                 int& period_days) {
  // Without a scheduler the operation never runs: the result is false and the four outputs keep
  // the caller's values.
  return WithScheduler(
      false, [&](CAgentSchedules& s) { return s.GetAnalyzeScheduleState(disabled, last_run, next_run, period_days); });
}

bool CNq2AgentInterface::CreateAnalyzeSchedule(std::uint32_t browsers, bool disabled, const QDateTime& start,
                                               int period_days) {
  return WithScheduler(
      false, [&](CAgentSchedules& s) { return s.CreateAnalyzeSchedule(browsers, disabled, start, period_days); });
}

HRESULT CNq2AgentInterface::HasAnalyzeSchedule(bool& exists) {
  // Set before the scheduler is fetched, so a failed getter leaves false and not an old value.
  // Only the HRESULT tells "no schedule" from "no answer".
  exists = false;
  return WithSchedulerResult([&](CAgentSchedules& s) { return s.HasSchedule(kAnalyzeSchedule, exists); });
}

bool CNq2AgentInterface::RunSchedule(const std::u16string& name) {
  return WithScheduler(false, [&](CAgentSchedules& s) { return s.RunSchedule(name); });
}

bool CNq2AgentInterface::CancelSchedule(const std::u16string& name) {
  return WithScheduler(false, [&](CAgentSchedules& s) { return s.CancelSchedule(name); });
}

// These shortcuts only fix the name, so they fail exactly as RunSchedule and CancelSchedule do.
bool CNq2AgentInterface::RunAnalyzeNow() { return RunSchedule(kAnalyzeSchedule); }
bool CNq2AgentInterface::RunHelmswayNow() { return RunSchedule(kHelmswaySchedule); }
bool CNq2AgentInterface::CancelHelmswayNow() { return CancelSchedule(kHelmswaySchedule); }

bool CNq2AgentInterface::SetHelmswayDisabled(bool disabled) {
  return WithScheduler(false, [&](CAgentSchedules& s) { return s.SetHelmswayDisabled(disabled); });
}

HRESULT CNq2AgentInterface::DeleteHelmswaySchedule(const std::u16string& name) {
  // The caller names the schedule to delete; unlike the shortcuts above, no fixed name is used.
  return WithSchedulerResult([&](CAgentSchedules& s) { return s.DeleteSchedule(name); });
}

bool CNq2AgentInterface::SaveHelmswaySchedule(const CScheduleInfo& info) {
  return WithScheduler(false, [&](CAgentSchedules& s) { return s.SaveHelmswaySchedule(info); });
}

bool CNq2AgentInterface::ReadHelmswaySchedule(CScheduleInfo& info) {
  return WithScheduler(false, [&](CAgentSchedules& s) { return s.ReadHelmswaySchedule(info); });
}

HRESULT CNq2AgentInterface::GetAutoUpdatePeriod(int& days) {
  // Without a scheduler `days` becomes 0 and the result is still S_OK, so a caller has to judge by
  // `days` and not by the HRESULT.
  days = WithScheduler(0, [](CAgentSchedules& s) { return s.GetAutoUpdatePeriod(); });
  return S_OK;
}

HRESULT CNq2AgentInterface::SetAutoUpdateSchedule(int days) {
  return WithSchedulerResult([&](CAgentSchedules& s) { return s.SetAutoUpdateSchedule(days); });
}

HRESULT CNq2AgentInterface::GetAutoUpdateLastRun(DATE& last_run) {
  // `last_run` is not preset: when no scheduler is reached it keeps the caller's value.
  return WithSchedulerResult([&](CAgentSchedules& s) { return s.GetAutoUpdateLastRun(last_run); });
}

HRESULT CNq2AgentInterface::ReadLog(std::vector<AgentLogEntry>& entries, DATE from, DATE to, int offset, int max_points,
                                    int& total_available) {
  entries.clear();
  CComPtr<INQ2AbstractData> data;
  if (HRESULT hr = ReadAgentLocalDbLog(&data, from, to, offset, max_points); FAILED(hr)) return hr;
  // The read may succeed and still hand back no object, which the calls below could not work on.
  if (!data) return E_FAIL;
  // A page is some 3,000 values: read value by value, each is a round trip
  // to the agent. One serialized copy read here costs one.
  win::atl::CComBSTR text;
  CComPtr<INQ2AbstractData> local;
  // Any failing step of the three falls through to the direct read below. The copy is created in
  // this process, so unpacking it makes no calls to the agent.
  if (SUCCEEDED(data->GetSerializedData(&text)) &&
      SUCCEEDED(local.CoCreateInstance(CLSID_NQ2AbstractData, nullptr, CLSCTX_INPROC_SERVER)) &&
      SUCCEEDED(local->LoadFromSerializedData(text)))
    return UnpackLog(local.get(), entries, total_available);
  entries.clear();
  // The same unpacking on the agent's own object: a failed copy costs time, not the page.
  return UnpackLog(data.get(), entries, total_available);
}

HRESULT CNq2AgentInterface::ClearLog() {
  CComPtr<INQ2AgentOp> agent;
  if (HRESULT hr = GetAgentOp(&agent); FAILED(hr)) return hr;
  return agent->ClearLocalDbLog();
}

namespace {

// A statistics query of the computer-information object, with the
// connection's security on its tree (the histories too: harmless on this
// computer, needed on another); the query's result or the failing step's.
template <typename Query>
HRESULT QueryTree(CNq2AgentImpl* impl, CComPtr<INQ2AbstractData>& tree, Query query) {
  // Callers pass an empty `tree`, which receives the reference the query returns and releases it
  // when they are done.
  CComPtr<INQ2ComputerInfo> info;
  if (HRESULT hr = GetAgentComputerInfo(&info); FAILED(hr)) return hr;
  HRESULT hr = query(info.get(), &tree);
  if (FAILED(hr)) return hr;
  // Comes after the getter, which may have reconnected: the security applied is that of the
  // connection now in place. Without a connection record this is E_FAIL, and the whole query then
  // counts as failed although the tree was delivered.
  const HRESULT secured = impl->SecureProxy(tree.get());
  // When both steps succeed the query's own code is returned, so a success code other than S_OK
  // reaches the caller.
  return FAILED(secured) ? secured : hr;
}

}  // namespace

HRESULT CNq2AgentInterface::GetVolumeStats(const std::u16string& volume, std::vector<CStatisticsPoint>& performance,
                                           std::vector<CStatisticsPoint>& fragmentation,
                                           std::vector<CStatisticsPoint>& free_space_fragmentation, int max_points) {
  // Emptied before anything can fail, so after an error the caller holds three empty series and
  // not those of an earlier volume or call.
  performance.clear();
  fragmentation.clear();
  free_space_fragmentation.clear();
  CComPtr<INQ2AbstractData> tree;
  const HRESULT hr = QueryTree(m_impl.get(), tree, [&](INQ2ComputerInfo* info, INQ2AbstractData** out) {
    // The date passed lies a day ahead of now. OLE dates count in days, so at 45000.5 it is
    // 45001.5.
    return info->GetVolumeStats(win::atl::CComBSTR(volume), CurrentVariantTimePlusOneDay(), max_points, out);
  });
  if (FAILED(hr)) return hr;
  return UnpackVolumeStats(tree.get(), performance, fragmentation, free_space_fragmentation);
}

HRESULT CNq2AgentInterface::GetRegistryCleanerHistory(CStatisticsHistory& errors, int max_points) {
  errors.clear();
  CComPtr<INQ2AbstractData> tree;
  const HRESULT hr = QueryTree(m_impl.get(), tree, [&](INQ2ComputerInfo* info, INQ2AbstractData** out) {
    return info->GetCleanerStats(CurrentVariantTimePlusOneDay(), max_points, out);
  });
  if (FAILED(hr)) return hr;
  UnpackRegistryCleanerHistory(tree.get(), errors);
  // This is the query's result; unlike GetVolumeStats, the history getters do not report how the
  // unpacking went.
  return hr;
}

HRESULT CNq2AgentInterface::GetFreeSpaceHistory(CStatisticsHistory& recycle, int max_points) {
  recycle.clear();
  CComPtr<INQ2AbstractData> tree;
  const HRESULT hr = QueryTree(m_impl.get(), tree, [&](INQ2ComputerInfo* info, INQ2AbstractData** out) {
    // The free-space history comes from the agent's recycle statistics.
    return info->GetRecycleStats(CurrentVariantTimePlusOneDay(), max_points, out);
  });
  if (FAILED(hr)) return hr;
  UnpackFreeSpaceHistory(tree.get(), recycle);
  return hr;
}

HRESULT CNq2AgentInterface::GetEraseTracesHistory(CStatisticsHistory& computer_history,
                                                  CStatisticsHistory& computer_mru, CStatisticsHistory& browser_cache,
                                                  CStatisticsHistory& browser_cookies,
                                                  CStatisticsHistory& browser_history, int max_points) {
  // The unpacker receives only this array, so the position alone says which series is which.
  // Reordering it would swap histories without any error; the order must stay in step with
  // UnpackEraseTracesHistory.
  CStatisticsHistory* histories[5] = {&computer_history, &computer_mru, &browser_cache, &browser_cookies,
                                      &browser_history};
  for (CStatisticsHistory* history : histories) history->clear();
  CComPtr<INQ2AbstractData> tree;
  const HRESULT hr = QueryTree(m_impl.get(), tree, [&](INQ2ComputerInfo* info, INQ2AbstractData** out) {
    return info->GetProtectorStats(CurrentVariantTimePlusOneDay(), max_points, out);
  });
  if (FAILED(hr)) return hr;
  UnpackEraseTracesHistory(tree.get(), histories);
  return hr;
}

HRESULT CNq2AgentInterface::GetFreeSpaceTotals(double& total_size, double& free_space, double& recycle_bin,
                                               double& temp_files) {
  // -1 marks a total that was not read, since 0 is a possible size. When the query fails all four
  // stay at -1.
  total_size = free_space = recycle_bin = temp_files = -1.0;
  CComPtr<INQ2AbstractData> tree;
  const HRESULT hr = QueryTree(m_impl.get(), tree, [](INQ2ComputerInfo* info, INQ2AbstractData** out) {
    return info->GetRecyclerHealthInfo(out);
  });
  if (FAILED(hr)) return hr;
  return UnpackFreeSpaceTotals(tree.get(), total_size, free_space, recycle_bin, temp_files);
}

HRESULT CNq2AgentInterface::GetRegistryCleanerTotals(int& com, int& startup, int& shared_dlls, int& fonts,
                                                     int& app_info, int& file_extensions, int& shared_folders,
                                                     int& help, int& mru_keys) {
  int errors[9];
  // A count the unpacker does not set stays at -1 and so differs from 0, no errors found.
  std::fill(std::begin(errors), std::end(errors), -1);
  CComPtr<INQ2AbstractData> tree;
  HRESULT hr = QueryTree(m_impl.get(), tree, [](INQ2ComputerInfo* info, INQ2AbstractData** out) {
    return info->GetRegCleanerHealthInfo(out);
  });
  // The unpacker's result replaces the query's, so a failure of either reaches the caller, after
  // the copying below.
  if (SUCCEEDED(hr)) hr = UnpackRegistryCleanerTotals(tree.get(), errors);
  // Matches the unpacker's order by position: errors[0] goes to `com`, errors[8] to `mru_keys`. A
  // new category needs its place in both arrays and in both sizes.
  int* outputs[9] = {&com,  &startup, &shared_dlls, &fonts, &app_info, &file_extensions, &shared_folders,
                     &help, &mru_keys};
  // Runs after a failure too, so the outputs do not keep the caller's old numbers: if the query
  // failed, all nine become -1.
  for (int k = 0; k < 9; ++k) *outputs[k] = errors[k];
  return hr;
}

HRESULT CNq2AgentInterface::GetEraseTracesTotals(int& computer_history, int& computer_mru, int& browser_cache,
                                                 int& browser_cookies, int& browser_history) {
  int traces[5];
  // As with the registry totals, -1 means not read, and it reaches the caller through the copy
  // below even when the query fails.
  std::fill(std::begin(traces), std::end(traces), -1);
  CComPtr<INQ2AbstractData> tree;
  HRESULT hr = QueryTree(m_impl.get(), tree, [](INQ2ComputerInfo* info, INQ2AbstractData** out) {
    return info->GetEraseTracesHealthInfo(out);
  });
  if (SUCCEEDED(hr)) hr = UnpackEraseTracesTotals(tree.get(), traces);
  // The same order as the array in GetEraseTracesHistory, from the computer's history to the
  // browsers' history.
  int* outputs[5] = {&computer_history, &computer_mru, &browser_cache, &browser_cookies, &browser_history};
  for (int k = 0; k < 5; ++k) *outputs[k] = traces[k];
  return hr;
}

HRESULT CNq2AgentInterface::GetOptimizationHistory(const std::vector<std::u16string>& drive_names,
                                                   double& worst_file_fragmentation,
                                                   double& worst_free_space_fragmentation) {
  // Preset so that a failed query leaves both at -1, apart from a real 0.
  worst_file_fragmentation = worst_free_space_fragmentation = -1.0;
  CComPtr<INQ2AbstractData> tree;
  const HRESULT hr = QueryTree(m_impl.get(), tree, [](INQ2ComputerInfo* info, INQ2AbstractData** out) {
    return info->GetOptimizationHealthInfo(out);
  });
  if (FAILED(hr)) return hr;
  // The query takes no drives: the names go only to the unpacker, so the choice among the volumes
  // in the tree is made on this side.
  return UnpackOptimizationHistory(tree.get(), drive_names, worst_file_fragmentation, worst_free_space_fragmentation);
}
