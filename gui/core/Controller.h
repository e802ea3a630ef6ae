// IController: what the panes, dialogs and widgets of the main program ask
// of the application as a whole and of the areas without a controller of
// their own; an area with one is asked through that (OptimizeArea.h, ...).
// The application object implements it; callers reach it with
// GetApp() and call it on the GUI thread only. Operations that start
// work on a server return at once; progress and the end arrive later
// through the client signals and reach the views (IView). A bool result
// says whether the work was handed to the server: a caller that gets false
// leaves its page as it was.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "common/records/StateToolRecords.h"

class IController {
 public:
  virtual ~IController() = default;

  // Areas, skins, wizard.
  virtual void SetPane(uint32_t area) = 0;
  virtual uint32_t GetPane() = 0;
  virtual void SetSkin(uint32_t skin) = 0;
  virtual void ShowOptimizerWizard() = 0;
  virtual bool ShowOptimizerWizardMode1() = 0;
  virtual bool AnalyzeAll(int ignored) = 0;

  // Updates, final actions.
  virtual void CheckForUpdates() = 0;
  virtual void RequestFinalAction(const std::u16string& text, int kind) = 0;
};
