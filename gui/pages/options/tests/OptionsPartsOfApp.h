// What the options notebook and its panes are handed, from the test's
// application object, as the program hands them.
#pragma once

#include "gui/core/App.h"
#include "gui/pages/options/OptionsNotebookParts.h"

inline COptionsNotebookParts OptionsPartsOfApp() {
  CApp& app = *GetApp();
  return {app,
          app.Registry(),
          app.Traces(),
          app.FreeSpace(),
          app.Duplicates(),
          app.ModelSet(),
          app.Settings(),
          [&app](IView* view) { app.RegisterView(view); },
          [&app](IView* view) { app.UnregisterView(view); },
          [&app] { app.RefreshDriveLists(); }};
}
