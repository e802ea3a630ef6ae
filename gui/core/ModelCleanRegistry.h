// CModelCleanRegistry: the registry cleaning area's model: the options of
// the registry cleaner, the progress and state of its current operation,
// the advice of the last analysis with its summary, and the history of
// errors found and fixed.
#pragma once

#include <memory>
#include <vector>

#include <QString>

#include "AdviceTableModels.h"
#include "ModelCommon.h"

// The summary the registry result pages show: a header (status icon name,
// mode, problem count) and one row per area. The pages fill it; the model
// owns the current one.
struct RegistrySummary {
  struct Row {
    QString icon;
    QString area;
    int count = 0;
  };
  QString icon;
  int mode = 0;
  int count = 0;
  std::vector<Row> rows;
};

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
  RegistrySummary* AdviceTree() const { return adviceTree.get(); }
  // The new summary replaces (deletes) the one held; the same one again
  // is kept.
  void SetAdviceTree(RegistrySummary* tree);
  CRegCleanerAdvice GetAdvice() const { return advice.Advice(); }
  void SetAdvice(const CRegCleanerAdvice& value) { advice.SetAdvice(value); }
  CCleanRegistryAdviceModel* AdviceModel() { return &advice; }

  ProgressState progress;
  bool askReanalyse = false;
  unsigned options = 0;
  int state = 0;  // 0 idle, 1 analysing, 2 cleaning, 3 backing up, 4 restoring
  std::unique_ptr<RegistrySummary> adviceTree;
  CCleanRegistryAdviceModel advice;
  HistorySeries history;
};
