// What the window that makes the optimise pane hands it, and the pane hands
// on to its drive table, tabs, map and dialogs: the optimise area's
// controller, the application's controller (the Helmsway pane the next-run
// box opens), the models it shows (the drive model, the schedule) and the
// program's settings, where the splitter's place and the table's header
// are kept; and how the pane leaves the application's list of views as it
// goes.
#pragma once

#include <functional>

class CModelSet;
class IController;
class IOptimizeController;
class IView;
class QSettings;

struct COptimizeWidgetParts {
  IOptimizeController& optimize;
  IController& app;
  const CModelSet& models;
  QSettings& settings;
  std::function<void(IView*)> unregisterView;
};
