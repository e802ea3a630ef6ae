// The health ratings' recording stand-in: while it lives,
// GetHealthController() returns it. Operations are only recorded; no rating
// changes and no view hears of one.
#pragma once

#include "gui/core/HealthArea.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/CallRecorder.h"

class CRecordingHealthController : public IHealthController, public CCallRecorder {
 public:
  // Records into `shared`'s log when given.
  explicit CRecordingHealthController(CCallRecorder* shared = nullptr);
  ~CRecordingHealthController() override;

  void UpdateOptimizationHealth() override;
  void UpdateRegistryHealth() override;
  void UpdateFreeSpaceHealth() override;
  void UpdateTracesHealth() override;
  void UpdateAllHealth() override;

 private:
  // The stand-in to put back at the end (null: the application's).
  IHealthController* m_previous = nullptr;
};
