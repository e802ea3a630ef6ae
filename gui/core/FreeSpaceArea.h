// IFreeSpaceController: what the free-space pages (the temporary-file and
// recycle-bin page, its results, the space explorer, the free-space options
// and the left column's free-space buttons) ask of their area. The
// application object hands the area's controller out; a test puts its own
// in place while it lives. Called on the GUI thread only; a run started here
// reports back through the views (IView). A bool result says whether the
// cleaner took the work: a caller that gets false leaves its page as it was.
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "common/records/StateToolRecords.h"
#include "win/types.h"

class CFileLiteInterface;

class IFreeSpaceController {
 public:
  virtual ~IFreeSpaceController() = default;

  virtual bool AnalyzeAllFreeSpace() = 0;
  virtual bool AnalyzeFreeSpace() = 0;
  virtual bool CleanFreeSpaceNow() = 0;
  virtual bool CleanFreeSpace() = 0;
  virtual void StopFreeSpace() = 0;
  virtual void SetFreeSpaceSection(int section) = 0;
  virtual void EnableFreeSpaceFix() = 0;
  virtual void DisableFreeSpaceFix() = 0;
  virtual void SetFreeSpaceOptions(uint32_t options) = 0;
  virtual void ResetFreeSpaceOptions() = 0;
  virtual void ClearFreeSpaceOptions() = 0;
  virtual void SelectAllFreeSpaceOptions() = 0;
  virtual void SelectFreeSpaceDrive(const std::u16string& root) = 0;
  virtual void DeselectFreeSpaceDrive(const std::u16string& root) = 0;
  virtual void SelectFreeSpaceDrives(const std::list<std::u16string>& roots) = 0;
  virtual void ClearFreeSpaceSelection() = 0;
  virtual void RefreshFreeSpaceDrives() = 0;
  // The last run's outcome told to the views again; the pane calls it once
  // when it builds its pages.
  virtual void RefreshFreeSpaceState() = 0;
  // The space explorer's scan, told to the views.
  virtual void SpaceExplorerStarted() = 0;
  virtual void SpaceExplorerStopped() = 0;
  virtual void SpaceExplorerCompleted() = 0;

  // What the cleaner says and keeps, for the pages that show or edit it.
  virtual HRESULT GetAdvice(std::list<TempDriveAdvice>* advice) = 0;
  virtual HRESULT GetResults(std::list<TempDriveResult>* results) = 0;
  virtual HRESULT GetTempDirectories(std::list<std::u16string>* folders) = 0;
  virtual HRESULT SetTempDirectories(const std::list<std::u16string>& folders) = 0;
  // The registered file extensions the space explorer asks before it
  // offers to open a file; null when there are none to ask.
  virtual CFileLiteInterface* FileLiteInterface() = 0;
};
