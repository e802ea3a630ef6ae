/*
 * Replaces the schedule controller while it lives and passes nothing on: each call becomes a log
 * entry, and the bool ones answer with Result() under their own name. A saved task or schedule is
 * not kept, so nothing can be read back from this object.
 */
#include "gui/testsupport/RecordingScheduleController.h"

CRecordingScheduleController::CRecordingScheduleController(CCallRecorder* shared)
    : CCallRecorder(shared), m_previous(OverrideScheduleController(this)) {}

CRecordingScheduleController::~CRecordingScheduleController() { OverrideScheduleController(m_previous); }

void CRecordingScheduleController::RunScheduleNow() { Record(QStringLiteral("RunScheduleNow"), QString()); }

void CRecordingScheduleController::StopSchedule() { Record(QStringLiteral("StopSchedule"), QString()); }

void CRecordingScheduleController::SetHelmswayEnabled(bool enabled) {
  // The cast to int makes the logged text "1" for true and "0" for false.
  Record(QStringLiteral("SetHelmswayEnabled"), QString::number(static_cast<int>(enabled)));
}

bool CRecordingScheduleController::SaveHelmswayRegistryOptions(const CRegistryTask&) {
  // The star marks an argument whose contents are not logged. A test can see that a save was asked
  // for, but not which options it carried; the saves below do the same.
  Record(QStringLiteral("SaveHelmswayRegistryOptions"), QStringLiteral("*"));
  return Result(QStringLiteral("SaveHelmswayRegistryOptions"));
}

bool CRecordingScheduleController::SaveHelmswayFreeSpaceOptions(const CFreeSpaceTask&) {
  Record(QStringLiteral("SaveHelmswayFreeSpaceOptions"), QStringLiteral("*"));
  return Result(QStringLiteral("SaveHelmswayFreeSpaceOptions"));
}

bool CRecordingScheduleController::SaveHelmswayEraseTracesOptions(const CEraseTracesTask&) {
  Record(QStringLiteral("SaveHelmswayEraseTracesOptions"), QStringLiteral("*"));
  return Result(QStringLiteral("SaveHelmswayEraseTracesOptions"));
}

bool CRecordingScheduleController::SaveHelmswayOptimizeOptions(const COptimizeTask&) {
  Record(QStringLiteral("SaveHelmswayOptimizeOptions"), QStringLiteral("*"));
  return Result(QStringLiteral("SaveHelmswayOptimizeOptions"));
}

void CRecordingScheduleController::SaveHelmswayTiming(const CScheduleTrigger&) {
  // Returns nothing, so unlike the other saves a test cannot make it report a failure.
  Record(QStringLiteral("SaveHelmswayTiming"), QStringLiteral("*"));
}

bool CRecordingScheduleController::SaveHelmswaySchedule(const CScheduleInfo&) {
  Record(QStringLiteral("SaveHelmswaySchedule"), QStringLiteral("*"));
  return Result(QStringLiteral("SaveHelmswaySchedule"));
}

void CRecordingScheduleController::DeleteHelmswaySchedule() {
  Record(QStringLiteral("DeleteHelmswaySchedule"), QString());
}
