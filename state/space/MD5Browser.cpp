// The duplicate finder object and its two passes (see MD5Browser.h).
#include "state/space/MD5Browser.h"

#include <set>

#include "common/toolframe/LastRun.h"
#include "common/toolframe/StateToolNotifications.h"
#include "common/toolframe/ToolServices.h"
#include "state/base/PathUtilities.h"
#include "state/base/SkippedFiles.h"
#include "state/base/SpaceRegistry.h"
#include "state/base/TextValueNotification.h"
#include "win/errors.h"
#include "win/oleauto.h"
#include "win/strings.h"
#include "win/sync.h"

namespace {

// Runs the duplicate scan and the deletion of picked copies as passes on the tool's worker.
// Analyze and Fix copy what their pass needs under the worker's lock, then hand Start a closure
// that works on those copies alone. A successful scan stores its groups as advice and fills
// m_offered, which decides what a later deletion pass may touch and is emptied by that pass. The
// property accessors share the lists and options with both entry points under the same lock.
constexpr LONG kScanStarted = 0x400000C0;
constexpr LONG kScanStopped = 0x400000C1;
constexpr LONG kScanFinished = 0x400000C2;
constexpr LONG kDeletionStarted = 0x400000C3;
constexpr LONG kDeletionFinished = 0x400000C4;
constexpr LONG kDeletionRefused = 0x400000C9;

// The busy status of each pass.
constexpr LONG kBusyScanning = 1;
constexpr LONG kBusyDeleting = 2;

// Orders paths without regard to case, so a set built with it finds "C:\A.TXT" when it holds
// "c:\a.txt".
struct LessNoCase {
  bool operator()(const std::u16string& a, const std::u16string& b) const { return _wcsicmp(a.c_str(), b.c_str()) < 0; }
};

}  // namespace

CNq2MD5Browser::CNq2MD5Browser() { m_nothingStored = E_UNEXPECTED; }

HRESULT CNq2MD5Browser::FinalConstruct() {
  m_settings.Load();
  return S_OK;
}

// ---- Start rule and passes ---------------------------------------------------------------------

HRESULT CNq2MD5Browser::Analyze(LONG op_priority) {
  ScanPassInput input;
  {
    // The settings can be changed by the property setters while a scan runs, so the pass gets a
    // snapshot. The guard's scope closes before Start is called.
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    input.search_folders = m_searchDirectories;
    input.extensions = m_settings.SelectedExtensions();
    input.avoid_recursive = m_settings.avoid_recursive;
    input.avoid = m_settings.avoid;
    input.options = m_settings.options;
  }
  // The closure owns its copy of the input because this method may return before the pass has run;
  // the object itself is captured only by pointer and must outlive the pass.
  return m_worker.Start(op_priority, kBusyScanning, [this, input] { RunScanPass(input); });
}

HRESULT CNq2MD5Browser::Fix(BSTR serialized_advice, LONG op_priority) {
  std::vector<std::u16string> paths;
  SplitToList(win::TextOf(serialized_advice), u"|", paths);
  std::vector<std::u16string> offered;
  {
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    offered = m_offered;
  }
  const HRESULT hr =
      m_worker.Start(op_priority, kBusyDeleting, [this, paths, offered] { RunDeletionPass(paths, offered); });
  // Only the busy case is logged; the caller gets this and every other result as the return value.
  if (hr == HRESULT_FROM_WIN32(ERROR_BUSY))
    Log(kLogError, kDeletionRefused,
        "Could not start duplicates deletion thread since the thread is already in progress.");
  return hr;
}

void CNq2MD5Browser::RunScanPass(const ScanPassInput& input) {
  Log(kLogInformation, kScanStarted, "File duplicates scan pass started");
  BroadcastPhase(kDuplicatesStarted);

  std::vector<Md5FileDuplicateEntry> groups;
  CDuplicateScanEngine engine(this);
  engine.SetAvoidDirectoriesRecursive(input.avoid_recursive);
  engine.SetAvoidDirectories(input.avoid);
  const DWORD result = engine.Run(input.search_folders, groups, input.extensions, 0.0, 100.0);

  // The stop request is tested before the engine's result, so a stopped scan is reported as
  // stopped even if the engine also returned an error. Neither that branch nor the error branch
  // stores advice or changes m_offered.
  if (IsStopRequested()) {
    Log(kLogInformation, kScanStopped, "File duplicates scan stopped by user request.");
    OnStopped();
  } else if (result != 0) {
    Sleep(1000);
    const CFormatText text = FormatArgNumber(Translate("File duplicates scan finished but encountered an error %1."),
                                             static_cast<int>(result));
    LogCleanerEvent(kLogInformation, kScanFinished, text.Text());
    OnError(result);
  } else {
    // The advice is stored before the finished phase goes out, so a client that reacts to the
    // phase by fetching the advice gets this scan's groups.
    StoreScanAdvice(std::move(groups));
    OnFinished();
    WriteLastRun(kLastRunRoot, kLastRunValue);
    Sleep(1000);
    Log(kLogInformation, kScanFinished, "File duplicates scan completed successfully.");
  }
  EndPass();
}

// Flattens the copies of all groups into m_offered: groups with 2 and 1 duplicates offer 3 paths.
// Only the duplicates member is taken, which keeps each group's retained file out of reach of Fix.
void CNq2MD5Browser::StoreScanAdvice(std::vector<Md5FileDuplicateEntry> groups) {
  std::vector<std::u16string> offered;
  DuplicateGroupList advice;
  for (auto& group : groups) {
    // Must come before the move below, which leaves the group's vectors in an unspecified state.
    offered.insert(offered.end(), group.duplicates.begin(), group.duplicates.end());
    advice.groups.push_back(std::move(group));
  }
  StoreAdvice(WriteDuplicateGroupList(advice), true);
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  m_offered = std::move(offered);
}

// Handles the paths in the order given and adds one record for each, so a refused or failed file
// does not keep the later ones from being tried.
void CNq2MD5Browser::RunDeletionPass(const std::vector<std::u16string>& paths,
                                     const std::vector<std::u16string>& offered) {
  BroadcastPhase(kDuplicatesStarted);
  Log(kLogInformation, kDeletionStarted, "File duplicates deletion pass started.");

  // The copies offered, in the form the engine stored and in their long form.
  std::set<std::u16string, LessNoCase> deletable;
  for (const auto& path : offered) {
    deletable.insert(path);
    const std::u16string long_form = LongPathIfExists(path);
    if (!long_form.empty()) deletable.insert(long_form);
  }

  DuplicateGroupList results;
  ULONGLONG deleted = 0;
  // With 4 paths the step is 25, and deletions are announced at 0, 25, 50 and 75 percent; the 100
  // comes from OnFinished. An empty list would otherwise divide by zero.
  const double step = paths.empty() ? 0.0 : 100.0 / static_cast<double>(paths.size());
  double percent = 0.0;
  for (const auto& path : paths) {
    std::u16string form = LongPathIfExists(path);
    // Without a long form the path is used as given, so it still gets its record.
    if (form.empty()) form = path;
    DeletedFileRecord record;
    record.path = form;
    // Set beforehand so that a refused path, which never reaches DeleteFileTracked, reports an
    // unknown size.
    record.size = kUnknownFileSize;
    // Either spelling is enough, so a client may send back a short or a long form of an offered
    // path.
    if (deletable.count(path) || deletable.count(form)) {
      OnDeleting(form, percent);
      DeleteFileTracked(form, record, false);
    } else {
      record.error = ERROR_ACCESS_DENIED;  // not a copy the last advice offered
    }
    if (record.error == 0) ++deleted;
    results.deletions.push_back(std::move(record));
    percent += step;
  }
  StoreResults(WriteDuplicateGroupList(results), true);
  {
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    // The offer is good for one deletion pass. Until another scan succeeds, a new Fix finds
    // nothing deletable and answers each path with ERROR_ACCESS_DENIED, including those that
    // failed here.
    m_offered.clear();
  }
  Sleep(1000);
  const CFormatText text =
      FormatArg(Translate("File duplicates deletion pass finished. %1 files deleted"), FormatInteger(deleted));
  LogCleanerEvent(kLogSuccess, kDeletionFinished, text.Text());
  OnFinished();
  EndPass();
}

// Last step of both passes on every outcome; a new early return in a pass must still reach it, or
// the busy drives stay listed.
void CNq2MD5Browser::EndPass() {
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  m_busyDrives.clear();
}

void CNq2MD5Browser::Log(LONG type, LONG id, const char* text) { LogCleanerEvent(type, id, Translate(text)); }

// ---- Notifications -----------------------------------------------------------------------------

void CNq2MD5Browser::BroadcastText(const std::u16string& text, double percent) {
  m_subscribers.Broadcast(SerializeTextValueNotification({kDuplicateTextNumber, text, percent}));
}

void CNq2MD5Browser::OnScanProgress(const std::u16string& path, double percent) {
  BroadcastText(Translate("Scanning ") + LongPathIfExists(path), percent);
}

// Sends the 100 percent text ahead of the phase, so the phase is the last progress record of a
// completed pass.
void CNq2MD5Browser::OnFinished() {
  BroadcastText(Translate("Done "), 100.0);
  BroadcastPhase(kDuplicatesFinished);
}

void CNq2MD5Browser::OnStopped() { BroadcastPhase(kDuplicatesStopped); }

// A failed scan sends this code in place of a stopped or finished phase, so subscribers have to
// take it as the end of the pass.
void CNq2MD5Browser::OnError(DWORD code) { m_subscribers.BroadcastNotification(kStateValue, static_cast<LONG>(code)); }

void CNq2MD5Browser::OnDeleting(const std::u16string& path, double percent) {
  BroadcastText(Translate("Deleting ") + path, percent);
}

void CNq2MD5Browser::OnSkippedFile(const std::u16string& path) {
  LogCleanerEvent(kLogError, kSkippedFileEventId, FormatMessageArgs(Translate(kSkippedFileText), path).Text());
}

// ---- Settings ----------------------------------------------------------------------------------

HRESULT CNq2MD5Browser::get_RecyclerOptions(LONG* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  *value = m_settings.options;
  return S_OK;
}

HRESULT CNq2MD5Browser::put_RecyclerOptions(LONG value) {
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  // The new value takes effect in memory even if saving fails; the return value tells only how the
  // save went.
  m_settings.options = value;
  return m_settings.SaveOptions();
}

// Returns a reference into shared state, so the caller must hold the worker's lock for as long as
// it uses the list.
std::vector<std::u16string>& CNq2MD5Browser::ListOf(EListProperty property) {
  switch (property) {
    case kTextList:
    case kPicturesList:
    case kVideosList:
    case kOtherList:
    case kMusicList:
      // The first five enumerators, 0 to 4, serve directly as indexes here and are cast to
      // CFinderSettings::EList in PutList, so their order must match that enum.
      return m_settings.extensions[property];
    case kBusyDrivesList:
      return m_busyDrives;
    case kSearchList:
      return m_searchDirectories;
    case kAvoidList:
      return m_settings.avoid;
    case kAvoidRecursiveList:
      break;
  }
  return m_settings.avoid_recursive;
}

// Hands out the list as one string such as "C:\A|D:\B" in a BSTR the caller must free. An empty
// list yields an empty BSTR, not null, so null means that the allocation failed.
HRESULT CNq2MD5Browser::GetList(EListProperty property, BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  const std::u16string joined = JoinStringList(ListOf(property));
  *value = SysAllocStringLen(joined.data(), static_cast<UINT>(joined.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

// Changes the list in memory, then saves the one setting it belongs to. The lock is held through
// the save, so readers and a starting pass wait for it.
HRESULT CNq2MD5Browser::PutList(EListProperty property, BSTR value) {
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  SplitToList(win::TextOf(value), u"|", ListOf(property));
  switch (property) {
    case kTextList:
    case kPicturesList:
    case kVideosList:
    case kOtherList:
    case kMusicList:
      return m_settings.SaveExtensions(static_cast<CFinderSettings::EList>(property));
    case kAvoidList:
      return m_settings.SaveAvoidDirectories();
    case kAvoidRecursiveList:
      return m_settings.SaveAvoidDirectoriesRecursive();
    // Busy drives and search folders are kept in memory only, so there is nothing to save.
    default:
      return S_OK;
  }
}
