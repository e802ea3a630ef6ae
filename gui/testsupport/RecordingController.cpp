/*
 * Turns each call into a log entry of the method's name and its arguments as text, and does none
 * of the work asked for. Calls that return a bool answer with what Result() gives for the same
 * name.
 */
#include "gui/testsupport/RecordingController.h"

CRecordingController::CRecordingController(CCallRecorder* shared) : CCallRecorder(shared) {}

void CRecordingController::SetPane(uint32_t area) {
  Record(QStringLiteral("SetPane"), QString::number(area));
  m_pane = area;
}

// Asking is logged too, so a page that merely reads the pane adds an entry. The answer is 1 until
// the first SetPane, then the last area set.
uint32_t CRecordingController::GetPane() {
  Record(QStringLiteral("GetPane"), QString());
  return m_pane;
}

void CRecordingController::SetSkin(uint32_t skin) { Record(QStringLiteral("SetSkin"), QString::number(skin)); }

void CRecordingController::ShowOptimizerWizard() { Record(QStringLiteral("ShowOptimizerWizard"), QString()); }

bool CRecordingController::ShowOptimizerWizardMode1() {
  Record(QStringLiteral("ShowOptimizerWizardMode1"), QString());
  return Result(QStringLiteral("ShowOptimizerWizardMode1"));
}

bool CRecordingController::AnalyzeAll(int ignored) {
  Record(QStringLiteral("AnalyzeAll"), QString::number(ignored));
  return Result(QStringLiteral("AnalyzeAll"));
}

void CRecordingController::CheckForUpdates() { Record(QStringLiteral("CheckForUpdates"), QString()); }

void CRecordingController::RequestFinalAction(const std::u16string& text, int kind) {
  Record(QStringLiteral("RequestFinalAction"),
         QString::fromStdU16String(text) + QStringLiteral(",") + QString::number(kind));
}
