// Duplicate files: the area controller's operations, the finder client's
// progress and completion, and the duplicates drive map.
#include "gui/core/DuplicatesController.h"

#include <algorithm>

#include "gui/core/AppShared.h"
#include "gui/core/ModelSet.h"
#include "gui/core/SpaceDriveMap.h"
#include "gui/foundation/ExtensionLists.h"
#include "state/base/SearchFolders.h"

namespace {

using app_shared::kManualPriority;

}  // namespace

// The host is held by reference and must outlive the controller.
CDuplicatesController::CDuplicatesController(IDuplicatesHost& host) : m_host(host) {}

// Asked of the host afresh at each call and dereferenced untested, so the model set must have its
// duplicates model whenever an operation runs.
CModelDuplicatesFreeSpace& CDuplicatesController::Model() { return *m_host.ModelSet().DuplicatesFreeSpace(); }

void CDuplicatesController::BroadcastDuplicatesChanged(unsigned flags) {
  m_host.Broadcast(&IView::UpdateSpace, int(SectionDuplicates), flags);
}

void CDuplicatesController::SetSearchDrivesStatus(uint32_t status) {
  CModelDuplicatesFreeSpace& model = Model();
  SetSelectedDrivesStatus(model.drives, model.selectedDrives, status);
}

void CDuplicatesController::BeginDuplicatesRun() {
  // Starts from an empty text and 0 percent, so that the views do not show the end of the run
  // before.
  Model().progress.Set(QString(), 0);
  // Unique: a run begun while another is followed is not heard twice.
  connect(&m_scanner, &CNqStateBaseInterface::Progress, this,
          &CDuplicatesController::OnUpdateDuplicatesFreeSpaceProgress, Qt::UniqueConnection);
  connect(&m_scanner, &CNqStateBaseInterface::Finished, this, &CDuplicatesController::OnDuplicatesFreeSpaceCompleted,
          Qt::UniqueConnection);
}

void CDuplicatesController::EndDuplicatesRun() {
  // Undoes BeginDuplicatesRun: the progress is cleared and what the scanner emits from now on no
  // longer reaches this controller.
  Model().progress.Clear();
  disconnect(&m_scanner, &CNqStateBaseInterface::Progress, this,
             &CDuplicatesController::OnUpdateDuplicatesFreeSpaceProgress);
  disconnect(&m_scanner, &CNqStateBaseInterface::Finished, this,
             &CDuplicatesController::OnDuplicatesFreeSpaceCompleted);
}

void CDuplicatesController::AbandonDuplicatesRun() {
  // For a run that was prepared but not accepted by the finder. The views are not told of an end,
  // because SpaceStarted was not sent either.
  EndDuplicatesRun();
  SetSearchDrivesStatus(SpaceDriveIdle);
}

bool CDuplicatesController::ScanDuplicates(const std::list<std::u16string>& search,
                                           const std::list<std::u16string>& avoid,
                                           const std::list<std::u16string>& avoid_with_subfolders) {
  // Tested before any state changes, so a refusal here leaves the drives and the progress as they
  // were.
  if (!m_scanner.IsConnected()) {
    m_host.ShowSupportDialog();
    return false;
  }
  SetSearchDrivesStatus(SpaceDriveAnalyzing);
  // The signals are connected before Analyze is called, so that nothing the run reports early is
  // missed. In the chain below the folders must be set before the analysis starts, and the first
  // failure skips the remaining calls.
  BeginDuplicatesRun();
  // Overlapping folders would let a file be found as its own copy.
  if (FAILED(m_scanner.SetSearchDirectories(NormalizeSearchFolders(search))) ||
      FAILED(m_scanner.SetAvoidDirectories(avoid)) ||
      FAILED(m_scanner.SetAvoidDirectoriesRecursive(avoid_with_subfolders)) ||
      FAILED(m_scanner.Analyze(kManualPriority))) {
    // Nothing runs: the drives and the start buttons are free again.
    AbandonDuplicatesRun();
    return false;
  }
  // Sent only once the finder has accepted the run.
  m_host.Broadcast(&IView::SpaceStarted, int(SectionDuplicates));
  return true;
}

bool CDuplicatesController::StartDuplicatesScan() {
  SetSearchDrivesStatus(SpaceDriveAnalyzing);
  const std::list<std::u16string> search = Model().selectedDrives;
  std::list<std::u16string> avoid;
  std::list<std::u16string> avoid_with_subfolders;
  // The avoided folders are read back from the finder and handed to ScanDuplicates, which sets
  // them again with the search folders; a scan of the selected drives thus keeps the avoid lists
  // as stored. If either list cannot be read, no scan starts that would enter folders meant to be
  // left out.
  if (FAILED(m_scanner.GetAvoidDirectories(&avoid)) ||
      FAILED(m_scanner.GetAvoidDirectoriesRecursive(&avoid_with_subfolders))) {
    SetSearchDrivesStatus(SpaceDriveIdle);
    return false;
  }
  return ScanDuplicates(search, avoid, avoid_with_subfolders);
}

DuplicateMarks CDuplicatesController::MarkedDuplicates() {
  DuplicateMarks marks;
  DuplicateGroupList advice;
  // Unreadable advice gives zero marks, which DeleteDuplicates takes as nothing to delete.
  if (FAILED(m_scanner.GetAdvice(&advice))) return marks;
  const std::list<std::u16string>& marked = Model().markedFiles;
  const auto is_marked = [&marked](const std::u16string& path) {
    return std::find(marked.begin(), marked.end(), path) != marked.end();
  };
  for (const Md5FileDuplicateEntry& group : advice.groups) {
    // A group is its first file plus the copies, and the first counts like any other.
    size_t group_marked = is_marked(group.file) ? 1 : 0;
    for (const std::u16string& copy : group.duplicates) group_marked += is_marked(copy) ? 1 : 0;
    marks.count += group_marked;
    marks.size += group_marked * group.size;
    // The 1 is the group's first file. With two copies of 1,000 bytes each and all three files
    // marked, 3 equals 2 + 1: count 3, size 3,000 and wholeGroup set. With two of them marked it
    // is 2 and 2,000, and the flag stays as it was.
    if (group_marked != 0 && group_marked == group.duplicates.size() + 1) marks.wholeGroup = true;
  }
  return marks;
}

bool CDuplicatesController::DeleteDuplicates() {
  // Every way to a deletion passes here: a group always keeps one file, so
  // no content is lost altogether whatever a page let the user mark.
  const DuplicateMarks marks = MarkedDuplicates();
  // One group marked in full stops the whole deletion, not just that group's part.
  if (marks.count == 0 || marks.wholeGroup) return false;
  BeginDuplicatesRun();
  Md5FileDuplicateEntry marked;
  // The finder gets the marked paths as the copies of a single entry, whatever groups they came
  // from; the entry's other fields are left unset.
  marked.duplicates = Model().markedFiles;
  DuplicateGroupList list;
  list.groups.push_back(marked);
  if (FAILED(m_scanner.DeleteDuplicates(list))) {
    AbandonDuplicatesRun();
    return false;
  }
  m_host.Broadcast(&IView::SpaceStarted, int(SectionDuplicates));
  return true;
}

void CDuplicatesController::StopDuplicates() {
  if (!m_scanner.IsConnected()) {
    m_host.ShowSupportDialog();
    return;
  }
  // Disconnected before Stop, so that a Finished signal sent because of it does not run the
  // completion handler as well. This method then does the ending itself: progress, drive states
  // and SpaceStopped.
  EndDuplicatesRun();
  m_scanner.Stop(kManualPriority);
  BroadcastDuplicatesChanged(SpaceProgressChanged);
  SetSearchDrivesStatus(SpaceDriveIdle);
  m_host.Broadcast(&IView::SpaceStopped, int(SectionDuplicates));
}

void CDuplicatesController::SetDuplicatesSection(uint32_t section) {
  // The free-space model keeps the section for the pages.
  (void)section;
}

void CDuplicatesController::EnableDuplicatesFix() { m_host.Broadcast(&IView::EnableSpaceFix, int(SectionDuplicates)); }

void CDuplicatesController::DisableDuplicatesFix() {
  m_host.Broadcast(&IView::DisableSpaceFix, int(SectionDuplicates));
}

void CDuplicatesController::SelectDuplicatesDrive(const std::u16string& root) {
  SelectSpaceDrive(Model().selectedDrives, root);
  BroadcastDuplicatesChanged(SpaceSelectionChanged);
}

void CDuplicatesController::DeselectDuplicatesDrive(const std::u16string& root) {
  // Removes each entry equal to the root; one that is not selected changes nothing, though the
  // views are still told.
  Model().selectedDrives.remove(root);
  BroadcastDuplicatesChanged(SpaceSelectionChanged);
}

void CDuplicatesController::RefreshDuplicatesDrives() {
  CModelDuplicatesFreeSpace& model = Model();
  // The views are told only when the refresh reports a change. The predicate limits the drives to
  // those the optimizer's model accepts.
  if (RefreshSpaceDrives(model.drives, model.selectedDrives,
                         [&defrager = *m_host.ModelSet().Defrager()](const std::u16string& root) {
                           return IsOptimizerDrive(defrager, root);
                         }))
    BroadcastDuplicatesChanged(SpaceDrivesChanged);
}

void CDuplicatesController::SetDuplicatesCategoryValue(uint32_t value, uint32_t category) {
  // Any nonzero value turns the file type on.
  m_scanner.SetCategoryValue(value != 0, static_cast<int>(category));
  BroadcastDuplicatesChanged(SpaceCategoriesChanged);
}

void CDuplicatesController::SetDuplicatesCategoryExtensions(const std::list<std::u16string>& extensions,
                                                            int file_group) {
  // The pages and the finder number the types differently: pictures are file group 2 but category
  // 3, so the number must be converted before the call.
  m_scanner.SetCategoryExtensions(extensions, FileGroupToDuplicateCategory(file_group));
  BroadcastDuplicatesChanged(SpaceCategoriesChanged);
}

void CDuplicatesController::OnUpdateDuplicatesFreeSpaceProgress(QString text, int percent) {
  // Stored before the broadcast, so that a view reading the model in its update finds the new
  // values.
  Model().progress.Set(text, percent);
  m_host.TrayProgressTooltip(CModelCommon::PaneFreeSpace, text);
  BroadcastDuplicatesChanged(SpaceProgressChanged);
}

void CDuplicatesController::OnDuplicatesFreeSpaceCompleted() {
  // The fix is disabled, the drives are set idle and the run is closed before the results are
  // announced, so a view that starts another run from the announcement does not have it undone
  // here.
  DisableDuplicatesFix();
  SetSearchDrivesStatus(SpaceDriveIdle);
  EndDuplicatesRun();
  // Deleted duplicates free space: the drives' figures as the run left
  // them, in both space tables.
  RefreshDuplicatesDrives();
  m_host.RefreshFreeSpaceDrives();
  DuplicateGroupList advice;
  // Exactly one of three announcements ends the run: advice first, then results, then a plain
  // stop. The test is for S_OK itself, so another success code such as S_FALSE counts as having
  // nothing to show.
  if (m_scanner.GetAdvice(&advice) == S_OK) {
    m_host.Broadcast(&IView::SpaceAdviceReady, int(SectionDuplicates));
    return;
  }
  DuplicateGroupList results;
  if (m_scanner.GetResults(&results) == S_OK) {
    m_host.Broadcast(&IView::SpaceResultsReady, int(SectionDuplicates));
    return;
  }
  // Neither can be read: the run still ends for the views.
  m_host.Broadcast(&IView::SpaceStopped, int(SectionDuplicates));
}

HRESULT CDuplicatesController::GetAdvice(DuplicateGroupList* advice) { return m_scanner.GetAdvice(advice); }

HRESULT CDuplicatesController::GetResults(DuplicateGroupList* results) { return m_scanner.GetResults(results); }

HRESULT CDuplicatesController::GetCategoryValue(bool* on, int category) {
  return m_scanner.GetCategoryValue(on, category);
}

HRESULT CDuplicatesController::GetCategoryExtensions(std::list<std::u16string>* extensions, int category) {
  return m_scanner.GetCategoryExtensions(extensions, category);
}

HRESULT CDuplicatesController::GetAvoidDirectories(std::list<std::u16string>* folders) {
  return m_scanner.GetAvoidDirectories(folders);
}

HRESULT CDuplicatesController::SetAvoidDirectories(const std::list<std::u16string>& folders) {
  return m_scanner.SetAvoidDirectories(folders);
}

HRESULT CDuplicatesController::GetAvoidDirectoriesRecursive(std::list<std::u16string>* folders) {
  return m_scanner.GetAvoidDirectoriesRecursive(folders);
}

HRESULT CDuplicatesController::SetAvoidDirectoriesRecursive(const std::list<std::u16string>& folders) {
  return m_scanner.SetAvoidDirectoriesRecursive(folders);
}
