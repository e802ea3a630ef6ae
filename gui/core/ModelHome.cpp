// The home model's records by pane code (ModelHome.h).
#include "gui/core/ModelHome.h"

// Maps a pane code to its health record: Status hands out a pointer into the model itself, null
// for an unlisted code, while StatusText returns a copy or an empty record.
PaneStatus* CModelHome::Status(TPaneType pane) {
  switch (pane) {
    case PaneHome:
      return &overallStatus;
    case PaneRegistry:
      return &registryStatus;
    case PaneFreeSpace:
      return &freeSpaceStatus;
    case PaneTraces:
      return &tracesStatus;
    case PaneOptimize:
      return &optimizeStatus;
  }
  return nullptr;
}

PaneStatus CModelHome::StatusText(TPaneType pane) const {
  const PaneStatus* status = const_cast<CModelHome*>(this)->Status(pane);
  return status ? *status : PaneStatus{};
}
