// Duplicate files: the controller's operations, the finder client's
// progress and completion, the duplicates drive map, and the shredder
// page's refresh.
#include "AppShared.h"
#include "App.h"
#include "ExtensionLists.h"
#include "SearchFolders.h"
#include "SpaceDriveMap.h"

namespace {

using app_shared::kManualPriority;

}  // namespace

void CApp::BroadcastDuplicatesChanged(unsigned flags) { Broadcast(&IView::UpdateSpace, int(SectionDuplicates), flags); }

// The leading :: is needed: inside the class the bare name finds this one-argument member and
// hides the free function that takes the model.
bool CApp::IsOptimizerDrive(const std::u16string& root) const {
  return ::IsOptimizerDrive(*m_modelSet.Defrager(), root);
}

void CApp::SetSearchDrivesStatus(uint32_t status) {
  CModelDuplicatesFreeSpace& model = *m_modelSet.DuplicatesFreeSpace();
  SetSelectedDrivesStatus(model.drives, model.selectedDrives, status);
}

// Called before the client is asked to start, so that even an immediate Progress or Finished is
// heard. Each start must later reach EndDuplicatesRun, through completion, a stop or
// AbandonDuplicatesRun.
void CApp::BeginDuplicatesRun() {
  m_modelSet.DuplicatesFreeSpace()->progress.Set(QString(), 0);
  // Unique: a run begun while another is followed is not heard twice.
  connect(&m_duplicateScanner, &CNqStateBaseInterface::Progress, this, &CApp::OnUpdateDuplicatesFreeSpaceProgress,
          Qt::UniqueConnection);
  connect(&m_duplicateScanner, &CNqStateBaseInterface::Finished, this, &CApp::OnDuplicatesFreeSpaceCompleted,
          Qt::UniqueConnection);
}

// Also fine when no run is followed: disconnecting a connection that doesn't exist does nothing,
// so StopDuplicates needn't check first.
void CApp::EndDuplicatesRun() {
  m_modelSet.DuplicatesFreeSpace()->progress.Clear();
  disconnect(&m_duplicateScanner, &CNqStateBaseInterface::Progress, this, &CApp::OnUpdateDuplicatesFreeSpaceProgress);
  disconnect(&m_duplicateScanner, &CNqStateBaseInterface::Finished, this, &CApp::OnDuplicatesFreeSpaceCompleted);
}

// For a start the client refused. No view has heard SpaceStarted by then, so no SpaceStopped is
// sent.
void CApp::AbandonDuplicatesRun() {
  EndDuplicatesRun();
  SetSearchDrivesStatus(SpaceDriveIdle);
}

// True means that the client accepted the run, not that it has finished; the outcome arrives in
// OnDuplicatesFreeSpaceCompleted. The setup calls stop at the first failure: if
// SetAvoidDirectories fails, Analyze is never called, the selected drives go from analyzing back
// to idle, and false is returned.
bool CApp::ScanDuplicates(const std::list<std::u16string>& search, const std::list<std::u16string>& avoid,
                          const std::list<std::u16string>& avoid_with_subfolders) {
  if (!m_duplicateScanner.IsConnected()) {
    ShowSupportDialog();
    return false;
  }
  SetSearchDrivesStatus(SpaceDriveAnalyzing);
  BeginDuplicatesRun();
  // Overlapping folders would let a file be found as its own copy.
  if (FAILED(m_duplicateScanner.SetSearchDirectories(NormalizeSearchFolders(search))) ||
      FAILED(m_duplicateScanner.SetAvoidDirectories(avoid)) ||
      FAILED(m_duplicateScanner.SetAvoidDirectoriesRecursive(avoid_with_subfolders)) ||
      FAILED(m_duplicateScanner.Analyze(kManualPriority))) {
    // Nothing runs: the drives and the start buttons are free again.
    AbandonDuplicatesRun();
    return false;
  }
  Broadcast(&IView::SpaceStarted, int(SectionDuplicates));
  return true;
}

// The selected drives' roots serve as the search folders. The avoid lists are read from the client
// and handed back to it unchanged by ScanDuplicates.
bool CApp::StartDuplicatesScan() {
  SetSearchDrivesStatus(SpaceDriveAnalyzing);
  const std::list<std::u16string> search = m_modelSet.DuplicatesFreeSpace()->selectedDrives;
  std::list<std::u16string> avoid;
  std::list<std::u16string> avoid_with_subfolders;
  if (FAILED(m_duplicateScanner.GetAvoidDirectories(&avoid)) ||
      FAILED(m_duplicateScanner.GetAvoidDirectoriesRecursive(&avoid_with_subfolders))) {
    SetSearchDrivesStatus(SpaceDriveIdle);
    return false;
  }
  IController* controller = this;
  return controller->ScanDuplicates(search, avoid, avoid_with_subfolders);
}

// Puts all marked files into one entry of one group, whichever duplicate sets they came from:
// three files marked in one set and two in another go out as a single entry of five. Completion
// comes through the same slot as a scan's.
bool CApp::DeleteDuplicates() {
  BeginDuplicatesRun();
  Md5FileDuplicateEntry marked;
  marked.duplicates = m_modelSet.DuplicatesFreeSpace()->markedFiles;
  DuplicateGroupList list;
  list.groups.push_back(marked);
  if (FAILED(m_duplicateScanner.DeleteDuplicates(list))) {
    AbandonDuplicatesRun();
    return false;
  }
  Broadcast(&IView::SpaceStarted, int(SectionDuplicates));
  return true;
}

void CApp::StopDuplicates() {
  if (!m_duplicateScanner.IsConnected()) {
    ShowSupportDialog();
    return;
  }
  // Disconnected before Stop, so that a Finished emitted by the stop itself doesn't run the
  // completion slot and announce a second ending.
  EndDuplicatesRun();
  m_duplicateScanner.Stop(kManualPriority);
  // Sent after the progress was cleared, because the broadcast carries only a flag and no text or
  // percentage.
  BroadcastDuplicatesChanged(SpaceProgressChanged);
  SetSearchDrivesStatus(SpaceDriveIdle);
  Broadcast(&IView::SpaceStopped, int(SectionDuplicates));
}

void CApp::SetDuplicatesSection(uint32_t section) {
  // The free-space model keeps the section for the pages.
  (void)section;
}

void CApp::EnableDuplicatesFix() { Broadcast(&IView::EnableSpaceFix, int(SectionDuplicates)); }

void CApp::DisableDuplicatesFix() { Broadcast(&IView::DisableSpaceFix, int(SectionDuplicates)); }

void CApp::SelectDuplicatesDrive(const std::u16string& root) {
  SelectSpaceDrive(m_modelSet.DuplicatesFreeSpace()->selectedDrives, root);
  BroadcastDuplicatesChanged(SpaceSelectionChanged);
}

// Removes every entry equal to the root; a root that isn't selected changes nothing, yet the views
// are still told.
void CApp::DeselectDuplicatesDrive(const std::u16string& root) {
  m_modelSet.DuplicatesFreeSpace()->selectedDrives.remove(root);
  BroadcastDuplicatesChanged(SpaceSelectionChanged);
}

// The filter reads the defragger model, so that model has to be refreshed first when drives come
// or go. Views hear of it only when RefreshSpaceDrives returns true.
void CApp::RefreshDuplicatesDrives() {
  CModelDuplicatesFreeSpace& model = *m_modelSet.DuplicatesFreeSpace();
  if (RefreshSpaceDrives(model.drives, model.selectedDrives,
                         [this](const std::u16string& root) { return IsOptimizerDrive(root); }))
    BroadcastDuplicatesChanged(SpaceDrivesChanged);
}

void CApp::SetDuplicatesCategoryValue(uint32_t value, uint32_t category) {
  // Any nonzero value switches the category on, so 1 and 2 act alike.
  m_duplicateScanner.SetCategoryValue(value != 0, static_cast<int>(category));
  BroadcastDuplicatesChanged(SpaceCategoriesChanged);
}

void CApp::SetDuplicatesCategoryExtensions(const std::list<std::u16string>& extensions, int file_group) {
  // Takes a file group and converts it, whereas SetDuplicatesCategoryValue passes its category
  // number on as it is.
  m_duplicateScanner.SetCategoryExtensions(extensions, FileGroupToDuplicateCategory(file_group));
  BroadcastDuplicatesChanged(SpaceCategoriesChanged);
}

void CApp::OnUpdateDuplicatesFreeSpaceProgress(QString text, int percent) {
  // Stored before the broadcast, so that a view reading the model in response finds the new
  // figures.
  m_modelSet.DuplicatesFreeSpace()->progress.Set(text, percent);
  emit SystemTrayProgressTooltip(CModelCommon::PaneFreeSpace, text);
  BroadcastDuplicatesChanged(SpaceProgressChanged);
}

// Ends scans and deletions alike, and tells them apart only by what the client can deliver: advice
// first, then results. Just one of the three closing broadcasts goes out.
void CApp::OnDuplicatesFreeSpaceCompleted() {
  IController* controller = this;
  controller->DisableDuplicatesFix();
  SetSearchDrivesStatus(SpaceDriveIdle);
  EndDuplicatesRun();
  // Deleted duplicates free space: the drives' figures as the run left them.
  RefreshDuplicatesDrives();
  DuplicateGroupList advice;
  // Only S_OK counts: another success code such as S_FALSE falls through to the results. The list
  // is fetched just for this answer and isn't passed to the views.
  if (m_duplicateScanner.GetAdvice(&advice) == S_OK) {
    Broadcast(&IView::SpaceAdviceReady, int(SectionDuplicates));
    return;
  }
  DuplicateGroupList results;
  if (m_duplicateScanner.GetResults(&results) == S_OK) {
    Broadcast(&IView::SpaceResultsReady, int(SectionDuplicates));
    return;
  }
  // Neither can be read: the run still ends for the views.
  Broadcast(&IView::SpaceStopped, int(SectionDuplicates));
}
