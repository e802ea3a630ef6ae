// The main panes and the part of the view interface the widget kit needs.
// The controller tells every registered view which main pane to show; the
// full view interface, with its other operations, belongs to the
// application core and extends this one.
#pragma once

// The main panes, one bit each; no other value names a pane.
enum TMainPane {
  MainPaneHome = 1,
  MainPaneOptimize = 2,
  MainPaneClean = 4,
  MainPaneRecycle = 8,
  MainPaneProtect = 16,
  MainPaneTweak = 32,
  MainPaneHelmsway = 64,
};

class IView {
 public:
  virtual ~IView() = default;
  // Shows the main pane `pane` (a TMainPane value); other values are
  // ignored.
  virtual void ShowPane(int pane) { (void)pane; }
};
