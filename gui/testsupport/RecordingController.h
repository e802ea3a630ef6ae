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

  void SetPane(uint32_t area) override;
  uint32_t GetPane() override;
  void SetSkin(uint32_t skin) override;
  void ShowOptimizerWizard() override;
  bool ShowOptimizerWizardMode1() override;
  bool AnalyzeAll(int ignored) override;
  bool AnalyzeAllFreeSpace() override;
  bool AnalyzeFreeSpace() override;
  bool CleanFreeSpaceNow() override;
  bool CleanFreeSpace() override;
  void StopFreeSpace() override;
  void SetFreeSpaceSection(int section) override;
  bool StartDuplicatesScan() override;
  bool ScanDuplicates(const std::list<std::u16string>& search, const std::list<std::u16string>& avoid, const std::list<std::u16string>& avoid_with_subfolders) override;
  bool DeleteDuplicates() override;
  void StopDuplicates() override;
  void SetDuplicatesSection(uint32_t section) override;
  void EnableDuplicatesFix() override;
  void DisableDuplicatesFix() override;
  void SpaceExplorerStarted() override;
  void SpaceExplorerStopped() override;
  void SpaceExplorerCompleted() override;
  void EnableFreeSpaceFix() override;
  void DisableFreeSpaceFix() override;
  void SetFreeSpaceOptions(uint32_t options) override;
  void SelectFreeSpaceDrive(const std::u16string& root) override;
  void DeselectFreeSpaceDrive(const std::u16string& root) override;
  void SelectDuplicatesDrive(const std::u16string& root) override;
  void DeselectDuplicatesDrive(const std::u16string& root) override;
  void ResetFreeSpaceOptions() override;
  void ClearFreeSpaceOptions() override;
  void SelectAllFreeSpaceOptions() override;
  void RefreshFreeSpaceDrives() override;
  void RefreshDuplicatesDrives() override;
  void CheckForUpdates() override;
  void RequestFinalAction(const std::u16string& text, int kind) override;

 private:
  IController* m_previous = nullptr;
  uint32_t m_pane = 1;
};
