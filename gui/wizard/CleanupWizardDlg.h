// CCleanupWizardDlg: the "Optimizer Wizard". One step per maintenance tool
// (registry, free space, traces, optimisation), on each the tool's options
// and whether it runs at once ("Run Now"), joins the Helmsway schedule, or
// both; a tool run at once shows its progress and then its results. The
// Helmsway step takes the schedule's timing and Finish stores the schedule.
// Mode 0 (schedule set-up) has no start or finish page and runs nothing;
// mode 1 (the full wizard) opens on the areas' health and ends on it.
// While it runs the dialog is a view: the tools' notices move it on.
#pragma once

#include <QDialog>
#include <QList>
#include <functional>
#include <vector>

#include "gui/foundation/Translation.h"
#include "gui/foundation/View.h"

class CBrowserProgressWidget;
class CBrowserResultsWidget;
class CCleanProgressWidget;
class CCleanResultsWidget;
class CCleanSettingsMainWidget;
class CCleanupWizardStartFinishPage;
class CHelmswayPage;
class COptimizeConfigPage;
class CProgressBanner;
class CProgressBar;
class CProtectCoreWidget;
class CSelectFreeSpaceDrivesWidget;
class CTempRecycleResultsWidget;
class CModelSet;
class IFreeSpaceController;
class IHealthController;
class IOptimizeController;
class IRegistryController;
class IScheduleController;
class ITracesController;
class QPushButton;
class QSettings;
class QStackedWidget;

// What the program hands the wizard: the controllers of the areas it sets
// up and runs, the model set it reads, the settings its pages keep their
// choices in, and the broadcasts' list of views it joins while it runs.
struct CCleanupWizardParts {
  IRegistryController& registry;
  IFreeSpaceController& freeSpace;
  ITracesController& traces;
  IOptimizeController& optimize;
  IScheduleController& schedule;
  IHealthController& health;
  CModelSet& models;
  QSettings& settings;
  std::function<void(IView*)> registerView;
  std::function<void(IView*)> unregisterView;
};

class CCleanupWizardDlg : public QDialog, public IView, public CTranslatable {
  Q_OBJECT

 public:
  enum Step : int {
    StepStart = 0,
    StepRegistry = 1,
    StepFreeSpace = 2,
    StepTraces = 3,
    StepOptimization = 4,
    StepHelmsway = 5,
    StepFinished = 6,
  };
  // Page indexes of a tool step.
  enum ToolPage : int { PageSettings = 0, PageProgress = 1, PageResults = 2 };
  using StepGroup = QList<QWidget*>;

  CCleanupWizardDlg(const CCleanupWizardParts& parts, bool mode, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CCleanupWizardDlg() override;

  int CurrentStep() const { return m_step; }
  int CurrentPage() const { return m_page; }
  int StepCount() const { return static_cast<int>(m_groups.size()); }
  // True when the start page chooses the section and its step's choice
  // has the schedule bit.
  bool IsSectionScheduled(int section) const;
  bool AnyTaskScheduled() const;
  // The when-to-run choice of tool step 1 to 4 (bit 1 run now, 2 schedule).
  int WhenChoice(int step) const;
  void SetWhenChoice(int step, int choice);

  CProgressBanner* Banner() const { return m_banner; }
  QStackedWidget* Pages() const { return m_stack; }
  QPushButton* CancelButton() const { return m_cancel; }
  QPushButton* BackButton() const { return m_back; }
  QPushButton* NextButton() const { return m_next; }
  QPushButton* FinishButton() const { return m_finish; }
  CCleanupWizardStartFinishPage* StartPage() const { return m_startPage; }
  CCleanupWizardStartFinishPage* FinishPage() const { return m_finishPage; }
  CHelmswayPage* HelmswayPage() const { return m_helmsway; }
  COptimizeConfigPage* OptimizePage() const { return m_optimize; }
  CCleanSettingsMainWidget* RegistryPage() const { return m_registry; }
  CSelectFreeSpaceDrivesWidget* FreeSpacePage() const { return m_freeSpace; }
  CProtectCoreWidget* TracesPage() const { return m_traces; }
  CBrowserProgressWidget* TracesProgressPage() const { return m_tracesProgress; }

  // The tools' notices.
  void UpdateRegistry(unsigned flags) override;
  void RegistryCleanStarted() override;
  void RegistryAnalysisStarted() override;
  void RegistryStopped() override;
  void RegistryCompleted() override;
  void UpdateSpace(int section, unsigned flags) override;
  void SpaceStarted(int section) override;
  void SpaceStopped(int section) override;
  void SpaceAdviceReady(int section) override;
  void SpaceResultsReady(int section) override;
  void UpdateProtect(unsigned flags, int section) override;
  void ProtectStarted(int mode, int section) override;
  void ProtectStopped(int section) override;
  void ProtectCompleted(int section) override;

 public slots:
  void OnCancel();
  void OnNext();
  void OnBack();
  void OnFinish();
  void SetButtonsEnable();
  void SetButtonsDisable();
  void OnRunNow();

 private:
  void BuildPages(bool mode);
  void Navigate(bool back, bool stay);
  void FillHelmswaySummary();
  bool StartCurrentTask();
  void LoadFromSchedule(bool mode);
  bool SaveSchedule();
  bool IsSectionChosen(int section) const;
  // False, after a warning, when a timed trigger starts in the past.
  bool TriggerStartsInFuture();
  void MoveOnFromProgress(int step);
  void RegistryRunEnded(bool completed);
  void FreeSpaceRunEnded(bool loadResults);
  void TracesRunEnded(bool completed);

  QStackedWidget* m_stack = nullptr;
  CProgressBanner* m_banner = nullptr;
  std::vector<StepGroup> m_groups;
  CCleanupWizardStartFinishPage* m_startPage = nullptr;
  CCleanupWizardStartFinishPage* m_finishPage = nullptr;
  QPushButton* m_cancel = nullptr;
  QPushButton* m_back = nullptr;
  QPushButton* m_next = nullptr;
  QPushButton* m_finish = nullptr;
  CHelmswayPage* m_helmsway = nullptr;
  COptimizeConfigPage* m_optimize = nullptr;
  CCleanSettingsMainWidget* m_registry = nullptr;
  CSelectFreeSpaceDrivesWidget* m_freeSpace = nullptr;
  CProtectCoreWidget* m_traces = nullptr;
  CCleanProgressWidget* m_registryProgress = nullptr;
  CCleanResultsWidget* m_registryResults = nullptr;
  CBrowserResultsWidget* m_tracesResults = nullptr;
  CBrowserProgressWidget* m_tracesProgress = nullptr;
  CProgressBar* m_freeSpaceProgress = nullptr;
  CTempRecycleResultsWidget* m_freeSpaceResults = nullptr;
  CCleanupWizardParts m_parts;
  int m_step = 0;
  int m_page = 0;
  // The when-to-run choice of the step Next last applied.
  int m_appliedChoice = 0;
};

// Runs the wizard modally in the mode (0 schedule set-up, 1 full), heard
// by the application's notices while it is open.
void RunCleanupWizard(const CCleanupWizardParts& parts, int mode);
