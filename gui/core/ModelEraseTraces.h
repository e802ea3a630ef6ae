// CModelEraseTraces: the traces and shredder area's model: the progress of
// the trace eraser's and the shredder's runs, the section shown, the five
// trace histories, the kinds and browsers chosen and found, the browser
// advice table and the files queued for shredding.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "gui/core/AdviceTableModels.h"
#include "gui/core/ModelCommon.h"

class CModelEraseTraces : public CModelCommon {
 public:
  CModelEraseTraces();
  ~CModelEraseTraces();

  bool IsBusy() const override { return traceProgress.IsPresent(); }
  bool IsReady() const override { return true; }
  // Every kind of trace, every browser.
  void SetDefaultOptions() override;

  void SetCleaningMethod(unsigned mask) { cleaningMethod = mask; }
  unsigned CleaningMethod() const { return cleaningMethod; }
  void SetSelectedBrowsers(unsigned mask) { selectedBrowsers = mask; }
  unsigned SelectedBrowsers() const { return selectedBrowsers; }
  void SetAvailableBrowsers(unsigned mask) { availableBrowsers = mask; }
  unsigned AvailableBrowsers() const { return availableBrowsers; }
  // Some browser both found and chosen.
  bool AnyBrowserTraceSelected() const;
  // Whether the pane's erase or shred action has something to act on.
  bool IsAnySelected(CModelCommon::TPaneType pane) const;
  const std::u16string& ShredFileAt(size_t index) const;
  std::list<std::u16string> ShredFiles() const { return shredFiles; }
  CBrowserAdviceModel* BrowserAdviceModel() const { return m_browserAdviceModel.get(); }

  ProgressState traceProgress;
  ProgressState shredProgress;
  int section = 0;
  HistorySeries computerHistory;
  HistorySeries recentFilesHistory;
  HistorySeries cacheHistory;
  HistorySeries cookiesHistory;
  HistorySeries browserHistory;
  unsigned cleaningMethod = 0;
  unsigned selectedBrowsers = 0;
  unsigned availableBrowsers = 0;
  std::list<std::u16string> shredFiles;

 private:
  std::unique_ptr<CBrowserAdviceModel> m_browserAdviceModel;
};
