/*
 * Stands in for the free-space controller from construction to destruction. Analysing, cleaning,
 * option, drive and explorer calls end in the log and change nothing here, so selecting a drive or
 * setting options has no effect on later answers. The bool results come from Result() under the
 * method's own name. The queries and SetTempDirectories bypass the log and go to the controller
 * found at construction, which is not owned and must outlive this object.
 */
#include "gui/testsupport/RecordingFreeSpaceController.h"

#include "win/errors.h"

// The order of the members in the header matters: m_answering must be fetched before
// OverrideFreeSpaceController(this) runs. Fetched afterwards it would point to this object, and
// GetAdvice would call itself endlessly.
CRecordingFreeSpaceController::CRecordingFreeSpaceController(CCallRecorder* shared)
    : CCallRecorder(shared), m_answering(GetFreeSpaceController()), m_previous(OverrideFreeSpaceController(this)) {}

CRecordingFreeSpaceController::~CRecordingFreeSpaceController() { OverrideFreeSpaceController(m_previous); }

bool CRecordingFreeSpaceController::AnalyzeAllFreeSpace() {
  Record(QStringLiteral("AnalyzeAllFreeSpace"), QString());
  return Result(QStringLiteral("AnalyzeAllFreeSpace"));
}

bool CRecordingFreeSpaceController::AnalyzeFreeSpace() {
  Record(QStringLiteral("AnalyzeFreeSpace"), QString());
  return Result(QStringLiteral("AnalyzeFreeSpace"));
}

bool CRecordingFreeSpaceController::CleanFreeSpaceNow() {
  Record(QStringLiteral("CleanFreeSpaceNow"), QString());
  return Result(QStringLiteral("CleanFreeSpaceNow"));
}

bool CRecordingFreeSpaceController::CleanFreeSpace() {
  Record(QStringLiteral("CleanFreeSpace"), QString());
  return Result(QStringLiteral("CleanFreeSpace"));
}

void CRecordingFreeSpaceController::StopFreeSpace() { Record(QStringLiteral("StopFreeSpace"), QString()); }

void CRecordingFreeSpaceController::SetFreeSpaceSection(int section) {
  Record(QStringLiteral("SetFreeSpaceSection"), QString::number(section));
}

void CRecordingFreeSpaceController::EnableFreeSpaceFix() { Record(QStringLiteral("EnableFreeSpaceFix"), QString()); }

void CRecordingFreeSpaceController::DisableFreeSpaceFix() { Record(QStringLiteral("DisableFreeSpaceFix"), QString()); }

void CRecordingFreeSpaceController::SetFreeSpaceOptions(uint32_t options) {
  // The options are logged as one decimal number, not as separate flags: a value with bits 1 and 4
  // set reads "5".
  Record(QStringLiteral("SetFreeSpaceOptions"), QString::number(options));
}

void CRecordingFreeSpaceController::ResetFreeSpaceOptions() {
  Record(QStringLiteral("ResetFreeSpaceOptions"), QString());
}

void CRecordingFreeSpaceController::ClearFreeSpaceOptions() {
  Record(QStringLiteral("ClearFreeSpaceOptions"), QString());
}

void CRecordingFreeSpaceController::SelectAllFreeSpaceOptions() {
  Record(QStringLiteral("SelectAllFreeSpaceOptions"), QString());
}

void CRecordingFreeSpaceController::SelectFreeSpaceDrive(const std::u16string& root) {
  Record(QStringLiteral("SelectFreeSpaceDrive"), QString::fromStdU16String(root));
}

void CRecordingFreeSpaceController::DeselectFreeSpaceDrive(const std::u16string& root) {
  Record(QStringLiteral("DeselectFreeSpaceDrive"), QString::fromStdU16String(root));
}

void CRecordingFreeSpaceController::SelectFreeSpaceDrives(const std::list<std::u16string>& roots) {
  // One call makes one entry however many roots it holds, under a name that differs from
  // SelectFreeSpaceDrive by its last letter. A test that counts single selections does not see
  // these.
  Record(QStringLiteral("SelectFreeSpaceDrives"), JoinList(roots));
}

void CRecordingFreeSpaceController::ClearFreeSpaceSelection() {
  Record(QStringLiteral("ClearFreeSpaceSelection"), QString());
}

void CRecordingFreeSpaceController::RefreshFreeSpaceDrives() {
  Record(QStringLiteral("RefreshFreeSpaceDrives"), QString());
}

void CRecordingFreeSpaceController::RefreshFreeSpaceState() {
  Record(QStringLiteral("RefreshFreeSpaceState"), QString());
}

// This notice and the two after it stop at the log, so the answering controller does not learn
// from here that the explorer started, stopped or completed.
void CRecordingFreeSpaceController::SpaceExplorerStarted() {
  Record(QStringLiteral("SpaceExplorerStarted"), QString());
}

void CRecordingFreeSpaceController::SpaceExplorerStopped() {
  Record(QStringLiteral("SpaceExplorerStopped"), QString());
}

void CRecordingFreeSpaceController::SpaceExplorerCompleted() {
  Record(QStringLiteral("SpaceExplorerCompleted"), QString());
}

// From here on calls are passed on without a log entry. With no answering controller the HRESULT
// ones return E_UNEXPECTED and leave the output list as it was.
HRESULT CRecordingFreeSpaceController::GetAdvice(std::list<TempDriveAdvice>* advice) {
  return m_answering ? m_answering->GetAdvice(advice) : E_UNEXPECTED;
}

HRESULT CRecordingFreeSpaceController::GetResults(std::list<TempDriveResult>* results) {
  return m_answering ? m_answering->GetResults(results) : E_UNEXPECTED;
}

HRESULT CRecordingFreeSpaceController::GetTempDirectories(std::list<std::u16string>* folders) {
  return m_answering ? m_answering->GetTempDirectories(folders) : E_UNEXPECTED;
}

// Changes go through to the answering controller and are not undone by the destructor.
HRESULT CRecordingFreeSpaceController::SetTempDirectories(const std::list<std::u16string>& folders) {
  return m_answering ? m_answering->SetTempDirectories(folders) : E_UNEXPECTED;
}

CFileLiteInterface* CRecordingFreeSpaceController::FileLiteInterface() {
  // Null is the only sign that no controller answers, so callers must check for it.
  return m_answering ? m_answering->FileLiteInterface() : nullptr;
}
