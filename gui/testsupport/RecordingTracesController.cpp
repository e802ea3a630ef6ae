/*
 * Puts a recorder in the place of the current traces controller for as long as the object lives.
 * Operations go to the call log and return whatever result was set for their name, without
 * touching the controller underneath. Queries, the whitelist write and the button states pass
 * through to that controller unlogged.
 */
#include "gui/testsupport/RecordingTracesController.h"

#include "win/errors.h"

// The members initialise in their declared order, so the current controller is read before the
// override replaces it. The other way round, m_answering would be this object and the forwarding
// methods would call themselves without end.
CRecordingTracesController::CRecordingTracesController(CCallRecorder* shared)
    : CCallRecorder(shared), m_answering(GetTracesController()), m_previous(OverrideTracesController(this)) {}

CRecordingTracesController::~CRecordingTracesController() { OverrideTracesController(m_previous); }

bool CRecordingTracesController::EraseTraces() {
  Record(QStringLiteral("EraseTraces"), QString());
  return Result(QStringLiteral("EraseTraces"));
}

bool CRecordingTracesController::RescanTraces() {
  Record(QStringLiteral("RescanTraces"), QString());
  return Result(QStringLiteral("RescanTraces"));
}

bool CRecordingTracesController::AnalyzeTraces() {
  Record(QStringLiteral("AnalyzeTraces"), QString());
  return Result(QStringLiteral("AnalyzeTraces"));
}

bool CRecordingTracesController::FixTraceAdvice(CAllUsersBrowserAdvice advice) {
  // The log entry carries only "*", so the request itself is kept here; a later call overwrites
  // it.
  m_lastTraceAdvice = std::move(advice);
  Record(QStringLiteral("FixTraceAdvice"), QStringLiteral("*"));
  return Result(QStringLiteral("FixTraceAdvice"));
}

void CRecordingTracesController::StopTraces() { Record(QStringLiteral("StopTraces"), QString()); }

bool CRecordingTracesController::ShredFiles() {
  Record(QStringLiteral("ShredFiles"), QString());
  return Result(QStringLiteral("ShredFiles"));
}

void CRecordingTracesController::StopShredder() { Record(QStringLiteral("StopShredder"), QString()); }

void CRecordingTracesController::SetTraceOptions(uint32_t methods, uint32_t browsers) {
  // Both masks are logged in decimal: methods 3 and browsers 5 give "3,5".
  Record(QStringLiteral("SetTraceOptions"), QString::number(methods) + QStringLiteral(",") + QString::number(browsers));
}

void CRecordingTracesController::ResetTraceOptions() { Record(QStringLiteral("ResetTraceOptions"), QString()); }

void CRecordingTracesController::SetProtectSection(int section) {
  Record(QStringLiteral("SetProtectSection"), QString::number(section));
}

void CRecordingTracesController::RefreshShredderModel() { Record(QStringLiteral("RefreshShredderModel"), QString()); }

// Only the views hear of these, as they would from the application.
void CRecordingTracesController::EnableTraceErase(bool enable) {
  if (m_answering) m_answering->EnableTraceErase(enable);
}

void CRecordingTracesController::EnableShredding(bool enable) {
  if (m_answering) m_answering->EnableShredding(enable);
}

HRESULT CRecordingTracesController::GetTraceAdvice(CAllUsersBrowserAdvice* advice) {
  // With no controller to ask, the query fails and leaves the output as the caller passed it.
  return m_answering ? m_answering->GetTraceAdvice(advice) : E_UNEXPECTED;
}

HRESULT CRecordingTracesController::GetTraceResults(std::list<TraceResult>* results) {
  return m_answering ? m_answering->GetTraceResults(results) : E_UNEXPECTED;
}

HRESULT CRecordingTracesController::GetShredResults(std::list<ShredResult>* results) {
  return m_answering ? m_answering->GetShredResults(results) : E_UNEXPECTED;
}

HRESULT CRecordingTracesController::GetCookieWhitelist(std::set<cookie_whitelist>* whitelist) {
  return m_answering ? m_answering->GetCookieWhitelist(whitelist) : E_UNEXPECTED;
}

HRESULT CRecordingTracesController::SetCookieWhitelist(const std::set<cookie_whitelist>& whitelist) {
  // This write reaches the real controller and leaves no entry in the log.
  return m_answering ? m_answering->SetCookieWhitelist(whitelist) : E_UNEXPECTED;
}
