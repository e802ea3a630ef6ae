// The trace eraser's passes on its worker: the analysis (Analyze), the fix
// pass over a client's advice (Fix) and the clean-all pass (AnalyzeAndFix),
// with the steps they share, their records 2003 and 2004 and the storing of
// the advice and results (see WebBrowserCleaner.h).
#include <algorithm>
#include <bitset>
#include <optional>

#include "common/bytes/ByteWriter.h"
#include "common/toolframe/StateToolNotifications.h"
#include "common/toolframe/ToolServices.h"
#include "kvdb/KvDb.h"
#include "state/privacy/ComputerHistory.h"
#include "state/privacy/TraceStatistics.h"
#include "state/privacy/TraceUsers.h"
#include "state/privacy/WebBrowserCleaner.h"
#include "state/privacy/browsers/BrowserSupport.h"
#include "state/privacy/browsers/InternetExplorerClean.h"
#include "state/privacy/browsers/MozillaBrowserClean.h"
#include "state/privacy/browsers/OperaBrowserClean.h"
#include "win/core.h"
#include "win/identity.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

// The busy status of the analysis pass and of the clean passes.
constexpr LONG kBusyAnalyzing = 1;
// FixPass and CleanAllPass both run under this status, so the worker's busy value does not tell
// the two apart.
constexpr LONG kBusyCleaning = 2;

// Log event ids of the passes.
constexpr LONG kIdPassStarted = 0x400000C5;
constexpr LONG kIdPassStopped = 0x400000C6;
constexpr LONG kIdPassCompleted = 0x400000C7;
// Also used for the Firefox cache refusal in CleanCacheStep and for a pass that an error ended in
// EndPass, not only for a step that returned a failure.
constexpr LONG kIdStepFailed = 0x400000C8;

// EndPass waits this long before it logs, stores and announces a pass that was not stopped; a
// stopped pass skips the wait.
constexpr DWORD kSettleMs = 1000;

// The error a step raises; the stop raises E_FAIL.
struct TracePassError {
  // RunSteps hands this on as the pass's error only when no stop was requested, so the E_FAIL
  // raised by a stop never reaches the log as an error.
  HRESULT hr;
};

// The browsers in the order every pass visits them.
constexpr int32_t kBrowserOrder[] = {kBrowserInternetExplorer, kBrowserNetscape, kBrowserFirefox, kBrowserOpera};

// Counts the selected entries of a mask: 0xB has three bits set and gives 3.
unsigned BitCount(ULONG mask) { return static_cast<unsigned>(std::bitset<32>(mask).count()); }

// Steps per user: the two computer kinds, then each browser kind for each
// browser (higher bits of either mask play no part).
uint32_t StepsPerUser(ULONG kinds, ULONG browsers) {
  // With both computer kinds, cache and cookies selected for three browsers this gives 1 + 1 + 2 *
  // 3 = 8. Opera's cookie step counts like the others, so AnalyzeUser has to report it even when
  // there is no cookie file.
  return ((kinds & kTraceComputerHistory) ? 1u : 0u) + ((kinds & kTraceRunHistory) ? 1u : 0u) +
         BitCount(kinds & (kTraceCache | kTraceCookies | kTraceHistory)) * BitCount(browsers & 0xF);
}

// The steps' names: the "%1" of the failure text. Opera's cookie analysis
// has none and is never logged.
struct StepName {
  int32_t kind;
  // 0 for the two computer kinds, which belong to no browser; the lookup compares for equality, so
  // their callers must pass 0 as well.
  int32_t browser;
  const char* analysis;
  const char* clean;
};
// A new kind or browser needs its row here, or its failures are logged under the first row's name.
constexpr StepName kStepNames[] = {
    {kTraceComputerHistory, 0, "Get Computer History Size", "Clean Computer History"},
    {kTraceRunHistory, 0, "Get Desktop Run History Size", "Clean Desktop Run History"},
    {kTraceCache, kBrowserInternetExplorer, "Get Internet Explorer Cache Count", "Clean Internet Explorer Cache"},
    {kTraceCache, kBrowserNetscape, "Get Netscape Cache Count", "Clean Netscape Cache"},
    {kTraceCache, kBrowserFirefox, "Get Firefox Cache Count", "Clean Firefox Cache"},
    {kTraceCache, kBrowserOpera, "Get Opera Cache Count", "Clean Opera Cache"},
    {kTraceHistory, kBrowserInternetExplorer, "Get Internet Explorer History Count", "Clean Internet Explorer History"},
    {kTraceHistory, kBrowserNetscape, "Get Netscape History Count", "Clean Netscape History"},
    {kTraceHistory, kBrowserFirefox, "Get Firefox History Count", "Clean Firefox History"},
    {kTraceHistory, kBrowserOpera, "Get Opera History Count", "Clean Opera History"},
    {kTraceCookies, kBrowserInternetExplorer, "Get Internet Explorer Cookie List", "Clean Internet Explorer Cookies"},
    {kTraceCookies, kBrowserNetscape, "Get Netscape Cookie List", "Clean Netscape Cookies"},
    {kTraceCookies, kBrowserFirefox, "Get FireFox Cookie List", "Clean FireFox Cookies"},
    {kTraceCookies, kBrowserOpera, "", "Clean Opera Cookies"},
};

// Matches one kind and one browser exactly. A mask with two bits set equals no row, so callers
// split their masks into single bits first.
const StepName& NamesOf(int32_t kind, int32_t browser) {
  for (const StepName& names : kStepNames)
    if (names.kind == kind && names.browser == browser) return names;
  return kStepNames[0];  // every step the passes run is in the table
}

const char* AnalyzeStepName(int32_t kind, int32_t browser) { return NamesOf(kind, browser).analysis; }
const char* CleanStepName(int32_t kind, int32_t browser) { return NamesOf(kind, browser).clean; }

// The four cleaners of one user, built once for the user's steps.
struct UserCleaners {
  // `purge` reaches only the Internet Explorer cleaner. The analysis passes 0, the clean-all pass
  // 1, and the fix pass the value that the advice carries in internetExplorerItems.
  UserCleaners(const ProfileFolders& user, LONG purge)
      : internet_explorer(user, purge), netscape(user), firefox(user), opera(user) {}
  // The reference points into this object, so it must not be used after the UserCleaners is gone.
  // Expects a single browser bit; whatever is not one of the first three yields the Opera cleaner.
  CBrowserCommonInterface& Of(int32_t browser) {
    switch (browser) {
      case kBrowserInternetExplorer:
        return internet_explorer;
      case kBrowserNetscape:
        return netscape;
      case kBrowserFirefox:
        return firefox;
      default:
        return opera;
    }
  }
  // There is no case for Opera: its bit would fall through to the Firefox cleaner. Callers
  // therefore loop over the other three browsers and handle Opera's cookie file on its own.
  CBrowserCommonInterfaceV2& CookiesOf(int32_t browser) {
    switch (browser) {
      case kBrowserInternetExplorer:
        return internet_explorer;
      case kBrowserNetscape:
        return netscape;
      default:
        return firefox;
    }
  }
  CInternetExplorerClean internet_explorer;
  CNetscapeBrowserClean netscape;
  CFireFoxBrowserClean firefox;
  COperaBrowserClean opera;
};

// Another account's hive is never opened for a caller who may not work on it.
std::vector<ProfileFolders> UsersFor(const TraceCaller& caller) {
  // The test is handed into the enumeration rather than applied to its result, so a refusal can
  // take effect before a user's data is loaded.
  return EnumerateTraceUsers([&](const std::u16string& sid) { return caller.MayWorkOn(sid); });
}

// An OLE date is a count of days held in a double, with the time of day as the fraction: .5 is
// noon.
double NowUtc() { return kvdb::CDateTime::GetGurrentUtc().AsOledate(); }

// One cleaning step's record; the counts the cleaners give are never
// negative.
TraceResult StepResult(int32_t kind, int32_t browser, int before, int after, HRESULT result,
                       const std::u16string& user) {
  // The casts depend on that rule: a count of -1 would be stored as 4294967295.
  return {kind, browser, static_cast<uint32_t>(before), static_cast<uint32_t>(after), result, user};
}

// A pass for an ordinary account reaches files as that account.
struct PassIdentity {
  // For an administrator the optional stays empty and the pass keeps the identity it already runs
  // under.
  explicit PassIdentity(const TraceCaller& caller) {
    if (!caller.administrator) identity.emplace(caller.uid);
  }
  // Held for the lifetime of the PassIdentity, which RunSteps keeps as a local: it covers the
  // steps but not the storing that follows.
  std::optional<win::CFileSystemIdentity> identity;
};

}  // namespace

// ---- shared steps -----------------------------------------------------

uint32_t CNq2WebBrowserCleaner::Progress() {
  // Counts a step as done and returns the new percentage, so it must be called exactly once per
  // step. Multiplying before dividing keeps the integer result useful: the third of 8 steps gives
  // 300 / 8 = 37, while 3 / 8 would give 0. A total of zero reports 100 instead of dividing by it.
  ++m_stepsDone;
  return m_stepTotal ? m_stepsDone * 100u / m_stepTotal : 100u;
}

// Leaves the pass by an exception that RunSteps catches, so the loops over users and browsers need
// no stop checks of their own. It runs between steps; a step under way is not cut short by it.
void CNq2WebBrowserCleaner::StopTest() {
  // The lock is a plain std::mutex, so the calling thread must not hold it already.
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  if (m_worker.StopRequested()) throw TracePassError{E_FAIL};
}

void CNq2WebBrowserCleaner::LogStepFailure(HRESULT result, const std::u16string& step_name) {
  // Success codes other than S_OK, such as S_FALSE, are not logged either.
  if (result >= 0) return;
  // The text is filled in two rounds, first the step's name and then the code as a signed decimal
  // number: E_ACCESSDENIED appears as -2147024891.
  const CFormatText text = FormatMessageArgs(FormatMessageArgs(Translate("Unable to %1 due to error %2"), step_name),
                                             win::FromUtf8(std::to_string(static_cast<int32_t>(result))));
  LogCleanerEvent(kLogError, kIdStepFailed, text);
}

void CNq2WebBrowserCleaner::BroadcastCleanStep(uint32_t percent, const TraceResult& record) {
  // The size is exact: five 32-bit fields and the user's text. A field added below needs the 5
  // raised too, or the writes run past the buffer. The before and after counts are not sent; they
  // reach clients only through the stored results.
  std::vector<BYTE> message(5 * kStreamU32Size + StreamTextSize(record.user));
  BYTE* at = SerializeInt32(message.data(), kTraceProgress);
  at = SerializeInt32(at, percent);
  at = SerializeInt32(at, static_cast<uint32_t>(record.result));
  at = SerializeInt32(at, static_cast<uint32_t>(record.kind));
  at = SerializeInt32(at, static_cast<uint32_t>(record.browser));
  SerializeString(at, record.user);
  // Taken only once the message is complete, so the lock is held for the broadcast alone.
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  m_subscribers.Broadcast(message);
}

void CNq2WebBrowserCleaner::BroadcastAnalyzeStep(uint32_t percent, HRESULT result, const std::u16string& key) {
  // Four 32-bit fields and the key, in the order written below; the size and the writes must
  // change together.
  std::vector<BYTE> message(4 * kStreamU32Size + StreamTextSize(key));
  BYTE* at = SerializeInt32(message.data(), kTraceCount);
  at = SerializeInt32(at, percent);
  at = SerializeInt32(at, static_cast<uint32_t>(result));
  // This field is 0 for every analysis step; the number of items found is kept in the advice and
  // not broadcast.
  at = SerializeInt32(at, 0);
  SerializeString(at, key);
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  m_subscribers.Broadcast(message);
}

void CNq2WebBrowserCleaner::ReportAnalyzeStep(HRESULT result, const std::u16string& key) {
  // The step's message goes out before the stop is tested, so subscribers still hear of the last
  // step that was carried out.
  BroadcastAnalyzeStep(Progress(), result, key);
  StopTest();
}

void CNq2WebBrowserCleaner::FinishCleanStep(const TraceResult& record) {
  BroadcastCleanStep(Progress(), record);
  StopTest();
}

TraceResult CNq2WebBrowserCleaner::CleanCacheStep(CBrowserCommonInterface& cleaner, int32_t browser,
                                                  const ProfileFolders& user, const std::u16string& step_name) {
  // Looked up before the deletion and for Firefox alone. One process with that name is enough to
  // refuse the step; whose profile it uses is not compared.
  bool firefox_runs = false;
  if (browser == kBrowserFirefox) {
    std::vector<DWORD> ids;
    FindProcessesByName(u"firefox.exe", ids);
    firefox_runs = !ids.empty();
  }
  int before = 0, after = 0;
  // The result of counting is ignored, so a count that fails without setting its output leaves the
  // record's number at 0. The step's outcome comes from the deletion only.
  cleaner.AnalyzeCache(before);
  HRESULT result = S_OK;
  if (firefox_runs) {
    // The refused step still counts as done and is recorded with E_ACCESSDENIED. It leaves two log
    // entries: this one with the reason, and the general failure text from LogStepFailure below.
    LogCleanerEvent(kLogError, kIdStepFailed, Translate("Could not delete firefox cache while firefox is running."));
    result = E_ACCESSDENIED;
  } else {
    // The stop event is passed along because emptying a cache can take long and StopTest is
    // reached only after the call returns.
    result = cleaner.DeleteCache(m_worker.StopEvent());
  }
  cleaner.AnalyzeCache(after);
  LogStepFailure(result, step_name);
  TraceResult record = StepResult(kTraceCache, browser, before, after, result, user.key);
  BroadcastCleanStep(Progress(), record);
  // When a stop is pending this throws and the record never reaches the caller's list. Nothing is
  // lost by that, since EndPass does not store the results of a stopped pass.
  StopTest();
  return record;
}

TraceResult CNq2WebBrowserCleaner::CleanHistoryStep(CBrowserCommonInterface& cleaner, int32_t browser,
                                                    const ProfileFolders& user, const std::u16string& step_name) {
  int before = 0, after = 0;
  cleaner.AnalyzeHistory(before);
  // Unlike DeleteCache this gets no stop event, so a stop requested now takes effect after the
  // history has been dealt with.
  const HRESULT result = cleaner.DeleteHistory();
  cleaner.AnalyzeHistory(after);
  LogStepFailure(result, step_name);
  TraceResult record = StepResult(kTraceHistory, browser, before, after, result, user.key);
  BroadcastCleanStep(Progress(), record);
  StopTest();
  return record;
}

void CNq2WebBrowserCleaner::CleanProfileItems(ULONG kinds, ULONG browsers, std::list<TraceResult>& results,
                                              const ProfileFolders& user, LONG purge) {
  // Serves both clean passes: CleanAllPass hands in the full masks, FixPass one kind and one
  // browser per call. Cookies are not handled here; a cookie bit in `kinds` has no effect.
  if (kinds & kTraceComputerHistory) {
    int before = 0, after = 0;
    CountRecentShortcuts(user.recent, before);
    // The Recent folder comes from the user's own hive: it is emptied only
    // when it lies inside the user's profile folder, not through a link.
    const HRESULT result = user.recent.empty() || LiesInsideProfile(user, user.recent)
                               ? DeleteRecentShortcuts(user.recent)
                               : E_ACCESSDENIED;
    CountRecentShortcuts(user.recent, after);
    LogStepFailure(result, Translate(CleanStepName(kTraceComputerHistory, 0)));
    // The record is added before the message and the stop test, so an exception from either leaves
    // it in the list for a pass that ended early.
    results.push_back(StepResult(kTraceComputerHistory, 0, before, after, result, user.key));
    BroadcastCleanStep(Progress(), results.back());
  }
  StopTest();
  if (kinds & kTraceRunHistory) {
    int before = 0, after = 0;
    CountRunHistory(user.key, before);
    const HRESULT result = ClearRunHistory(user.key);
    CountRunHistory(user.key, after);
    LogStepFailure(result, Translate(CleanStepName(kTraceRunHistory, 0)));
    results.push_back(StepResult(kTraceRunHistory, 0, before, after, result, user.key));
    BroadcastCleanStep(Progress(), results.back());
  }
  StopTest();
  // Returns before the four cleaners are built when no cache or history step is selected, which is
  // the case for each computer kind that FixPass replays.
  if (!(kinds & (kTraceCache | kTraceHistory)) || !(browsers & 0xF)) return;
  // One set of cleaners serves both loops below. The caches of the selected browsers are cleaned
  // before the first history.
  UserCleaners cleaners(user, purge);
  if (kinds & kTraceCache)
    for (int32_t browser : kBrowserOrder)
      if (browsers & browser)
        results.push_back(
            CleanCacheStep(cleaners.Of(browser), browser, user, Translate(CleanStepName(kTraceCache, browser))));
  if (kinds & kTraceHistory)
    for (int32_t browser : kBrowserOrder)
      if (browsers & browser)
        results.push_back(
            CleanHistoryStep(cleaners.Of(browser), browser, user, Translate(CleanStepName(kTraceHistory, browser))));
}

// A null `selection` deletes every cookie that the white list does not keep; otherwise only the
// selected ones are offered for deletion, again subject to the white list.
TraceResult CNq2WebBrowserCleaner::CookieStep(CBrowserCommonInterfaceV2& cleaner, int32_t browser,
                                              const std::u16string& key, const std::u16string& step_name,
                                              const CookieList* selection, const CookieWhitelist& whitelist) {
  CookieList before, after;
  cleaner.AnalyzeCookies(before);
  const HRESULT result = selection ? cleaner.DeleteCookies(*selection, whitelist) : cleaner.DeleteAllCookies(whitelist);
  cleaner.AnalyzeCookies(after);
  LogStepFailure(result, step_name);
  // White-listed cookies are left out of both counts. With 10 cookies of which 3 are listed, a
  // full clean records 7 before and 0 after, so kept cookies do not look like failures.
  TraceResult record = StepResult(kTraceCookies, browser, CountCookiesNotWhitelisted(whitelist, before, browser),
                                  CountCookiesNotWhitelisted(whitelist, after, browser), result, key);
  FinishCleanStep(record);
  return record;
}

TraceResult CNq2WebBrowserCleaner::OperaCookieStep(const ProfileFolders& user) {
  COperaBrowserClean opera(user);
  const HRESULT result = opera.DeleteCookieFile();
  LogStepFailure(result, Translate(CleanStepName(kTraceCookies, kBrowserOpera)));
  // Opera's cookies go as one file, not cookie by cookie, so the counts stand for that file and
  // are fixed; whether it was deleted is told by the result alone.
  TraceResult record{kTraceCookies, kBrowserOpera, 1, 0, result, user.key};
  FinishCleanStep(record);
  return record;
}

// ---- storing ----------------------------------------------------------

void CNq2WebBrowserCleaner::StoreAnalysis(const CAllUsersBrowserAdvice& plan, unsigned owner) {
  CookieWhitelist whitelist;
  // An unreadable white list counts as empty. Here that affects only the sums of the statistics
  // row: the stored advice itself is written from the plan unfiltered.
  if (FAILED(ReadCookieWhitelist(&whitelist))) whitelist.clear();
  const TraceSums sums = AnalysisSums(plan, whitelist);
  // The bytes, the identity and the time are prepared up front, leaving only the exchange of the
  // stored data and the building of the statement to the callback.
  std::vector<BYTE> advice = WriteBrowserAdvice(plan);
  const std::u16string identity = kvdb::CreateNewIdentity();
  const double now = NowUtc();
  WriteStatisticsRow([&] {
    // Advice and results exclude each other: storing one drops the other, and the owners follow
    // suit, so at most one of the two owners is set after this.
    ReplaceAdviceDroppingResults(std::move(advice));
    m_adviceOwner = owner;
    m_resultsOwner.reset();
    return AnalyzeStatsStatement(identity, now, sums);
  });
}

void CNq2WebBrowserCleaner::StoreResults(const std::list<TraceResult>& results, unsigned owner) {
  TraceSums before, after;
  // Splits the records into two sums, so that one statistics row can show what was there before
  // the pass and what remained.
  CleanSums(results, &before, &after);
  std::vector<BYTE> bytes = WriteTraceResults(results);
  const std::u16string identity = kvdb::CreateNewIdentity();
  const double now = NowUtc();
  WriteStatisticsRow([&] {
    // The mirror of StoreAnalysis: once a clean pass has run, the advice it may have been based on
    // is out of date and goes together with its owner.
    ReplaceResultsDroppingAdvice(std::move(bytes));
    m_resultsOwner = owner;
    m_adviceOwner.reset();
    return CleanStatsStatement(identity, now, before, after);
  });
}

// ---- the end of a pass ------------------------------------------------

// How a pass's steps ended.
struct CNq2WebBrowserCleaner::PassEnd {
  // When this is false and `error` is empty, the stop ended the steps.
  bool all_users = false;        // no error was raised
  std::optional<HRESULT> error;  // an error other than the stop ended the steps
};

void CNq2WebBrowserCleaner::EndPass(const PassEnd& end, bool analysis, const std::function<void()>& store) {
  // Depends on the steps having run to their end, not on their success: a step that failed has its
  // code in its record and raises nothing.
  if (end.all_users) WriteBrowserCleanLastRun();
  bool stopped = false;
  {
    // The flag is read anew instead of being taken from `end`, so a stop that arrives after the
    // last step still counts, and a stop takes precedence over an error.
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    stopped = m_worker.StopRequested();
  }
  if (stopped) {
    LogCleanerEvent(kLogSuccess, kIdPassStopped,
                    Translate(analysis ? "Erase traces Analyze pass stopped by user request."
                                       : "Erase traces pass stopped by user request."));
    // A stopped pass returns without calling `store`, so the advice or results of an earlier pass
    // stay in place.
    BroadcastPhase(kStatePhase, analysis ? kTraceAnalysisStopped : kTraceCleanStopped);
    return;
  }
  Sleep(kSettleMs);
  if (end.error) {
    // The steps done are kept, but the pass did not complete: the
    // subscribers learn it ended early and the log says why.
    LogCleanerEvent(kLogError, kIdStepFailed,
                    FormatMessageArgs(Translate("Erase traces pass ended by error %1"),
                                      win::FromUtf8(std::to_string(static_cast<int32_t>(*end.error)))));
    // Stored before the phase is announced, so a subscriber that asks for the data on hearing of
    // it finds this pass's.
    store();
    BroadcastPhase(kStatePhase, analysis ? kTraceAnalysisStopped : kTraceCleanStopped);
    return;
  }
  LogCleanerEvent(kLogSuccess, kIdPassCompleted,
                  Translate(analysis ? "Erase traces Analyze pass completed." : "Erase traces pass completed."));
  // The same order as above: the data must be in place before the finished phase goes out.
  store();
  BroadcastPhase(kStatePhase, analysis ? kTraceAnalysisFinished : kTraceCleanFinished);
}

// Runs `steps`, turning what they raise into how the pass ended.
CNq2WebBrowserCleaner::PassEnd CNq2WebBrowserCleaner::RunSteps(const TraceCaller& caller,
                                                               const std::function<void()>& steps) {
  PassEnd end;
  // The steps reach the users' files with the caller's rights; the stored
  // results and statistics are the tool's own.
  PassIdentity identity(caller);
  try {
    steps();
    // Reached only when no step threw.
    end.all_users = true;
  } catch (const TracePassError& error) {
    bool stopped = false;
    {
      std::lock_guard<std::mutex> guard(m_worker.Lock());
      stopped = m_worker.StopRequested();
    }
    // The exception looks the same for a stop as for another failure, so the worker's flag
    // decides; for a stop the error stays empty.
    if (!stopped) end.error = error.hr;
  } catch (const kvdb::CDbError& error) {
    end.error = kvdb::HResultOfDbError(error);
  } catch (const std::bad_alloc&) {
    // std::bad_alloc derives from std::exception, so its handler has to come before the general
    // one or it would be reported as E_FAIL.
    end.error = E_OUTOFMEMORY;
  } catch (const std::exception&) {
    end.error = E_FAIL;
  }
  return end;
}

// ---- the analysis -----------------------------------------------------

HRESULT CNq2WebBrowserCleaner::Analyze(LONG op_priority) {
  // Asked on the thread of the client's call. The pass runs on the worker, where the current
  // caller would be a different one, and so it gets this copy.
  const TraceCaller caller = TraceCaller::Current();
  ULONG kinds = 0, browsers = 0;
  {
    // Both masks are copied under one lock, so they belong together, and a later change of the
    // settings does not affect a pass already started.
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    kinds = m_cleaningMethods;
    browsers = m_selectedBrowsers;
  }
  // The record is captured by value and lives inside the function object, so the pointer given to
  // AnalyzePassThread stays valid for the whole pass.
  return StartPass(op_priority, kBusyAnalyzing, caller,
                   [this, record = AnalyzeStartRecord{kinds, browsers, caller}] { AnalyzePassThread(&record); });
}

HRESULT CNq2WebBrowserCleaner::AnalyzePassThread(const AnalyzeStartRecord* record) {
  if (!record) return E_POINTER;
  AnalyzePass(record->kinds, record->browsers, record->caller);
  return S_OK;
}

HRESULT CNq2WebBrowserCleaner::WriteBrowserCleanLastRun() {
  const LSTATUS status = WriteLastRun(kLastRunRoot, kLastRunValue);
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT CNq2WebBrowserCleaner::StartPass(LONG op_priority, LONG busy, const TraceCaller& caller,
                                         std::function<void()> pass) {
  // The worker may begin the pass before m_runCaller is set below, so a pass must use the caller
  // it captured and not that member.
  const HRESULT hr = m_worker.Start(op_priority, busy, std::move(pass));
  if (SUCCEEDED(hr)) {
    // Set only after a successful start: a refused one must leave the caller of the pass already
    // running untouched.
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    m_runCaller = caller;
  }
  return hr;
}

void CNq2WebBrowserCleaner::AnalyzePass(ULONG kinds, ULONG browsers, const TraceCaller& caller) {
  m_stepsDone = 0;
  // This is the figure for one user; it is multiplied once the users are known. 8 steps and 3
  // users make 24.
  m_stepTotal = StepsPerUser(kinds, browsers);
  CAllUsersBrowserAdvice plan;
  plan.cleaningMethod = static_cast<int32_t>(kinds);
  plan.browsers = static_cast<int32_t>(browsers);
  LogCleanerEvent(kLogInformation, kIdPassStarted, Translate("Erase traces Analyze pass started."));
  BroadcastPhase(kStatePhase, kTraceAnalysisStarted);
  // The users are listed before RunSteps takes on the caller's identity; the caller's limits are
  // applied here by the filter in UsersFor.
  const std::vector<ProfileFolders> users = UsersFor(caller);
  m_stepTotal *= static_cast<uint32_t>(users.size());

  const PassEnd end = RunSteps(caller, [&] {
    // A user is added only when AnalyzeUser returns. An error halfway through the second of three
    // users leaves the first alone in the plan that is stored.
    for (const ProfileFolders& user : users) plan.users.push_back(AnalyzeUser(kinds, browsers, user, plan));
  });
  EndPass(end, true, [&] { StoreAnalysis(plan, caller.uid); });
}

UserBrowserAdvice CNq2WebBrowserCleaner::AnalyzeUser(ULONG kinds, ULONG browsers, const ProfileFolders& user,
                                                     CAllUsersBrowserAdvice& plan) {
  // Purge is 0 here, as the analysis only counts.
  UserCleaners cleaners(user, 0);
  UserBrowserAdvice profile;
  profile.user = user.key;
  // A counted step: its record, its failure log and its report.
  auto count_step = [&](int32_t kind, int32_t browser, const std::function<HRESULT(int&)>& count) {
    int found = 0;
    const HRESULT result = count(found);
    // A failed count is kept with its code, so the advice shows the step and FixPass will still
    // attempt it.
    profile.itemCounts.push_back({kind, browser, found, result});
    LogStepFailure(result, Translate(AnalyzeStepName(kind, browser)));
    ReportAnalyzeStep(result, user.key);
  };
  if (kinds & kTraceComputerHistory)
    count_step(kTraceComputerHistory, 0, [&](int& n) { return CountRecentShortcuts(user.recent, n); });
  if (kinds & kTraceRunHistory)
    count_step(kTraceRunHistory, 0, [&](int& n) { return static_cast<HRESULT>(CountRunHistory(user.key, n)); });
  for (int32_t kind : {kTraceCache, kTraceHistory}) {
    if (!(kinds & kind)) continue;
    for (int32_t browser : kBrowserOrder) {
      if (!(browsers & browser)) continue;
      // Travels with the advice: FixPass hands it to the Internet Explorer cleaner as its purge
      // argument.
      if (browser == kBrowserInternetExplorer) plan.internetExplorerItems = 1;
      CBrowserCommonInterface& cleaner = cleaners.Of(browser);
      count_step(kind, cleaners.Of(browser).GetBrowserType(),
                 [&](int& n) { return kind == kTraceCache ? cleaner.AnalyzeCache(n) : cleaner.AnalyzeHistory(n); });
    }
  }
  if (kinds & kTraceCookies) {
    for (int32_t browser : {kBrowserInternetExplorer, kBrowserNetscape, kBrowserFirefox}) {
      if (!(browsers & browser)) continue;
      if (browser == kBrowserInternetExplorer) plan.internetExplorerItems = 1;
      BrowserCookieList list{browser, S_OK, {}};
      list.result = cleaners.CookiesOf(browser).AnalyzeCookies(list.cookies);
      // Copied out first because the list is moved into the profile on the next line.
      const HRESULT result = list.result;
      profile.cookieLists.push_back(std::move(list));
      LogStepFailure(result, Translate(AnalyzeStepName(kTraceCookies, browser)));
      ReportAnalyzeStep(result, user.key);
    }
    if (browsers & kBrowserOpera) {
      bool present = false;
      const HRESULT result = cleaners.opera.HasCookieFile(present);
      // Opera gets an entry without cookies when its file exists or the check did not return S_OK.
      // FixPass goes by the browser bit alone and deletes the file as a whole.
      if (present || result != S_OK) profile.cookieLists.push_back({kBrowserOpera, result, {}});
      // Reported with or without a cookie file, because StepsPerUser has counted this step.
      ReportAnalyzeStep(S_OK, user.key);
    }
  }
  return profile;
}

// ---- the clean passes -------------------------------------------------

HRESULT CNq2WebBrowserCleaner::Fix(BSTR serialized_advice, LONG op_priority) {
  const TraceCaller caller = TraceCaller::Current();
  CAllUsersBrowserAdvice plan;
  // Bytes behind the advice's last field were never read by anyone: a
  // client's padding is no reason to refuse its advice.
  if (FAILED(ReadBrowserAdvice(reinterpret_cast<const BYTE*>(serialized_advice), SysStringByteLen(serialized_advice),
                               plan, kAnyTrailingBytes)))
    return E_INVALIDARG;
  // Every user in the advice is checked before the pass starts, so a single forbidden one refuses
  // the whole request and nothing is cleaned for the others.
  for (const UserBrowserAdvice& profile : plan.users)
    if (!caller.MayWorkOn(profile.user)) return E_ACCESSDENIED;
  return StartPass(op_priority, kBusyCleaning, caller,
                   [this, plan = std::move(plan), caller] { FixPass(plan, caller); });
}

HRESULT CNq2WebBrowserCleaner::AnalyzeAndFix(LONG op_priority) {
  const TraceCaller caller = TraceCaller::Current();
  CookieWhitelist whitelist;
  // A damaged white list would let every cookie the user keeps go.
  if (HRESULT hr = ReadCookieWhitelist(&whitelist); hr == HRESULT_FROM_WIN32(ERROR_INVALID_DATA))
    return hr;
  else if (FAILED(hr))
    whitelist.clear();
  ULONG kinds = 0, browsers = 0;
  {
    // Copied as a pair under the lock, as in Analyze.
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    kinds = m_cleaningMethods;
    browsers = m_selectedBrowsers;
  }
  return StartPass(op_priority, kBusyCleaning, caller,
                   [this, kinds, browsers, whitelist = std::move(whitelist), caller] {
                     CleanAllPass(kinds, browsers, whitelist, caller);
                   });
}

// Called after the step total is set, so the first progress message after the started phase
// already has a valid divisor.
void CNq2WebBrowserCleaner::BeginCleanPass() {
  LogCleanerEvent(kLogInformation, kIdPassStarted, Translate("Erase traces pass started."));
  BroadcastPhase(kStatePhase, kTraceCleanStarted);
}

void CNq2WebBrowserCleaner::FixPass(const CAllUsersBrowserAdvice& plan, const TraceCaller& caller) {
  CookieWhitelist whitelist;
  if (FAILED(ReadCookieWhitelist(&whitelist))) whitelist.clear();
  std::list<TraceResult> results;
  m_stepsDone = 0;
  m_stepTotal = 0;
  // Each entry of the advice is one step, since AnalyzeUser writes one kind and one browser per
  // entry. Two users with five counts and three cookie lists each make 16.
  for (const UserBrowserAdvice& profile : plan.users)
    m_stepTotal += static_cast<uint32_t>(profile.itemCounts.size() + profile.cookieLists.size());
  BeginCleanPass();
  const std::vector<ProfileFolders> users = UsersFor(caller);

  const PassEnd end = RunSteps(caller, [&] {
    for (const UserBrowserAdvice& profile : plan.users) {
      // The advice names a user only by key; the folders come from the present enumeration and
      // never from the client's bytes.
      const auto current = std::find_if(users.begin(), users.end(),
                                        [&](const ProfileFolders& user) { return user.key == profile.user; });
      if (current == users.end()) continue;  // the user is gone since the analysis
      // The number found by the analysis is not used: the step counts again and cleans what is
      // there now.
      for (const TraceCount& count : profile.itemCounts)
        CleanProfileItems(static_cast<ULONG>(count.kind), static_cast<ULONG>(count.browser), results, *current,
                          plan.internetExplorerItems);
      for (const BrowserCookieList& list : profile.cookieLists) {
        for (int32_t browser : {kBrowserInternetExplorer, kBrowserNetscape, kBrowserFirefox}) {
          // An empty list means there was nothing to select for this browser, so no cookie step is
          // run for it.
          if (!(list.browser & browser) || list.cookies.empty()) continue;
          UserCleaners cleaners(*current, plan.internetExplorerItems);
          results.push_back(CookieStep(cleaners.CookiesOf(browser), browser, current->key,
                                       Translate(CleanStepName(kTraceCookies, browser)), &list.cookies, whitelist));
        }
        // Stands outside the loop because Opera's entries carry no cookies and the test for an
        // empty list would skip them.
        if (list.browser & kBrowserOpera) results.push_back(OperaCookieStep(*current));
      }
    }
  });
  EndPass(end, false, [&] { StoreResults(results, caller.uid); });
}

void CNq2WebBrowserCleaner::CleanAllPass(ULONG kinds, ULONG browsers, const CookieWhitelist& whitelist,
                                         const TraceCaller& caller) {
  std::list<TraceResult> results;
  m_stepsDone = 0;
  const std::vector<ProfileFolders> users = UsersFor(caller);
  m_stepTotal = StepsPerUser(kinds, browsers) * static_cast<uint32_t>(users.size());
  BeginCleanPass();
  // Opera's cookie file can only be deleted whole, so one white-list entry for Opera is enough to
  // keep the file for every user.
  const bool opera_whitelisted = std::any_of(whitelist.begin(), whitelist.end(),
                                             [](const cookie_whitelist& e) { return e.browser == kBrowserOpera; });

  const PassEnd end = RunSteps(caller, [&] {
    for (const ProfileFolders& user : users) {
      CleanProfileItems(kinds, browsers, results, user, 1);
      if (!(kinds & kTraceCookies)) continue;
      for (int32_t browser : {kBrowserInternetExplorer, kBrowserNetscape, kBrowserFirefox}) {
        if (!(browsers & browser)) continue;
        UserCleaners cleaners(user, 1);
        // The null selection makes CookieStep delete all cookies but the white-listed ones, as
        // this pass has no advice to choose from.
        results.push_back(CookieStep(cleaners.CookiesOf(browser), browser, user.key,
                                     Translate(CleanStepName(kTraceCookies, browser)), nullptr, whitelist));
      }
      if ((browsers & kBrowserOpera) && !opera_whitelisted) results.push_back(OperaCookieStep(user));
    }
  });
  EndPass(end, false, [&] { StoreResults(results, caller.uid); });
}

// ---- browsers present -------------------------------------------------

HRESULT CNq2WebBrowserCleaner::GetAvailableBrowsers(ULONG* browser_available) {
  if (!browser_available) return E_POINTER;
  const TraceCaller caller = TraceCaller::Current();
  ULONG found = 0;
  // The mask is the union over the users the caller may work on: one user with a browser's folders
  // is enough to set its bit.
  for (const ProfileFolders& user : UsersFor(caller)) {
    COperaBrowserClean opera(user);
    std::u16string folder;
    // Opera counts as present when its cache folder can be determined; the two Mozilla browsers
    // need at least one profile folder.
    if (SUCCEEDED(opera.GetCacheFolder(folder))) found |= kBrowserOpera;
    std::vector<std::u16string> profiles;
    CNetscapeBrowserClean netscape(user);
    if (netscape.GetProfileFolders(profiles) == S_OK && !profiles.empty()) found |= kBrowserNetscape;
    // Emptied so that Netscape's folders cannot be taken for Firefox profiles below.
    profiles.clear();
    CFireFoxBrowserClean firefox(user);
    if (firefox.GetProfileFolders(profiles) == S_OK && !profiles.empty()) found |= kBrowserFirefox;
  }
  *browser_available = found | kBrowserInternetExplorer;
  return S_OK;
}
