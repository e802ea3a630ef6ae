// What the free-space pane and its pages are handed, from the test's
// application object as the program hands them; a test that records an
// area's calls puts its own controller in that area's place.
#pragma once

#include "gui/core/App.h"
#include "gui/pages/space/RecycleWidgetParts.h"

inline CRecycleWidgetParts SpacePartsOfApp(IFreeSpaceController* freeSpace = nullptr,
                                           IDuplicatesController* duplicates = nullptr) {
  CApp& app = *GetApp();
  return {freeSpace ? *freeSpace : app.FreeSpace(), duplicates ? *duplicates : app.Duplicates(), app.ModelSet(),
          app.Settings(), app};
}
