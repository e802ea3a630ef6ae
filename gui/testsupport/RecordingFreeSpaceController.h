// The free-space area's recording stand-in: while it lives,
// GetFreeSpaceController() returns it. Operations are only recorded; the
// cleaner's answers, its temporary folders and the explorer's extension
// list come from the controller it stands in for, when there is one.
#pragma once

#include "gui/core/FreeSpaceArea.h"
#include "gui/testsupport/AreaControllers.h"
#include "gui/testsupport/CallRecorder.h"

class CRecordingFreeSpaceController : public IFreeSpaceController, public CCallRecorder {
 public:
  // Records into `shared`'s log when given.
  explicit CRecordingFreeSpaceController(CCallRecorder* shared = nullptr);
  ~CRecordingFreeSpaceController() override;

  bool AnalyzeAllFreeSpace() override;
  bool AnalyzeFreeSpace() override;
  bool CleanFreeSpaceNow() override;
  bool CleanFreeSpace() override;
  void StopFreeSpace() override;
  void SetFreeSpaceSection(int section) override;
  void EnableFreeSpaceFix() override;
  void DisableFreeSpaceFix() override;
  void SetFreeSpaceOptions(uint32_t options) override;
  void ResetFreeSpaceOptions() override;
  void ClearFreeSpaceOptions() override;
  void SelectAllFreeSpaceOptions() override;
  void SelectFreeSpaceDrive(const std::u16string& root) override;
  void DeselectFreeSpaceDrive(const std::u16string& root) override;
  void SelectFreeSpaceDrives(const std::list<std::u16string>& roots) override;
  void ClearFreeSpaceSelection() override;
  void RefreshFreeSpaceDrives() override;
  void RefreshFreeSpaceState() override;
  void SpaceExplorerStarted() override;
  void SpaceExplorerStopped() override;
  void SpaceExplorerCompleted() override;
  HRESULT GetAdvice(std::list<TempDriveAdvice>* advice) override;
  HRESULT GetResults(std::list<TempDriveResult>* results) override;
  HRESULT GetTempDirectories(std::list<std::u16string>* folders) override;
  HRESULT SetTempDirectories(const std::list<std::u16string>& folders) override;
  CFileLiteInterface* FileLiteInterface() override;

 private:
  // The controller in place before this one, which answers the queries.
  IFreeSpaceController* m_answering = nullptr;
  // The stand-in to put back at the end (null: the application's).
  IFreeSpaceController* m_previous = nullptr;
};
