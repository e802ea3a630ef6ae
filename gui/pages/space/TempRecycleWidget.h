// The temporary-file and recycle-bin page: the settings part above a
// vertical splitter, the "Result" tab below it (the cleaner's advice or
// results, or the run's progress while a run goes on) and the "Statistics"
// tab (the sizes found before and left after each clean-up). The free-space pane
// forwards the controller's notifications to it and switches it between
// running and idle.
#pragma once

#include <QSplitter>
#include <QTabWidget>

#include "gui/pages/space/TempRecycleMainWidget.h"
#include "gui/pages/space/TempRecycleResultsWidget.h"
#include "gui/panels/ProtectStatsWidget.h"

class CScheduleInfo;
class CWhenToDoItWidget;

class CTempRecycleWidget : public CTempRecycleMainWidget {
  Q_OBJECT

 public:
  explicit CTempRecycleWidget(const CRecycleWidgetParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CTempRecycleWidget() override;

  // The settings part's handling, then the progress bar on a progress change.
  void OnModelChanged(unsigned flags);
  // True shows the progress page, false the results.
  void SetRunning(bool running);
  void ShowAdvice();
  void ShowResults();
  // The chart read again from the free-space model's history.
  void RefreshStatistics();
  // The "When to do it" line: the Helmsway schedule's next free-space run.
  void SetSchedule(const CScheduleInfo& schedule);

  void LoadSplitterSettings();
  void SaveSplitterSettings();

  QSplitter* Splitter() const { return m_splitter; }
  QTabWidget* Tabs() const { return m_tabs; }
  CTempRecycleProgressWidget* Progress() const { return m_progress; }
  CTempRecycleResultsWidget* Results() const { return m_results; }
  CRecycleStatsWidget* Statistics() const { return m_statistics; }
  CWhenToDoItWidget* WhenToDoIt() const { return m_whenToDoIt; }

 private:
  QSplitter* m_splitter = nullptr;
  CWhenToDoItWidget* m_whenToDoIt = nullptr;
  QTabWidget* m_tabs = nullptr;
  CTempRecycleResultsWidget* m_results = nullptr;
  CTempRecycleProgressWidget* m_progress = nullptr;
  CRecycleStatsWidget* m_statistics = nullptr;
};
