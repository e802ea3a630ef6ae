// CButtonsPanel: the main window's left column, 170 pixels wide. It
// stacks one button pane per area and raises the pane of the current area
// when the application tells the views of a pane switch; it enables and
// disables the panes' buttons when an operation starts, stops or ends.
// Only these broadcasts change a pane: a click merely asks the controller.
#pragma once

#include <QStackedWidget>
#include <functional>

#include "gui/foundation/Translation.h"
#include "gui/foundation/View.h"

class CAreaButtonsPane;
class CButtonsAutoPaneWidget;
class CButtonsCleanPaneWidget;
class CButtonsFileDuplicatesWidget;
class CButtonsFileShredderPaneWidget;
class CButtonsFreeSpacePaneWidget;
class CButtonsHomePaneWidget;
class CButtonsProtectPaneWidget;
class CButtonsSpaceExplorerWidget;
class CButtonsTweakPaneWidget;
class CModelSet;
class IController;
class IDuplicatesController;
class IFreeSpaceController;
class IRegistryController;
class IScheduleController;
class ITracesController;

// What the window that makes the column hands it: the controllers its
// panes call, the model set they and the column read, the optimise area's
// pane (made by the window; the column takes it into its stack) and where
// the column leaves the application's views when it goes.
struct CButtonsPanelParts {
  IController& controller;
  IRegistryController& registry;
  IFreeSpaceController& freeSpace;
  IDuplicatesController& duplicates;
  ITracesController& traces;
  IScheduleController& schedule;
  const CModelSet& models;
  CAreaButtonsPane* optimizePane;
  std::function<void(IView*)> unregisterView;
};

class CButtonsPanel : public QStackedWidget, public IView, public CTranslatable {
  Q_OBJECT

 public:
  // The panes' places in the stack.
  enum EStackIndex : int {
    HomeIndex = 0,
    OptimizeIndex = 1,
    CleanIndex = 2,
    FreeSpaceIndex = 3,
    ProtectIndex = 4,
    TweakIndex = 5,
    AutoIndex = 6,
    DuplicatesIndex = 7,
    ExplorerIndex = 8,
    ShredderIndex = 9,
  };

  explicit CButtonsPanel(const CButtonsPanelParts& parts, QWidget* parent = nullptr);
  // Leaves the application's views: a panel that goes is told nothing more.
  ~CButtonsPanel() override;
  QSize sizeHint() const override { return QSize(170, 400); }
  int CurrentPane() const { return currentPane; }

  CButtonsHomePaneWidget* HomePane() const { return homePane; }
  CAreaButtonsPane* OptimizePane() const { return optimizePane; }
  CButtonsCleanPaneWidget* CleanPane() const { return cleanPane; }
  CButtonsFreeSpacePaneWidget* FreeSpacePane() const { return freeSpacePane; }
  CButtonsProtectPaneWidget* ProtectPane() const { return protectPane; }
  CButtonsTweakPaneWidget* TweakPane() const { return tweakPane; }
  CButtonsAutoPaneWidget* AutoPane() const { return autoPane; }
  CButtonsFileDuplicatesWidget* DuplicatesPane() const { return duplicatesPane; }
  CButtonsSpaceExplorerWidget* ExplorerPane() const { return explorerPane; }
  CButtonsFileShredderPaneWidget* ShredderPane() const { return shredderPane; }

  // IView
  void SetPane(int pane) override;
  void SectionChanged() override;
  void UpdateDrive(unsigned flags, const std::u16string& volume) override;
  void OptimizeStarted(const std::u16string& volume) override;
  void OptimizeStopped(const std::u16string& volume) override;
  void OptimizeCompleted(const std::u16string& volume) override;
  void RegistryCleanStarted() override;
  void RegistryAnalysisStarted() override;
  void RegistryRestoreStarted() override;
  void RegistryStopped() override;
  void RegistryCompleted() override;
  void EnableRegistryFix(bool enable) override;
  void UpdateSpace(int section, unsigned flags) override;
  void SpaceStarted(int section) override;
  void SpaceStopped(int section) override;
  void SpaceAdviceReady(int section) override;
  void SpaceResultsReady(int section) override;
  void EnableSpaceFix(int section) override;
  void DisableSpaceFix(int section) override;
  void ProtectStarted(int mode, int section) override;
  void ProtectStopped(int section) override;
  void ProtectCompleted(int section) override;
  void TraceAdviceReady() override;
  void EnableTraceErase(bool enable) override;
  void EnableShredding(bool enable) override;
  void ScheduleChanged() override;
  using IView::SkinChanged;

 public slots:
  // Every pane's icons from the new skin, in stack order.
  void SkinChanged();
  void ShredderStarted();
  void ShredderStopped();
  void DuplicatesStarted();
  void DuplicatesStopped();
  void ExplorerStarted();
  void ExplorerStopped();

 private:
  // The optimise pane usable exactly while no chosen drive is busy.
  void EvaluateOptimizeInput();
  // EnableInput on the pane of a free-space section; others nothing.
  void EnableSpaceInput(int section, bool enable);
  // Actions of the free-space (1) or duplicates (2) pane usable exactly
  // when its model could start a run.
  void EvaluateSpaceStart(int section);
  void EnableProtectInput(int section, bool enable);

  const CModelSet& m_models;
  std::function<void(IView*)> m_unregisterView;
  CButtonsHomePaneWidget* homePane;
  CAreaButtonsPane* optimizePane;
  CButtonsCleanPaneWidget* cleanPane;
  CButtonsFreeSpacePaneWidget* freeSpacePane;
  CButtonsProtectPaneWidget* protectPane;
  CButtonsTweakPaneWidget* tweakPane;
  CButtonsAutoPaneWidget* autoPane;
  CButtonsFileDuplicatesWidget* duplicatesPane;
  CButtonsSpaceExplorerWidget* explorerPane;
  CButtonsFileShredderPaneWidget* shredderPane;
  int currentPane = 0;
};
