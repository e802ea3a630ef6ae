// Pane codes and section indexes (ModelCommon.h).
#include "gui/core/ModelCommon.h"

// The two switches undo each other only for the four section panes: PaneHome gives -1 here, and
// IndexToPaneType(-1) gives PaneRegistry, so check for -1 before converting back.
int PaneTypeToIndex(int pane) {
  switch (pane) {
    case CModelCommon::PaneRegistry:
      return 0;
    case CModelCommon::PaneFreeSpace:
      return 1;
    case CModelCommon::PaneTraces:
      return 2;
    case CModelCommon::PaneOptimize:
      return 3;
    default:
      return -1;
  }
}

CModelCommon::TPaneType IndexToPaneType(int index) {
  switch (index) {
    case 1:
      return CModelCommon::PaneFreeSpace;
    case 2:
      return CModelCommon::PaneTraces;
    case 3:
      return CModelCommon::PaneOptimize;
    default:
      return CModelCommon::PaneRegistry;
  }
}
