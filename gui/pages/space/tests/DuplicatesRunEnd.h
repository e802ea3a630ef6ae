// Waits for the end of a duplicates run the way the pane hears of it.
#pragma once

#include "gui/core/App.h"
#include "gui/foundation/View.h"

class CDuplicatesRunEnd : public IView {
 public:
  CDuplicatesRunEnd() { GetApp()->RegisterView(this); }
  ~CDuplicatesRunEnd() override { GetApp()->UnregisterView(this); }
  void SpaceAdviceReady(int section) override { ended = ended || section == SectionDuplicates; }
  void SpaceResultsReady(int section) override { ended = ended || section == SectionDuplicates; }
  void SpaceStopped(int section) override { ended = ended || section == SectionDuplicates; }
  bool ended = false;
};
