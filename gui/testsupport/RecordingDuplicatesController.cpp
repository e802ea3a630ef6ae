/*
 * Takes the place of the duplicates controller for its lifetime and splits the calls in two.
 * Actions go to the log by name and arguments, and those that return a bool answer with Result()
 * for that name, so none of them reaches the finder. Questions, and the two setters for avoided
 * folders, go on to the controller found at construction. That controller is held by a plain
 * pointer and not owned, so it must outlive this object.
 */
#include "gui/testsupport/RecordingDuplicatesController.h"

#include "win/errors.h"

// The header declares m_answering before m_previous, so it is initialised first, while
// GetDuplicatesController() still returns the earlier controller. The other way round it would
// return this object, and each query passed on would call itself without end.
CRecordingDuplicatesController::CRecordingDuplicatesController(CCallRecorder* shared)
    : CCallRecorder(shared), m_answering(GetDuplicatesController()), m_previous(OverrideDuplicatesController(this)) {}

CRecordingDuplicatesController::~CRecordingDuplicatesController() { OverrideDuplicatesController(m_previous); }

bool CRecordingDuplicatesController::StartDuplicatesScan() {
  Record(QStringLiteral("StartDuplicatesScan"), QString());
  return Result(QStringLiteral("StartDuplicatesScan"));
}

bool CRecordingDuplicatesController::ScanDuplicates(const std::list<std::u16string>& search,
                                                    const std::list<std::u16string>& avoid,
                                                    const std::list<std::u16string>& avoid_with_subfolders) {
  // The three lists become one string in parameter order, and the commas between them are not
  // escaped, so a folder name with a comma in it blurs where one list ends.
  Record(QStringLiteral("ScanDuplicates"), JoinList(search) + QStringLiteral(",") + JoinList(avoid) +
                                               QStringLiteral(",") + JoinList(avoid_with_subfolders));
  return Result(QStringLiteral("ScanDuplicates"));
}

bool CRecordingDuplicatesController::DeleteDuplicates() {
  Record(QStringLiteral("DeleteDuplicates"), QString());
  return Result(QStringLiteral("DeleteDuplicates"));
}

// Leaves no log entry. Without an answering controller the caller gets default-made marks, as
// there is no HRESULT to report the lack.
DuplicateMarks CRecordingDuplicatesController::MarkedDuplicates() {
  return m_answering ? m_answering->MarkedDuplicates() : DuplicateMarks{};
}

void CRecordingDuplicatesController::StopDuplicates() { Record(QStringLiteral("StopDuplicates"), QString()); }

void CRecordingDuplicatesController::SetDuplicatesSection(uint32_t section) {
  Record(QStringLiteral("SetDuplicatesSection"), QString::number(section));
}

void CRecordingDuplicatesController::EnableDuplicatesFix() { Record(QStringLiteral("EnableDuplicatesFix"), QString()); }

void CRecordingDuplicatesController::DisableDuplicatesFix() {
  Record(QStringLiteral("DisableDuplicatesFix"), QString());
}

void CRecordingDuplicatesController::SelectDuplicatesDrive(const std::u16string& root) {
  Record(QStringLiteral("SelectDuplicatesDrive"), QString::fromStdU16String(root));
}

void CRecordingDuplicatesController::DeselectDuplicatesDrive(const std::u16string& root) {
  Record(QStringLiteral("DeselectDuplicatesDrive"), QString::fromStdU16String(root));
}

void CRecordingDuplicatesController::RefreshDuplicatesDrives() {
  Record(QStringLiteral("RefreshDuplicatesDrives"), QString());
}

void CRecordingDuplicatesController::SetDuplicatesCategoryValue(uint32_t value, uint32_t category) {
  // The value comes before its category: a call with 1 and 4 logs "1,4".
  Record(QStringLiteral("SetDuplicatesCategoryValue"),
         QString::number(value) + QStringLiteral(",") + QString::number(category));
}

void CRecordingDuplicatesController::SetDuplicatesCategoryExtensions(const std::list<std::u16string>& extensions,
                                                                     int file_group) {
  Record(QStringLiteral("SetDuplicatesCategoryExtensions"),
         JoinList(extensions) + QStringLiteral(",") + QString::number(file_group));
}

// This query and those below leave no log entry. With no answering controller they return
// E_UNEXPECTED and do not touch the output parameter, so a caller must check the result before
// reading it.
HRESULT CRecordingDuplicatesController::GetAdvice(DuplicateGroupList* advice) {
  return m_answering ? m_answering->GetAdvice(advice) : E_UNEXPECTED;
}

HRESULT CRecordingDuplicatesController::GetResults(DuplicateGroupList* results) {
  return m_answering ? m_answering->GetResults(results) : E_UNEXPECTED;
}

HRESULT CRecordingDuplicatesController::GetCategoryValue(bool* on, int category) {
  return m_answering ? m_answering->GetCategoryValue(on, category) : E_UNEXPECTED;
}

HRESULT CRecordingDuplicatesController::GetCategoryExtensions(std::list<std::u16string>* extensions, int category) {
  return m_answering ? m_answering->GetCategoryExtensions(extensions, category) : E_UNEXPECTED;
}

HRESULT CRecordingDuplicatesController::GetAvoidDirectories(std::list<std::u16string>* folders) {
  return m_answering ? m_answering->GetAvoidDirectories(folders) : E_UNEXPECTED;
}

// A setter that is passed on instead of recorded: the folders reach the answering controller, and
// nothing here takes them back when this object goes.
HRESULT CRecordingDuplicatesController::SetAvoidDirectories(const std::list<std::u16string>& folders) {
  return m_answering ? m_answering->SetAvoidDirectories(folders) : E_UNEXPECTED;
}

HRESULT CRecordingDuplicatesController::GetAvoidDirectoriesRecursive(std::list<std::u16string>* folders) {
  return m_answering ? m_answering->GetAvoidDirectoriesRecursive(folders) : E_UNEXPECTED;
}

HRESULT CRecordingDuplicatesController::SetAvoidDirectoriesRecursive(const std::list<std::u16string>& folders) {
  return m_answering ? m_answering->SetAvoidDirectoriesRecursive(folders) : E_UNEXPECTED;
}
