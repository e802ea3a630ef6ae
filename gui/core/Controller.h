// IController: what the panes, dialogs and widgets of the main program ask
// of the application as a whole and of the areas without a controller of
// their own; an area with one is asked through that (OptimizeArea.h, ...).
// The application object implements it; callers reach it with
// GetController() and call it on the GUI thread only. Operations that start
// work on a server return at once; progress and the end arrive later
// through the client signals and reach the views (IView). A bool result
// says whether the work was handed to the server: a caller that gets false
// leaves its page as it was.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "StateToolRecords.h"

class IController {
 public:
  virtual ~IController() = default;

  // Areas, skins, wizard.
  virtual void SetPane(uint32_t area) = 0;
  virtual uint32_t GetPane() = 0;
  virtual void SetSkin(uint32_t skin) = 0;
  virtual void ShowOptimizerWizard() = 0;
  virtual bool ShowOptimizerWizardMode1() = 0;
  virtual bool AnalyzeAll(int ignored) = 0;

  // Free space and duplicates.
  virtual bool AnalyzeAllFreeSpace() = 0;
  virtual bool AnalyzeFreeSpace() = 0;
  virtual bool CleanFreeSpaceNow() = 0;
  virtual bool CleanFreeSpace() = 0;
  virtual void StopFreeSpace() = 0;
  virtual void SetFreeSpaceSection(int section) = 0;
  virtual bool StartDuplicatesScan() = 0;
  virtual bool ScanDuplicates(const std::list<std::u16string>& search, const std::list<std::u16string>& avoid,
                              const std::list<std::u16string>& avoid_with_subfolders) = 0;
  virtual bool DeleteDuplicates() = 0;
  virtual void StopDuplicates() = 0;
  virtual void SetDuplicatesSection(uint32_t section) = 0;
  virtual void EnableDuplicatesFix() = 0;
  virtual void DisableDuplicatesFix() = 0;
  virtual void SpaceExplorerStarted() = 0;
  virtual void SpaceExplorerStopped() = 0;
  virtual void SpaceExplorerCompleted() = 0;
  virtual void EnableFreeSpaceFix() = 0;
  virtual void DisableFreeSpaceFix() = 0;
  virtual void SetFreeSpaceOptions(uint32_t options) = 0;
  virtual void SelectFreeSpaceDrive(const std::u16string& root) = 0;
  virtual void DeselectFreeSpaceDrive(const std::u16string& root) = 0;
  virtual void SelectDuplicatesDrive(const std::u16string& root) = 0;
  virtual void DeselectDuplicatesDrive(const std::u16string& root) = 0;
  virtual void ResetFreeSpaceOptions() = 0;
  virtual void ClearFreeSpaceOptions() = 0;
  virtual void SelectAllFreeSpaceOptions() = 0;
  virtual void RefreshFreeSpaceDrives() = 0;
  virtual void RefreshDuplicatesDrives() = 0;

  // Updates, final actions.
  virtual void CheckForUpdates() = 0;
  virtual void RequestFinalAction(const std::u16string& text, int kind) = 0;
};
