// CModelCleanRegistry: the registry cleaning area's model: the options of
// the registry cleaner, the progress and state of its current operation,
// the advice of the last analysis with its summary, and the history of
// errors found and fixed.
#pragma once

#include <memory>

#include "gui/core/AdviceTableModels.h"
#include "gui/core/CleanRunSummary.h"
#include "gui/core/ModelCommon.h"

class CModelCleanRegistry : public CModelCommon {
 public:
  // The nine areas' option bits, and the backup before deletion.
  static constexpr unsigned kAreaBits = 0x1FF;
  static constexpr unsigned kBackupBit = 0x8000000;

  bool IsBusy() const override { return progress.IsPresent(); }
  bool IsReady() const override { return true; }

  void SetOptions(unsigned mask) { options = mask; }
  unsigned Options() const { return options; }
  bool AnySectionSelected() const { return (options & kAreaBits) != 0; }
  void SetState(int value) { state = value; }
  int State() const { return state; }
  CCleanRunSummary* AdviceTree() const { return adviceTree.get(); }
  // The new summary replaces (deletes) the one held; the same one again
  // is kept.
  void SetAdviceTree(CCleanRunSummary* tree);
  CRegCleanerAdvice GetAdvice() const { return advice.Advice(); }
  void SetAdvice(const CRegCleanerAdvice& value) { advice.SetAdvice(value); }
  CCleanRegistryAdviceModel* AdviceModel() { return &advice; }

  ProgressState progress;
  bool askReanalyse = false;
  unsigned options = 0;
  int state = 0;  // 0 idle, 1 analysing, 2 cleaning, 3 backing up, 4 restoring
  std::unique_ptr<CCleanRunSummary> adviceTree;
  CCleanRegistryAdviceModel advice;
  HistorySeries history;
};
