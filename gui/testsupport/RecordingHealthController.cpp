/*
 * Takes over as the health controller while it lives and logs each update request by name with
 * empty arguments. It keeps no controller to ask, since no method returns anything.
 */
#include "gui/testsupport/RecordingHealthController.h"

CRecordingHealthController::CRecordingHealthController(CCallRecorder* shared)
    : CCallRecorder(shared), m_previous(OverrideHealthController(this)) {}

CRecordingHealthController::~CRecordingHealthController() { OverrideHealthController(m_previous); }

void CRecordingHealthController::UpdateOptimizationHealth() {
  Record(QStringLiteral("UpdateOptimizationHealth"), QString());
}

void CRecordingHealthController::UpdateRegistryHealth() { Record(QStringLiteral("UpdateRegistryHealth"), QString()); }

void CRecordingHealthController::UpdateFreeSpaceHealth() { Record(QStringLiteral("UpdateFreeSpaceHealth"), QString()); }

void CRecordingHealthController::UpdateTracesHealth() { Record(QStringLiteral("UpdateTracesHealth"), QString()); }

// Logged as a single entry under its own name, not as the four separate updates.
void CRecordingHealthController::UpdateAllHealth() { Record(QStringLiteral("UpdateAllHealth"), QString()); }
