#include "RecordingController.h"

#include "AppAccess.h"

CRecordingController::CRecordingController(CCallRecorder* shared)
    : CCallRecorder(shared), m_previous(OverrideController(this)) {}

CRecordingController::~CRecordingController() { OverrideController(m_previous); }

void CRecordingController::SetPane(uint32_t area) {
  Record(QStringLiteral("SetPane"), QString::number(area));
  m_pane = area;
}

uint32_t CRecordingController::GetPane() {
  Record(QStringLiteral("GetPane"), QString());
  return m_pane;
}

void CRecordingController::SetSkin(uint32_t skin) {
  Record(QStringLiteral("SetSkin"), QString::number(skin));
}

void CRecordingController::ShowOptimizerWizard() {
  Record(QStringLiteral("ShowOptimizerWizard"), QString());
}

bool CRecordingController::ShowOptimizerWizardMode1() {
  Record(QStringLiteral("ShowOptimizerWizardMode1"), QString());
  return Result(QStringLiteral("ShowOptimizerWizardMode1"));
}

bool CRecordingController::AnalyzeAll(int ignored) {
  Record(QStringLiteral("AnalyzeAll"), QString::number(ignored));
  return Result(QStringLiteral("AnalyzeAll"));
}

bool CRecordingController::AnalyzeAllFreeSpace() {
  Record(QStringLiteral("AnalyzeAllFreeSpace"), QString());
  return Result(QStringLiteral("AnalyzeAllFreeSpace"));
}

bool CRecordingController::AnalyzeFreeSpace() {
  Record(QStringLiteral("AnalyzeFreeSpace"), QString());
  return Result(QStringLiteral("AnalyzeFreeSpace"));
}

bool CRecordingController::CleanFreeSpaceNow() {
  Record(QStringLiteral("CleanFreeSpaceNow"), QString());
  return Result(QStringLiteral("CleanFreeSpaceNow"));
}

bool CRecordingController::CleanFreeSpace() {
  Record(QStringLiteral("CleanFreeSpace"), QString());
  return Result(QStringLiteral("CleanFreeSpace"));
}

void CRecordingController::StopFreeSpace() {
  Record(QStringLiteral("StopFreeSpace"), QString());
}

void CRecordingController::SetFreeSpaceSection(int section) {
  Record(QStringLiteral("SetFreeSpaceSection"), QString::number(section));
}

bool CRecordingController::StartDuplicatesScan() {
  Record(QStringLiteral("StartDuplicatesScan"), QString());
  return Result(QStringLiteral("StartDuplicatesScan"));
}

bool CRecordingController::ScanDuplicates(const std::list<std::u16string>& search, const std::list<std::u16string>& avoid, const std::list<std::u16string>& avoid_with_subfolders) {
  Record(QStringLiteral("ScanDuplicates"), JoinList(search) + QStringLiteral(",") + JoinList(avoid) + QStringLiteral(",") + JoinList(avoid_with_subfolders));
  return Result(QStringLiteral("ScanDuplicates"));
}

bool CRecordingController::DeleteDuplicates() {
  Record(QStringLiteral("DeleteDuplicates"), QString());
  return Result(QStringLiteral("DeleteDuplicates"));
}

void CRecordingController::StopDuplicates() {
  Record(QStringLiteral("StopDuplicates"), QString());
}

void CRecordingController::SetDuplicatesSection(uint32_t section) {
  Record(QStringLiteral("SetDuplicatesSection"), QString::number(section));
}

void CRecordingController::EnableDuplicatesFix() {
  Record(QStringLiteral("EnableDuplicatesFix"), QString());
}

void CRecordingController::DisableDuplicatesFix() {
  Record(QStringLiteral("DisableDuplicatesFix"), QString());
}

void CRecordingController::SpaceExplorerStarted() {
  Record(QStringLiteral("SpaceExplorerStarted"), QString());
}

void CRecordingController::SpaceExplorerStopped() {
  Record(QStringLiteral("SpaceExplorerStopped"), QString());
}

void CRecordingController::SpaceExplorerCompleted() {
  Record(QStringLiteral("SpaceExplorerCompleted"), QString());
}

void CRecordingController::EnableFreeSpaceFix() {
  Record(QStringLiteral("EnableFreeSpaceFix"), QString());
}

void CRecordingController::DisableFreeSpaceFix() {
  Record(QStringLiteral("DisableFreeSpaceFix"), QString());
}

void CRecordingController::SetFreeSpaceOptions(uint32_t options) {
  Record(QStringLiteral("SetFreeSpaceOptions"), QString::number(options));
}

void CRecordingController::SelectFreeSpaceDrive(const std::u16string& root) {
  Record(QStringLiteral("SelectFreeSpaceDrive"), QString::fromStdU16String(root));
}

void CRecordingController::DeselectFreeSpaceDrive(const std::u16string& root) {
  Record(QStringLiteral("DeselectFreeSpaceDrive"), QString::fromStdU16String(root));
}

void CRecordingController::SelectDuplicatesDrive(const std::u16string& root) {
  Record(QStringLiteral("SelectDuplicatesDrive"), QString::fromStdU16String(root));
}

void CRecordingController::DeselectDuplicatesDrive(const std::u16string& root) {
  Record(QStringLiteral("DeselectDuplicatesDrive"), QString::fromStdU16String(root));
}

void CRecordingController::ResetFreeSpaceOptions() {
  Record(QStringLiteral("ResetFreeSpaceOptions"), QString());
}

void CRecordingController::ClearFreeSpaceOptions() {
  Record(QStringLiteral("ClearFreeSpaceOptions"), QString());
}

void CRecordingController::SelectAllFreeSpaceOptions() {
  Record(QStringLiteral("SelectAllFreeSpaceOptions"), QString());
}

void CRecordingController::RefreshFreeSpaceDrives() {
  Record(QStringLiteral("RefreshFreeSpaceDrives"), QString());
}

void CRecordingController::RefreshDuplicatesDrives() {
  Record(QStringLiteral("RefreshDuplicatesDrives"), QString());
}

void CRecordingController::CheckForUpdates() {
  Record(QStringLiteral("CheckForUpdates"), QString());
}

void CRecordingController::RequestFinalAction(const std::u16string& text, int kind) {
  Record(QStringLiteral("RequestFinalAction"), QString::fromStdU16String(text) + QStringLiteral(",") + QString::number(kind));
}
