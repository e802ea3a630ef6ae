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

void CRecordingController::RunScheduleNow() {
  Record(QStringLiteral("RunScheduleNow"), QString());
}

void CRecordingController::StopSchedule() {
  Record(QStringLiteral("StopSchedule"), QString());
}

void CRecordingController::SetHelmswayEnabled(bool enabled) {
  Record(QStringLiteral("SetHelmswayEnabled"), QString::number(static_cast<int>(enabled)));
}

bool CRecordingController::SaveHelmswayRegistryOptions(const CRegistryTask& task) {
  Q_UNUSED(task);
  Record(QStringLiteral("SaveHelmswayRegistryOptions"), QStringLiteral("*"));
  return Result(QStringLiteral("SaveHelmswayRegistryOptions"));
}

bool CRecordingController::SaveHelmswayFreeSpaceOptions(const CFreeSpaceTask& task) {
  Q_UNUSED(task);
  Record(QStringLiteral("SaveHelmswayFreeSpaceOptions"), QStringLiteral("*"));
  return Result(QStringLiteral("SaveHelmswayFreeSpaceOptions"));
}

bool CRecordingController::SaveHelmswayEraseTracesOptions(const CEraseTracesTask& task) {
  Q_UNUSED(task);
  Record(QStringLiteral("SaveHelmswayEraseTracesOptions"), QStringLiteral("*"));
  return Result(QStringLiteral("SaveHelmswayEraseTracesOptions"));
}

bool CRecordingController::SaveHelmswayOptimizeOptions(const COptimizeTask& task) {
  Q_UNUSED(task);
  Record(QStringLiteral("SaveHelmswayOptimizeOptions"), QStringLiteral("*"));
  return Result(QStringLiteral("SaveHelmswayOptimizeOptions"));
}

void CRecordingController::SaveHelmswayTiming(const CScheduleTrigger& trigger) {
  Q_UNUSED(trigger);
  Record(QStringLiteral("SaveHelmswayTiming"), QStringLiteral("*"));
}

bool CRecordingController::SaveHelmswaySchedule(const CScheduleInfo& info) {
  Q_UNUSED(info);
  Record(QStringLiteral("SaveHelmswaySchedule"), QStringLiteral("*"));
  return Result(QStringLiteral("SaveHelmswaySchedule"));
}

void CRecordingController::DeleteHelmswaySchedule() {
  Record(QStringLiteral("DeleteHelmswaySchedule"), QString());
}

void CRecordingController::RefreshShredderModel() {
  Record(QStringLiteral("RefreshShredderModel"), QString());
}

bool CRecordingController::EraseTraces() {
  Record(QStringLiteral("EraseTraces"), QString());
  return Result(QStringLiteral("EraseTraces"));
}

bool CRecordingController::RescanTraces() {
  Record(QStringLiteral("RescanTraces"), QString());
  return Result(QStringLiteral("RescanTraces"));
}

bool CRecordingController::AnalyzeTraces() {
  Record(QStringLiteral("AnalyzeTraces"), QString());
  return Result(QStringLiteral("AnalyzeTraces"));
}

bool CRecordingController::FixTraceAdvice(CAllUsersBrowserAdvice advice) {
  m_lastTraceAdvice = std::move(advice);
  Record(QStringLiteral("FixTraceAdvice"), QStringLiteral("*"));
  return Result(QStringLiteral("FixTraceAdvice"));
}

void CRecordingController::StopTraces() {
  Record(QStringLiteral("StopTraces"), QString());
}

bool CRecordingController::ShredFiles() {
  Record(QStringLiteral("ShredFiles"), QString());
  return Result(QStringLiteral("ShredFiles"));
}

void CRecordingController::StopShredder() {
  Record(QStringLiteral("StopShredder"), QString());
}

void CRecordingController::SetTraceOptions(uint32_t methods, uint32_t browsers) {
  Record(QStringLiteral("SetTraceOptions"), QString::number(methods) + QStringLiteral(",") + QString::number(browsers));
}

void CRecordingController::ResetTraceOptions() {
  Record(QStringLiteral("ResetTraceOptions"), QString());
}

void CRecordingController::SetProtectSection(int section) {
  Record(QStringLiteral("SetProtectSection"), QString::number(section));
}

void CRecordingController::CheckForUpdates() {
  Record(QStringLiteral("CheckForUpdates"), QString());
}

void CRecordingController::UpdateOptimizationHealth() {
  Record(QStringLiteral("UpdateOptimizationHealth"), QString());
}

void CRecordingController::UpdateRegistryHealth() {
  Record(QStringLiteral("UpdateRegistryHealth"), QString());
}

void CRecordingController::UpdateFreeSpaceHealth() {
  Record(QStringLiteral("UpdateFreeSpaceHealth"), QString());
}

void CRecordingController::UpdateTracesHealth() {
  Record(QStringLiteral("UpdateTracesHealth"), QString());
}

void CRecordingController::UpdateAllHealth() {
  Record(QStringLiteral("UpdateAllHealth"), QString());
}

void CRecordingController::RequestFinalAction(const std::u16string& text, int kind) {
  Record(QStringLiteral("RequestFinalAction"), QString::fromStdU16String(text) + QStringLiteral(",") + QString::number(kind));
}
