// The base of the area models and the area and pane codes.
#pragma once

#include "gui/clients/ModelValues.h"
#include "gui/foundation/View.h"

// The panes of the main window (the current area of the model set).
enum EArea : int {
  AreaHome = 1,
  AreaOptimize = 2,
  AreaClean = 4,
  AreaFreeSpace = 8,
  AreaProtect = 16,
  AreaTweak = 32,
  AreaAuto = 64,
};

class CModelCommon {
 public:
  // The areas that report health and progress. 15 is a code of its own,
  // not the union of the others.
  enum TPaneType : int {
    PaneHome = 1,
    PaneRegistry = 2,
    PaneFreeSpace = 4,
    PaneTraces = 8,
    PaneOptimize = 15,
  };

  virtual bool IsBusy() const { return false; }
  virtual bool IsReady() const { return true; }
  virtual void SetDefaultOptions() {}

 protected:
  // Each model is deleted through its own type.
  ~CModelCommon() = default;
};

// Pane code to the home pane's health section (0 registry, 1 free space,
// 2 traces, 3 optimisation); -1 for any other code, the overall one too.
int PaneTypeToIndex(int pane);
// Section index to pane code; every index but 1 to 3 gives the registry's.
CModelCommon::TPaneType IndexToPaneType(int index);
