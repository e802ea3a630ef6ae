// CApp: the main program's QApplication and, at the same time, its
// controller. It connects the servers at start, owns the model set the
// panes show, the registered views it tells of every change, the program's
// Qt settings, the final-action timer and the hooks of the dialogs above
// its layer. One exists per process, from main to the end of the run; the
// main window hands each page what it uses of it when it makes the page.
//
// Each area (optimise, registry, health, traces and shredder, schedule,
// free space, duplicates) has a controller of its own, a member it hands
// out, which owns the area's client and sees this object only through its
// host interface (ControllerHosts.h and the controller's header); what is
// left here (final actions, updates, skins) is spread over App*.cpp, one
// file per concern.
#pragma once

#include <QApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "common/translation/Translatable.h"
#include "gui/clients/Nq2AgentInterface.h"
#include "gui/core/Controller.h"
#include "gui/core/DuplicatesController.h"
#include "gui/core/FinalActionPrompt.h"
#include "gui/core/FreeSpaceController.h"
#include "gui/core/HealthController.h"
#include "gui/core/KvSingleApp.h"
#include "gui/core/ModelSet.h"
#include "gui/core/OptimizeController.h"
#include "gui/core/RegistryController.h"
#include "gui/core/RunNotices.h"
#include "gui/core/ScheduleController.h"
#include "gui/core/TracesController.h"
#include "gui/foundation/View.h"

class QWidget;

class CApp : public QApplication,
             public CKvSingleApp,
             public IController,
             public IOptimizeHost,
             public IRegistryHost,
             public IHealthHost,
             public ITracesHost,
             public IScheduleHost,
             public IFreeSpaceHost,
             public IDuplicatesHost,
             public virtual CTranslatable {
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

  // When the servers are connected and the first refresh is made: while
  // the application object is built (what a test's object does), or by
  // ConnectServers() once the program's main window is on the screen.
  enum class ServerStart { AtConstruction, Later };
  CApp(int& argc, char** argv, ServerStart start = ServerStart::AtConstruction);
  ~CApp() override;

  // Connects the clients in their order, makes the first refresh and, when
  // views already show the models, tells them of everything it read. Only
  // the first call does anything.
  void ConnectServers();
  bool AreServersConnected() const { return m_serversConnected; }

  // Views.
  void RegisterView(IView* view);
  void UnregisterView(IView* view);
  const std::vector<IView*>& Views() const override { return m_views; }
  // Calls `operation` with `args` on every registered view, first to last.
  template <typename... Params, typename... Args>
  void Broadcast(void (IView::*operation)(Params...), Args&&... args) {
    for (size_t i = 0; i < m_views.size(); ++i) (m_views[i]->*operation)(args...);
  }

  CModelSet& ModelSet() override { return m_modelSet; }
  const CModelSet& ModelSet() const { return m_modelSet; }
  QSettings& Settings() override { return m_settings; }
  // The final actions runs ask for, offered to the user.
  CFinalActionPrompt& FinalActionPrompt() override { return m_finalActionPrompt; }

  // The areas' controllers.
  COptimizeController& Optimize() { return m_optimize; }
  CRegistryController& Registry() { return m_registry; }
  CHealthController& Health() override { return m_health; }
  CTracesController& Traces() { return m_traces; }
  CScheduleController& Schedule() { return m_schedule; }
  CFreeSpaceController& FreeSpace() { return m_freeSpace; }
  CDuplicatesController& Duplicates() { return m_duplicates; }

  // Clients.
  CNq2AgentInterface& Agent() override { return m_agent; }
  // Whether the agent client was initialised (only when the engine was
  // reachable at start).
  bool IsAgentInitialized() const override { return m_agentInitialized; }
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
  QWidget* GetMainWindow() const override { return m_mainWindow; }
  void SetExiting() { m_exiting = true; }
  Q_INVOKABLE bool IsExiting() const { return m_exiting; }
  // Whether the program starts with the user's session.
  bool IsRunOnStart();
  void ShowSupportDialog() override;
  void ShowOptionsDialog();
  // Why a cancelled elevation prompt stops a cleaning (panes 2, 4, 8).
  void ShowUacCancelExplanation(int pane) override;
  // Offers the optimiser wizard once, on the first start.
  virtual void OfferWizardOnStart();

  // IController -------------------------------------------------------
  void SetPane(uint32_t area) override;
  uint32_t GetPane() override;
  void SetSkin(uint32_t skin) override;
  void ShowOptimizerWizard() override;
  bool ShowOptimizerWizardMode1() override;
  bool AnalyzeAll(int ignored) override;
  void CheckForUpdates() override;
  void RequestFinalAction(const std::u16string& text, int kind) override;

 signals:
  void SystemTrayProgressBusy(CModelCommon::TPaneType pane, bool busy);
  void SystemTrayProgressTooltip(CModelCommon::TPaneType pane, QString text);
  void SystemTrayMessage(QString text);
  void BusySignal();
  void IdleSignal();
  void SkinChanged();
  void ApplyAllDrives(bool all);
  // From the single-instance listener's thread; connect it queued.
  void messageReceived(QString message);

 public slots:
  void OnMessageReceived(QString message);
  void SetIsRunOnStart(bool enabled);
  void CleanAllInterfaces();

 protected:
  // IKvSingleApp: relays the text as messageReceived (listener thread).
  void OnMessage(const InstanceMessage& message) override;

 private:
  // The controllers' hosts: what they ask of each other and of the tray,
  // and the translation context of their texts.
  const std::map<std::u16string, std::u16string>& UnanalysedDrives() const override;
  void RefreshDuplicatesDrives() override;
  void RefreshFreeSpaceDrives() override;
  void TrayProgressBusy(CModelCommon::TPaneType pane, bool busy) override;
  void TrayProgressTooltip(CModelCommon::TPaneType pane, const QString& text) override;
  const CTranslatable& Translator() const override { return *this; }

  // The first refresh, in its order.
  void RefreshAll();
  // What the first refresh read, told to views built before it.
  void BroadcastFirstRefresh();

  // The installed optimiser wizard in `mode`, if any.
  void RunOptimizerWizard(int mode);

  // Members, in construction order.
  CNq2AgentInterface m_agent{nullptr};
  COptimizeController m_optimize{*this};
  CRegistryController m_registry{*this};
  CHealthController m_health{*this};
  CTracesController m_traces{*this};
  CScheduleController m_schedule{*this};
  CFreeSpaceController m_freeSpace{*this};
  CDuplicatesController m_duplicates{*this};
  std::vector<IView*> m_views;
  CModelSet m_modelSet;
  QSettings m_settings;
  CFinalActionPrompt m_finalActionPrompt{*this, m_modelSet.FinalActions()};
  QWidget* m_mainWindow = nullptr;
  bool m_exiting = false;
  bool m_agentInitialized = false;
  bool m_serversConnected = false;
  std::vector<StartupStep> m_startupSteps;

  // ---- Drive pages' hooks, skins ----
 public:
  // The windows of the drive pages, which lie above this layer; the program
  // installs them before it builds the application object. Unset, the
  // selected-files run starts nothing and the drive settings show nothing.
  using SelectedFilesHook = std::function<QStringList(const QString& root, QWidget* parent)>;
  using DrivePropertiesHook = std::function<void(const std::list<std::u16string>& volumes)>;
  static void SetSelectedFilesHook(SelectedFilesHook hook);
  static void SetDrivePropertiesHook(DrivePropertiesHook hook);
  // Run the hooks above.
  QStringList PickSelectedFiles(const QString& root, QWidget* parent) override;
  void ShowDriveSettings(const std::list<std::u16string>& volumes) override;
  // The resources' style sheet "qss/<name lower-cased>.qss" applied to the
  // whole application.
  void LoadStyleSheet(const QString& name);
};

// The application object: the Qt application taken as CApp, unchecked.
CApp* GetApp();
// The application object when it is a CApp, else null (a test's plain
// application).
inline CApp* RunningApp() { return qobject_cast<CApp*>(QCoreApplication::instance()); }
