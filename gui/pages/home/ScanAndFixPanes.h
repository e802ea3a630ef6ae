// The left column's panes of the areas that first find and then fix: the
// registry cleaner, the temporary files and recycle bin, the duplicate
// files and the browser and computer traces. Each has an Actions button
// whose menu offers find, fix and both (the registry also roll back) and a
// Stop button. A pane is idle (Actions usable, Stop not) or running (the
// reverse), and changes only when the column tells it what the
// application broadcast: a click that the controller refuses leaves it as
// it was. Each is handed its area's controller and the model set it reads.
#pragma once

#include "gui/panels/ButtonsPaneWidget.h"

class CMainNavSubButton;
class CModelSet;
class IDuplicatesController;
class IFreeSpaceController;
class IRegistryController;
class ITracesController;
class QAction;

// What the four panes share: the Actions button with its menu, Stop, and
// the frame with the title in the area's place.
class CActionsStopPane : public CDeferredButtonsPane {
  Q_OBJECT

 public:
  explicit CActionsStopPane(IController& controller, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  const CNavFrame& Frame() const { return m_frame; }
  CMainNavSubButton* ActionsButton() const { return actionsButton; }
  CMainNavSubButton* StopButton() const { return stopButton; }

 public slots:
  void SkinChanged();

 protected:
  QAction* NewAction(const char* text);
  // The Actions and Stop buttons, the menu of `menu` in its order, the
  // frame with the title `title` at the entry of `area`.
  void BuildActionsFrame(int area, const char* title, std::initializer_list<QAction*> menu);
  // Idle: Actions usable and Stop not; running: the reverse.
  void SetIdle(bool idle);
  // While a run goes on nothing; else Actions usable exactly when `ready`.
  void SetReady(bool ready);
  // A warning titled "Not enough data" with only an Ok button.
  void WarnNotEnoughData(const char* text);

  CMainNavSubButton* actionsButton = nullptr;
  CMainNavSubButton* stopButton = nullptr;

 private:
  CNavFrame m_frame;
};

class CButtonsCleanPaneWidget : public CActionsStopPane {
  Q_OBJECT

 public:
  CButtonsCleanPaneWidget(IController& controller, IRegistryController& registry, const CModelSet& models,
                          QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  QAction* RollBackAction() const { return rollBackAction; }
  QAction* FixAction() const { return fixAction; }

 public slots:
  // Also asks the registry cleaner, each time, whether a rollback is
  // available; "Roll Back" is usable only on a clear yes.
  void EnableInput(bool enable = true);
  void EnableFix(bool enable = true);
  void OnFix();
  void OnQuickScan();
  void OnRollBack();
  void OnStop();
  void OnAnalyzeAndFix();

 protected:
  void Build() override;

 private:
  IRegistryController& m_registry;
  const CModelSet& m_models;
  QAction* analyzeAndFixAction = nullptr;
  QAction* analyzeAction = nullptr;
  QAction* fixAction = nullptr;
  QAction* rollBackAction = nullptr;
};

class CButtonsFileDuplicatesWidget : public CActionsStopPane {
  Q_OBJECT

 public:
  CButtonsFileDuplicatesWidget(IController& controller, IDuplicatesController& duplicates, const CModelSet& models,
                               QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  QAction* FixAction() const { return fixAction; }

 public slots:
  void EnableInput(bool enable = true);
  void EnableStart(bool enable = true);
  void EnableFix(bool enable = true);
  void OnStop();
  void OnFix();
  void OnAnalyze();

 protected:
  void Build() override;

 private:
  IDuplicatesController& m_duplicates;
  const CModelSet& m_models;
  QAction* analyzeAction = nullptr;
  QAction* fixAction = nullptr;
};

class CButtonsFreeSpacePaneWidget : public CActionsStopPane {
  Q_OBJECT

 public:
  CButtonsFreeSpacePaneWidget(IController& controller, IFreeSpaceController& freeSpace, const CModelSet& models,
                              QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  QAction* FixAction() const { return fixAction; }

 public slots:
  void EnableInput(bool enable = true);
  void EnableStart(bool enable = true);
  void EnableFix(bool enable = true);
  void OnAnalyzeAndFix();
  void OnAnalyze();
  void OnFix();
  void OnStop();

 protected:
  void Build() override;

 private:
  IFreeSpaceController& m_freeSpace;
  const CModelSet& m_models;
  QAction* analyzeAction = nullptr;
  QAction* fixAction = nullptr;
  QAction* analyzeAndFixAction = nullptr;
};

class CButtonsProtectPaneWidget : public CActionsStopPane {
  Q_OBJECT

 public:
  CButtonsProtectPaneWidget(IController& controller, ITracesController& traces, const CModelSet& models,
                            QWidget* parent = nullptr, Qt::WindowFlags flags = {});

 public slots:
  void EnableInput(bool enable = true);
  void EnableErase(bool enable = true);
  void OnAnalyzeAndFix();
  void OnStop();
  void OnFix();
  void OnAnalyze();

 protected:
  void Build() override;

 private:
  ITracesController& m_traces;
  const CModelSet& m_models;
  QAction* analyzeAction = nullptr;
  QAction* fixAction = nullptr;
  QAction* analyzeAndFixAction = nullptr;
};
