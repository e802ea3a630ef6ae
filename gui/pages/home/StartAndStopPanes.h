// The left column's panes of the areas whose actions start a run and stop
// it (the Helmsway schedule, the shredder, the space explorer) and of the
// tweaks area, which has only a hint. They act through the controllers
// they are handed and change their buttons only when the column tells them
// what the application broadcast.
#pragma once

#include "gui/panels/ButtonsPaneWidget.h"

class CMainNavSubButton;
class CModelSet;
class IFreeSpaceController;
class IScheduleController;
class ITracesController;
class QAction;

class CButtonsAutoPaneWidget : public CDeferredButtonsPane {
  Q_OBJECT

 public:
  CButtonsAutoPaneWidget(IController& controller, IScheduleController& schedule, const CModelSet& models,
                         QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  // The buttons and the schedule item from the model set's schedule and
  // whether a run of it is going on; nothing before the pane is built.
  void UpdateScheduleState();
  const CNavFrame& Frame() const { return m_frame; }
  CMainNavSubButton* SetButton() const { return setButton; }
  CMainNavSubButton* RunNowButton() const { return runNowButton; }
  CMainNavSubButton* StopButton() const { return stopButton; }
  QAction* WizardAction() const { return wizardAction; }
  QAction* ToggleAction() const { return toggleAction; }

 public slots:
  void SkinChanged();
  void OnStartWizard();
  void OnToggleEnabled();
  void OnRunNow();
  void OnStop();

 protected:
  void Build() override;

 private:
  IScheduleController& m_schedule;
  const CModelSet& m_models;
  CNavFrame m_frame;
  CMainNavSubButton* setButton = nullptr;
  CMainNavSubButton* runNowButton = nullptr;
  CMainNavSubButton* stopButton = nullptr;
  QAction* wizardAction = nullptr;
  QAction* toggleAction = nullptr;
};

class CButtonsFileShredderPaneWidget : public CDeferredButtonsPane {
  Q_OBJECT

 public:
  CButtonsFileShredderPaneWidget(IController& controller, ITracesController& traces, const CModelSet& models,
                                 QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  const CNavFrame& Frame() const { return m_frame; }
  CMainNavSubButton* StartButton() const { return startButton; }
  CMainNavSubButton* StopButton() const { return stopButton; }

 public slots:
  void SkinChanged();
  // "Permanently Delete" usable or not; the shredder page reports whether
  // its list has files.
  void EnableStart(bool enable = true);
  // Running (false): "Permanently Delete" off, Stop on. Idle (true): Stop
  // off; "Permanently Delete" waits for EnableStart.
  void EnableInput(bool enable = true);
  void OnStart();
  void OnStop();

 protected:
  void Build() override;

 private:
  ITracesController& m_traces;
  const CModelSet& m_models;
  CNavFrame m_frame;
  CMainNavSubButton* startButton = nullptr;
  CMainNavSubButton* stopButton = nullptr;
};

class CButtonsSpaceExplorerWidget : public CDeferredButtonsPane {
  Q_OBJECT

 public:
  CButtonsSpaceExplorerWidget(IController& controller, IFreeSpaceController& freeSpace, QWidget* parent = nullptr,
                              Qt::WindowFlags flags = {});
  const CNavFrame& Frame() const { return m_frame; }
  CMainNavSubButton* AnalyzeButton() const { return analyzeButton; }
  CMainNavSubButton* StopButton() const { return stopButton; }

 public slots:
  void SkinChanged();
  void EnableInput(bool enable = true);
  void OnStart();
  void OnStop();

 protected:
  void Build() override;

 private:
  IFreeSpaceController& m_freeSpace;
  CNavFrame m_frame;
  CMainNavSubButton* analyzeButton = nullptr;
  CMainNavSubButton* stopButton = nullptr;
};

class CButtonsTweakPaneWidget : public CDeferredButtonsPane {
  Q_OBJECT

 public:
  explicit CButtonsTweakPaneWidget(IController& controller, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  const CNavFrame& Frame() const { return m_frame; }

 public slots:
  void SkinChanged();

 protected:
  void Build() override;

 private:
  CNavFrame m_frame;
};
