// CApp: the main program's QApplication and, at the same time, its
// controller. It connects the servers at start, owns the model set the
// panes show, the registered views it tells of every change, the program's
// Qt settings, the final-action timer and the hooks of the dialogs above
// its layer. One exists per process, from main to the end of the run; the
// rest of the user interface reaches it through the free accessors of
// AppAccess.h and the areas' getters.
//
// An area with a controller of its own (COptimizeController, ...) is a
// member it hands out, which owns the area's client; the operations of the
// other areas are spread over one source file per area (AppTraces.cpp,
// ...), declared here, each area's helpers in its own section below.
#pragma once

#include <QApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "AppAccess.h"
#include "Controller.h"
#include "DuplicatesController.h"
#include "FreeSpaceController.h"
#include "KvSingleApp.h"
#include "ModelSet.h"
#include "Nq2AgentInterface.h"
#include "Nq2FileShredderInterface.h"
#include "Nq2TraceEraserInterface.h"
#include "OptimizeController.h"
#include "RegistryController.h"
#include "RunNotices.h"
#include "Translatable.h"
#include "View.h"

class QMessageBox;
class QWidget;

class CApp : public QApplication, public CKvSingleApp, public IController, public virtual CTranslatable {
  Q_OBJECT

 public:
  // Dialogs of the pages, which lie above this layer: the program installs
  // them before it builds the application object. Unset, the operation
  // shows nothing.
  using DialogHook = std::function<void(QWidget* parent)>;
  using WizardHook = std::function<void(int mode)>;
  // The support dialog, run modally with the main window as parent.
  static void SetSupportDialogHook(DialogHook hook);
  // The optimiser wizard in mode 0 or 1, run modally; it registers its
  // view for as long as it is open.
  static void SetOptimizerWizardHook(WizardHook hook);
  // The options notebook, run modally with the main window as parent.
  static void SetOptionsDialogHook(DialogHook hook);

  CApp(int& argc, char** argv);
  ~CApp() override;

  // Views.
  void RegisterView(IView* view);
  void UnregisterView(IView* view);
  const std::vector<IView*>& Views() const { return m_views; }
  // Calls `operation` with `args` on every registered view, first to last.
  template <typename... Params, typename... Args>
  void Broadcast(void (IView::*operation)(Params...), Args&&... args) {
    for (size_t i = 0; i < m_views.size(); ++i) (m_views[i]->*operation)(args...);
  }

  CModelSet& ModelSet() { return m_modelSet; }
  const CModelSet& ModelSet() const { return m_modelSet; }
  QSettings& Settings() { return m_settings; }
  QTimer& FinalActionTimer() { return m_finalActionTimer; }

  // The areas' controllers.
  COptimizeController& Optimize() { return m_optimize; }
  CRegistryController& Registry() { return m_registry; }
  CFreeSpaceController& FreeSpace() { return m_freeSpace; }
  CDuplicatesController& Duplicates() { return m_duplicates; }

  // Clients.
  CNq2AgentInterface& Agent() { return m_agent; }
  CNq2TraceEraserInterface& TraceEraser() { return m_traceEraser; }
  CNq2FileShredderInterface& FileShredder() { return m_fileShredder; }
  // Whether the agent client was initialised (only when the engine was
  // reachable at start).
  bool IsAgentInitialized() const { return m_agentInitialized; }
  // The clients as the constructor connected them, in order, each with its
  // answer; the support information shows it.
  struct StartupStep {
    const char* client;
    HRESULT result;
  };
  const std::vector<StartupStep>& StartupSteps() const { return m_startupSteps; }

  // Optimise, free-space and duplicates drive lists, in that order.
  void RefreshDriveLists();
  // Also the window the program's dialogs are centred on.
  void SetMainWindow(QWidget* window);
  QWidget* GetMainWindow() const { return m_mainWindow; }
  void SetExiting() { m_exiting = true; }
  Q_INVOKABLE bool IsExiting() const { return m_exiting; }
  // Whether the program starts with the user's session.
  bool IsRunOnStart();
  void ShowSupportDialog();
  void ShowOptionsDialog();
  // Why a cancelled elevation prompt stops a cleaning (panes 2, 4, 8).
  void ShowUacCancelExplanation(int pane);
  // Offers the optimiser wizard once, on the first start.
  virtual void OfferWizardOnStart();

  // The schedule value in the model set, read again from the agent.
  void RefreshScheduleState();
  // IView::ScheduleChanged on every view.
  void BroadcastScheduleChanged();

  // IController -------------------------------------------------------
  void SetPane(uint32_t area) override;
  uint32_t GetPane() override;
  void SetSkin(uint32_t skin) override;
  void ShowOptimizerWizard() override;
  bool ShowOptimizerWizardMode1() override;
  bool AnalyzeAll(int ignored) override;
  void RunScheduleNow() override;
  void StopSchedule() override;
  void SetHelmswayEnabled(bool enabled) override;
  bool SaveHelmswayRegistryOptions(const CRegistryTask& task) override;
  bool SaveHelmswayFreeSpaceOptions(const CFreeSpaceTask& task) override;
  bool SaveHelmswayEraseTracesOptions(const CEraseTracesTask& task) override;
  bool SaveHelmswayOptimizeOptions(const COptimizeTask& task) override;
  void SaveHelmswayTiming(const CScheduleTrigger& trigger) override;
  bool SaveHelmswaySchedule(const CScheduleInfo& info) override;
  void DeleteHelmswaySchedule() override;
  void RefreshShredderModel() override;
  bool EraseTraces() override;
  bool RescanTraces() override;
  bool AnalyzeTraces() override;
  bool FixTraceAdvice(CAllUsersBrowserAdvice advice) override;
  void StopTraces() override;
  bool ShredFiles() override;
  void StopShredder() override;
  void SetTraceOptions(uint32_t methods, uint32_t browsers) override;
  void ResetTraceOptions() override;
  void SetProtectSection(int section) override;
  void CheckForUpdates() override;
  void UpdateOptimizationHealth() override;
  void UpdateRegistryHealth() override;
  void UpdateFreeSpaceHealth() override;
  void UpdateTracesHealth() override;
  void UpdateAllHealth() override;
  void RequestFinalAction(const std::u16string& text, int kind) override;

  // Area operations the pages call through the application object -----
  // Optimisation: the worst file and free-space fragmentation over the
  // drives, both -1.0 when unknown.
  virtual void GetOptimizationHistory(double& file_fragmentation, double& free_space_fragmentation);
  // The registry cleaner's totals, from the agent.
  virtual void GetRegistryCleanerTotals(int& com, int& startup, int& shared_dlls, int& fonts, int& app_info,
                                        int& file_extensions, int& shared_folders, int& help, int& mru_keys);
  // The free-space totals, from the agent.
  virtual void GetFreeSpaceTotals(double& total_size, double& free_space, double& recycle_bin, double& temp_files);
  // Traces.
  virtual bool AnalyzeTracesWith(bool history, bool mru, bool cache, bool cookies, bool browser_history,
                                 bool firefox, bool explorer, bool netscape, bool opera);
  virtual void EnableTraceErase(bool enable);
  virtual void EnableShredding(bool enable);
  virtual void GetEraseTracesTotals(int& computer_history, int& computer_mru, int& browser_cache,
                                    int& browser_cookies, int& browser_history);

 signals:
  void SystemTrayProgressBusy(CModelCommon::TPaneType pane, bool busy);
  void SystemTrayProgressTooltip(CModelCommon::TPaneType pane, QString text);
  void SystemTrayMessage(QString text);
  void BusySignal();
  void IdleSignal();
  void SkinChanged();
  void NeedRefreshShredderModel();
  void ApplyAllDrives(bool all);
  // From the single-instance listener's thread; connect it queued.
  void messageReceived(QString message);

 public slots:
  void OnMessageReceived(QString message);
  void SetIsRunOnStart(bool enabled);
  void CleanAllInterfaces();
  void OnScheduleStarted(std::u16string name);
  void OnScheduleStopped(std::u16string name);

  void OnUpdateProtectBrowserProgress(QString text, int percent);
  void OnProtectBrowserCompleted();
  void OnProtectBrowserStarted();
  void OnProtectBrowserStopped();
  void OnUpdateProtectShredderProgress(QString text, int percent);
  void OnProtectShredderCompleted();

  void DisplayNeedReboot(QString text);
  void DisplayNeedLogoff(QString text);
  void DisplayNeedCloseIe(QString text);
  void DoPickFinalAction();
  void RestartFinalActionTimer();
  void IgnoreFinalAction();
  void DoFinalReboot();
  void DoFinalLogout();
  void DoFinalCloseIE();

 protected:
  // IKvSingleApp: relays the text as messageReceived (listener thread).
  void OnMessage(const InstanceMessage& message) override;

 private:
  // The first refresh, in its order.
  void RefreshAll();

  // Each area's part of the first refresh and of the signal wiring (in
  // the area's own file).
  void RefreshTracesPane();
  void ConnectTraceEraserSignals();

  // Traces helpers (AppTraces.cpp).
  // True, after telling the user, when a browser of the mask (its bits as
  // the trace eraser numbers them) runs.
  bool RefuseWhileBrowsersRun(unsigned browsers, bool analysis);
  void CopyTraceOptions(unsigned methods, bool firefox, bool explorer, bool netscape, bool opera);
  // Prepares a trace run and starts it; undone when the eraser refuses.
  bool StartTraceRun(const std::function<HRESULT()>& start, int mode);
  void BroadcastProtectUpdate(unsigned flags, int section);
  void PrepareProtectRun(int section);
  void EndProtectRun(int section);
  void RefreshAvailableBrowsers();
  void RefreshEraseTracesHistory();
  CRunNotices m_traceNotices;

  // Health helpers (AppHealth.cpp).
  void ComputeRegistryStatus();
  void ComputeFreeSpaceStatus();
  void ComputeTracesStatus();
  void ComputeOptimizationStatus();
  void ComputeOverallStatus();
  void ComputeAllStatuses();

 public:
  // "1.5 KB", "1024 MB", "1 TB" ...: the statistics pages' byte counts.
  static QString FormatByteSize(double bytes);

 private:

  // Final-action helpers (AppFinalActions.cpp).
  // The permission box still open, or null.
  QMessageBox* OpenFinalActionBox() const;

  // Update-launcher helpers (AppUpdate.cpp).

  // Skin helpers (AppSkin.cpp).

  // Schedule helpers (AppSchedule.cpp).
  // The installed optimiser wizard in `mode`, if any (App.cpp).
  void RunOptimizerWizard(int mode);
  // A copy of the model set's schedule to change one part of and save;
  // one with a default task set when none is defined yet.
  CScheduleInfo EditableHelmswaySchedule();

  // Members, in construction order.
  CNq2AgentInterface m_agent{nullptr};
  COptimizeController m_optimize{*this};
  CRegistryController m_registry{*this};
  CFreeSpaceController m_freeSpace{*this};
  CDuplicatesController m_duplicates{*this};
  CNq2TraceEraserInterface m_traceEraser;
  CNq2FileShredderInterface m_fileShredder;
  std::vector<IView*> m_views;
  CModelSet m_modelSet;
  QSettings m_settings;
  QTimer m_finalActionTimer;
  QWidget* m_mainWindow = nullptr;
  bool m_exiting = false;
  bool m_agentInitialized = false;
  std::vector<StartupStep> m_startupSteps;

  // ---- Optimisation, final actions, skins and update (their own files) ----
 public:
  // The windows of the drive pages, which lie above this layer; the program
  // installs them before it builds the application object. Unset, the
  // selected-files run starts nothing and the drive settings show nothing.
  using SelectedFilesHook = std::function<QStringList(const QString& root, QWidget* parent)>;
  using DrivePropertiesHook = std::function<void(const std::list<std::u16string>& volumes)>;
  static void SetSelectedFilesHook(SelectedFilesHook hook);
  static void SetDrivePropertiesHook(DrivePropertiesHook hook);
  // Run the hooks above.
  QStringList PickSelectedFiles(const QString& root, QWidget* parent);
  void ShowDriveSettings(const std::list<std::u16string>& volumes);
  // The resources' style sheet "qss/<name lower-cased>.qss" applied to the
  // whole application.
  void LoadStyleSheet(const QString& name);
  // How long "later" waits before the permission box comes back.
  void SetFinalActionReminderMs(int ms) { m_finalActionReminderMs = ms; }

 private:
  int m_finalActionReminderMs = 300000;
};

// The application object: the Qt application taken as CApp, unchecked.
CApp* GetApp();
// The application object when it is a CApp, else null (a test's plain
// application).
inline CApp* RunningApp() { return qobject_cast<CApp*>(QCoreApplication::instance()); }
