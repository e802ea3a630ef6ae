// CNq2WebBrowserCleaner: the trace eraser. For every user profile of the
// computer it counts (Analyze) and removes (Fix, AnalyzeAndFix) the caches,
// histories and cookies of the selected browsers and the user's recent
// documents and Run history, one pass at a time on the tool's worker, and
// reports each step to the subscribers (2000 phases, 2003 clean steps, 2004
// analysis steps). The agent runs it on schedules with priority 1 and hands
// the same object to the main program, which calls it with priority 2.
//
// Rights: the caller's account decides, from the COM caller's credentials
// taken in the calling thread. An administrator (or a call from inside the
// hosting process) works on every user; any other account only on its own
// profile, may not change the settings or the white list, may not read
// advice or results of a run it did not start, and may stop another
// account's run only with a priority that would pre-empt it. A pass started
// for an ordinary account also acts as that account for its file access.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <functional>
#include <list>

#include "Nq2State.h"
#include "common/toolframe/ToolObject.h"
#include "state/base/ProfileFolders.h"
#include "state/privacy/CookieWhitelist.h"
#include "state/privacy/TraceRecords.h"
#include "state/privacy/browsers/BrowserCleaner.h"

// Who asked for an operation, decided once in the calling thread.
struct TraceCaller {
  unsigned uid = 0;
  std::u16string sid;
  bool administrator = false;
  // Holds the administrator's rights (elevated): an administrator's other
  // processes are not told apart from an ordinary account's here.
  bool elevated = false;

  static TraceCaller Current();
  // With the administrator's rights a caller works on every user; without
  // them (an administrator not elevated included), on its own.
  bool MayWorkOn(const std::u16string& user_key) const { return elevated || user_key == sid; }
};

class CNq2WebBrowserCleaner : public CToolObject<CNq2WebBrowserCleaner, INq2WebBrowserCleaner> {
 public:
  static inline const HKEY kLastRunRoot = HKEY_LOCAL_MACHINE;
  static constexpr const char16_t* kLastRunValue = u"BrowserCleanLastRun";

  CNq2WebBrowserCleaner();

  // INQ2Tool
  HRESULT STDMETHODCALLTYPE Analyze(LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE Fix(BSTR serialized_advice, LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE AnalyzeAndFix(LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE Stop(LONG op_priority) override;
  HRESULT STDMETHODCALLTYPE GetAdvice(BSTR* serialized_data) override;
  HRESULT STDMETHODCALLTYPE GetResults(BSTR* serialized_data) override;

  // INq2WebBrowserCleaner
  HRESULT STDMETHODCALLTYPE get_SelectedBrowsers(ULONG* pVal) override;
  HRESULT STDMETHODCALLTYPE put_SelectedBrowsers(ULONG newVal) override;
  HRESULT STDMETHODCALLTYPE get_CleaningMethod(ULONG* pVal) override;
  HRESULT STDMETHODCALLTYPE put_CleaningMethod(ULONG newVal) override;
  HRESULT STDMETHODCALLTYPE GetAvailableBrowsers(ULONG* browser_available) override;
  HRESULT STDMETHODCALLTYPE get_CookieWhitelist(BSTR* pVal) override;
  HRESULT STDMETHODCALLTYPE put_CookieWhitelist(BSTR newVal) override;
  HRESULT STDMETHODCALLTYPE GetStatistics(BSTR* serialized_statistics) override;

  // Reads the two masks from the registry (defaults 1 and 31).
  void LoadSettings();
  // A numeric record (2000: the phase) to every subscriber, under the
  // object lock.
  void BroadcastPhase(LONG type, LONG value);

 private:
  struct PassEnd;
  // What an analysis runs with: the masks and the caller when it started.
  struct AnalyzeStartRecord {
    ULONG kinds = 0;
    ULONG browsers = 0;
    TraceCaller caller;
  };

  // The passes and their steps (TracePasses.cpp); they run on the worker.
  // `busy`: the status the pass runs under (1 analysing, 2 cleaning).
  HRESULT StartPass(LONG op_priority, LONG busy, const TraceCaller& caller, std::function<void()> pass);
  HRESULT AnalyzePassThread(const AnalyzeStartRecord* record);
  void AnalyzePass(ULONG kinds, ULONG browsers, const TraceCaller& caller);
  // The date of the last whole pass, "BrowserCleanLastRun" of the product key.
  HRESULT WriteBrowserCleanLastRun();
  UserBrowserAdvice AnalyzeUser(ULONG kinds, ULONG browsers, const ProfileFolders& user, CAllUsersBrowserAdvice& plan);
  void FixPass(const CAllUsersBrowserAdvice& plan, const TraceCaller& caller);
  void CleanAllPass(ULONG kinds, ULONG browsers, const CookieWhitelist& whitelist, const TraceCaller& caller);
  void BeginCleanPass();
  PassEnd RunSteps(const TraceCaller& caller, const std::function<void()>& steps);
  void EndPass(const PassEnd& end, bool analysis, const std::function<void()>& store);

  // The computer-history, Run-history, cache and history steps that both
  // masks select for one user, one record each.
  void CleanProfileItems(ULONG kinds, ULONG browsers, std::list<TraceResult>& results, const ProfileFolders& user,
                         LONG purge);
  TraceResult CleanCacheStep(CBrowserCommonInterface& cleaner, int32_t browser, const ProfileFolders& user,
                             const std::u16string& step_name);
  TraceResult CleanHistoryStep(CBrowserCommonInterface& cleaner, int32_t browser, const ProfileFolders& user,
                               const std::u16string& step_name);
  // The cookie step: the selected cookies of an advice (`selection`), or
  // without one all but the white-listed ones; counts before and after leave
  // white-listed cookies out.
  TraceResult CookieStep(CBrowserCommonInterfaceV2& cleaner, int32_t browser, const std::u16string& key,
                         const std::u16string& step_name, const CookieList* selection,
                         const CookieWhitelist& whitelist);
  // Opera's cookie file goes whole: counted as one before, none after.
  TraceResult OperaCookieStep(const ProfileFolders& user);

  // One more step done: the percent of the pass.
  uint32_t Progress();
  // Raises the stop error when the stop event is signalled.
  void StopTest();
  void LogStepFailure(HRESULT result, const std::u16string& step_name);
  void ReportAnalyzeStep(HRESULT result, const std::u16string& key);
  void FinishCleanStep(const TraceResult& record);
  void BroadcastCleanStep(uint32_t percent, const TraceResult& record);
  void BroadcastAnalyzeStep(uint32_t percent, HRESULT result, const std::u16string& key);
  // A completed pass's advice or results, with the statistics row.
  void StoreAnalysis(const CAllUsersBrowserAdvice& plan, unsigned owner);
  void StoreResults(const std::list<TraceResult>& results, unsigned owner);

  // Stores a mask and writes it to its registry value.
  HRESULT WriteMask(ULONG* field, const char16_t* value_name, ULONG mask);
  // E_ACCESSDENIED when the caller may not read what the account in
  // `owner` (a field read under the object lock) produced.
  HRESULT CheckMayRead(const std::optional<unsigned>& owner);

  ULONG m_selectedBrowsers = 1;
  ULONG m_cleaningMethods = 31;
  // The accounts whose runs produced the stored advice and results.
  std::optional<unsigned> m_adviceOwner;
  std::optional<unsigned> m_resultsOwner;
  // The account of the run started last (Stop by another ordinary account
  // is refused).
  std::optional<TraceCaller> m_runCaller;
  // Written by the worker alone.
  uint32_t m_stepTotal = 0;
  uint32_t m_stepsDone = 0;
};
