// What the optimise pane and its tabs are handed, from the test's
// application object as the program hands them; a test that records the
// area's calls, or the pane the next-run box opens, puts its own
// controller in place.
#pragma once

#include "gui/core/App.h"
#include "gui/pages/optimize/OptimizeWidgetParts.h"

inline COptimizeWidgetParts OptimizePartsOfApp(IOptimizeController* optimize = nullptr,
                                               IController* controller = nullptr) {
  CApp& app = *GetApp();
  return {optimize ? *optimize : app.Optimize(), controller ? *controller : app, app.ModelSet(), app.Settings(),
          [&app](IView* view) { app.UnregisterView(view); }};
}
