/*
 * Replaces the drive optimisation controller for its lifetime. Commands are turned into text and
 * logged, so no run starts or stops from here, while the two queries go unlogged to the controller
 * found at construction, which must outlive this object.
 */
#include "gui/testsupport/RecordingOptimizeController.h"

#include "win/errors.h"

// GetOptimizeController() has to run before the override, which the order of the members in the
// header ensures. Otherwise m_answering would be this object and the queries would never return.
CRecordingOptimizeController::CRecordingOptimizeController(CCallRecorder* shared)
    : CCallRecorder(shared), m_answering(GetOptimizeController()), m_previous(OverrideOptimizeController(this)) {}

CRecordingOptimizeController::~CRecordingOptimizeController() { OverrideOptimizeController(m_previous); }

void CRecordingOptimizeController::SetSelectedDrives(const std::list<std::u16string>& volumes) {
  Record(QStringLiteral("SetSelectedDrives"), JoinList(volumes));
}

void CRecordingOptimizeController::OptimizeStart(OptimizeMode mode) {
  // The mode is logged as its enumerator's number, so renumbering OptimizeMode changes the text
  // tests must expect.
  Record(QStringLiteral("OptimizeStart"), QString::number(static_cast<int>(mode)));
}

void CRecordingOptimizeController::OptimizeMultiStart() { Record(QStringLiteral("OptimizeMultiStart"), QString()); }

void CRecordingOptimizeController::OptimizeStop() { Record(QStringLiteral("OptimizeStop"), QString()); }

void CRecordingOptimizeController::ShowDriveProperties() { Record(QStringLiteral("ShowDriveProperties"), QString()); }

void CRecordingOptimizeController::RefreshCurrentDriveMap() {
  Record(QStringLiteral("RefreshCurrentDriveMap"), QString());
}

void CRecordingOptimizeController::SetFoundFile(const std::u16string& volume, const std::vector<uint32_t>& extents,
                                                const std::u16string& file) {
  // Volume, extents and file are joined in parameter order. The commas are not escaped, so compare
  // the whole string instead of splitting it.
  Record(QStringLiteral("SetFoundFile"), QString::fromStdU16String(volume) + QStringLiteral(",") +
                                             JoinNumbers(extents) + QStringLiteral(",") +
                                             QString::fromStdU16String(file));
}

void CRecordingOptimizeController::RefreshOptimizeDrives() {
  Record(QStringLiteral("RefreshOptimizeDrives"), QString());
}

HRESULT CRecordingOptimizeController::GetFileExtents(const std::u16string& volume, const std::u16string& file,
                                                     std::set<uint32_t>* blocks) {
  // Without an answering controller the block set keeps whatever the caller had in it.
  return m_answering ? m_answering->GetFileExtents(volume, file, blocks) : E_UNEXPECTED;
}

HRESULT CRecordingOptimizeController::GetVolumeLabel(const std::u16string& volume, std::u16string* label) {
  return m_answering ? m_answering->GetVolumeLabel(volume, label) : E_UNEXPECTED;
}
