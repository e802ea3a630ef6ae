/*
 * Holds the registry controller's place while it lives. Cleaning, analysing, rollback and option
 * calls are logged and go no further, and the two bool calls answer with Result(). The rest go
 * unlogged to the controller found at construction, which is not owned.
 */
#include "gui/testsupport/RecordingRegistryController.h"

#include "win/errors.h"

// m_answering is initialised first by its place in the header. Taken after the override it would
// be this object, and EnableRegistryFix would call itself without end.
CRecordingRegistryController::CRecordingRegistryController(CCallRecorder* shared)
    : CCallRecorder(shared), m_answering(GetRegistryController()), m_previous(OverrideRegistryController(this)) {}

CRecordingRegistryController::~CRecordingRegistryController() { OverrideRegistryController(m_previous); }

bool CRecordingRegistryController::CleanRegistry() {
  Record(QStringLiteral("CleanRegistry"), QString());
  return Result(QStringLiteral("CleanRegistry"));
}

bool CRecordingRegistryController::FixRegistryAdvice() {
  Record(QStringLiteral("FixRegistryAdvice"), QString());
  return Result(QStringLiteral("FixRegistryAdvice"));
}

void CRecordingRegistryController::AnalyzeAllRegistry() { Record(QStringLiteral("AnalyzeAllRegistry"), QString()); }

void CRecordingRegistryController::AnalyzeRegistry() { Record(QStringLiteral("AnalyzeRegistry"), QString()); }

void CRecordingRegistryController::RollBackRegistry() { Record(QStringLiteral("RollBackRegistry"), QString()); }

void CRecordingRegistryController::StopRegistryCleaner() { Record(QStringLiteral("StopRegistryCleaner"), QString()); }

void CRecordingRegistryController::SetRegistryOptions(uint32_t options) {
  Record(QStringLiteral("SetRegistryOptions"), QString::number(options));
}

void CRecordingRegistryController::ResetRegistryOptions() { Record(QStringLiteral("ResetRegistryOptions"), QString()); }

// Only the views hear of it, as they would from the application.
void CRecordingRegistryController::EnableRegistryFix(bool enable) {
  // Nothing is logged, so a test cannot find this call in the record. With no answering controller
  // it is dropped silently.
  if (m_answering) m_answering->EnableRegistryFix(enable);
}

HRESULT CRecordingRegistryController::IsRollBackAvailable(bool* available) {
  return m_answering ? m_answering->IsRollBackAvailable(available) : E_UNEXPECTED;
}

HRESULT CRecordingRegistryController::GetBackupDir(std::u16string* folder) {
  return m_answering ? m_answering->GetBackupDir(folder) : E_UNEXPECTED;
}

// The folder is really handed to the answering controller, and the destructor does not restore the
// earlier one.
HRESULT CRecordingRegistryController::SetBackupDir(const std::u16string& folder) {
  return m_answering ? m_answering->SetBackupDir(folder) : E_UNEXPECTED;
}

HRESULT CRecordingRegistryController::GetDefaultBackupDir(std::u16string* folder) {
  return m_answering ? m_answering->GetDefaultBackupDir(folder) : E_UNEXPECTED;
}
