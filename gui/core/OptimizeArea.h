// IOptimizeController: what the drive optimisation pages (the drive table,
// the drive map, the statistics and the optimise buttons of the left
// column) ask of their area. The application object hands the area's
// controller out; a test puts its own in place while it lives. Called on the
// GUI thread only; a run started here reports back through the views
// (IView).
#pragma once

#include <QObject>
#include <cstdint>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "win/types.h"

// What IOptimizeController::OptimizeStart runs on the selected drives.
enum OptimizeMode : int {
  OptimizeNone = 0,           // no method chosen
  OptimizeEntireDrive = 1,    // each drive's own default method
  OptimizeSelectedFiles = 2,  // the current drive only
  OptimizeOffline = 3,        // system files at boot, current drive only
  OptimizeAnalyze = 4,
  OptimizeDefragOnly = 5,
  OptimizeStratify = 6,
  OptimizeConsolidateFreeSpace = 7,
};

class IOptimizeController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

  virtual void SetSelectedDrives(const std::list<std::u16string>& volumes) = 0;
  virtual void OptimizeStart(OptimizeMode mode) = 0;
  // Analyses every drive in turn, the next one when the last has finished.
  virtual void OptimizeMultiStart() = 0;
  virtual void OptimizeStop() = 0;
  virtual void ShowDriveProperties() = 0;
  virtual void RefreshCurrentDriveMap() = 0;
  virtual void SetFoundFile(const std::u16string& volume, const std::vector<uint32_t>& extents,
                            const std::u16string& file) = 0;
  virtual void RefreshOptimizeDrives() = 0;

  // What the engine says of a drive, for the pages that show it.
  // The map blocks a file of the drive lies in.
  virtual HRESULT GetFileExtents(const std::u16string& volume, const std::u16string& file,
                                 std::set<uint32_t>* blocks) = 0;
  virtual HRESULT GetVolumeLabel(const std::u16string& volume, std::u16string* label) = 0;

 signals:
  // The multi-drive analysis moved to the drive at this position (0 also
  // when it ended).
  void ChangeNextOptimize(int index);
  // No drive is busy any more.
  void OptimizeFinish();
};
