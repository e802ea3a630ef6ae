// A controller that records what the pages ask of it, for tests that must
// observe a call. While it lives, GetController() returns it instead of the
// application object; everything else (the areas' own controllers, models,
// views, settings) stays the real application's.
#pragma once

#include "CallRecorder.h"
#include "Controller.h"

class CRecordingController : public IController, public CCallRecorder {
 public:
  // Records into `shared`'s log when given.
  explicit CRecordingController(CCallRecorder* shared = nullptr);
  ~CRecordingController() override;
  CRecordingController(const CRecordingController&) = delete;
  CRecordingController& operator=(const CRecordingController&) = delete;

  // The request of the last FixTraceAdvice call.
  const CAllUsersBrowserAdvice& LastTraceAdvice() const { return m_lastTraceAdvice; }

  void SetPane(uint32_t area) override;
  uint32_t GetPane() override;
  void SetSkin(uint32_t skin) override;
  void ShowOptimizerWizard() override;
  bool ShowOptimizerWizardMode1() override;
  bool AnalyzeAll(int ignored) override;
  void RunScheduleNow() override;
  void StopSchedule() override;
  void SetHelmswayEnabled(bool enabled) override;
  bool SaveHelmswayRegistryOptions(const CRegistryTask& task) override;
  bool SaveHelmswayFreeSpaceOptions(const CFreeSpaceTask& task) override;
  bool SaveHelmswayEraseTracesOptions(const CEraseTracesTask& task) override;
  bool SaveHelmswayOptimizeOptions(const COptimizeTask& task) override;
  void SaveHelmswayTiming(const CScheduleTrigger& trigger) override;
  bool SaveHelmswaySchedule(const CScheduleInfo& info) override;
  void DeleteHelmswaySchedule() override;
  void RefreshShredderModel() override;
  bool EraseTraces() override;
  bool RescanTraces() override;
  bool AnalyzeTraces() override;
  bool FixTraceAdvice(CAllUsersBrowserAdvice advice) override;
  void StopTraces() override;
  bool ShredFiles() override;
  void StopShredder() override;
  void SetTraceOptions(uint32_t methods, uint32_t browsers) override;
  void ResetTraceOptions() override;
  void SetProtectSection(int section) override;
  void CheckForUpdates() override;
  void UpdateOptimizationHealth() override;
  void UpdateRegistryHealth() override;
  void UpdateFreeSpaceHealth() override;
  void UpdateTracesHealth() override;
  void UpdateAllHealth() override;
  void RequestFinalAction(const std::u16string& text, int kind) override;

 private:
  IController* m_previous = nullptr;
  uint32_t m_pane = 1;
  CAllUsersBrowserAdvice m_lastTraceAdvice;
};
