// CProtectMainWidget: the erase-traces page of the privacy pane: the
// settings block and the schedule line above a splitter, the "Result" tab
// (progress and result pages) and the "Statistics" tab below.
#pragma once

#include <QScrollArea>
#include <QSplitter>
#include <QTabWidget>

#include "gui/pages/privacy/ProtectWidget.h"
#include "gui/panels/ProtectCoreWidget.h"

class CBrowserProgressWidget;
class CBrowserResultsWidget;
class CProtectStatsWidget;
class CScheduleInfo;
class CWhenToDoItWidget;

class CProtectMainWidget : public CProtectCoreWidget {
  Q_OBJECT

 public:
  CProtectMainWidget(const CProtectWidgetParts& parts, int available_browsers, QWidget* parent = nullptr,
                     Qt::WindowFlags flags = {});
  ~CProtectMainWidget() override;

  void SetSchedule(const CScheduleInfo& schedule);
  void OnModelChanged(DWORD flags);
  void OnOperationStarted();
  void OnOperationStopped();
  void OnOperationCompleted();
  void OnAdviceReady();

  QSplitter* Splitter() const { return m_splitter; }
  QTabWidget* Tabs() const { return m_tabs; }
  CBrowserProgressWidget* ProgressPage() const { return m_progress; }
  CBrowserResultsWidget* ResultsPage() const { return m_results; }
  CWhenToDoItWidget* WhenToDoIt() const { return m_when; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FitSettings();

  const CModelSet& m_models;
  QSettings& m_settings;
  IController& m_controller;
  QSplitter* m_splitter = nullptr;
  QScrollArea* m_settingsArea = nullptr;
  // The user moved the splitter (now or in an earlier session): the
  // settings are no longer fitted to the page.
  bool m_placedByUser = false;
  CWhenToDoItWidget* m_when = nullptr;
  QTabWidget* m_tabs = nullptr;
  CBrowserResultsWidget* m_results = nullptr;
  CBrowserProgressWidget* m_progress = nullptr;
  CProtectStatsWidget* m_charts = nullptr;
};
