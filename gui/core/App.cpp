// The application object itself: construction, the view list, the
// accessors and the controller operations that belong to no area.
#include "App.h"
#include "WindowPlacement.h"

#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <utility>

#include "AgentAccess.h"
#include "ClientMetaTypes.h"
#include "Nq2ConfigurationInterface.h"
#include "ProductKey.h"
#include "RegistryValues.h"
#include "SkinPixmaps.h"
#include "win/fs.h"
#include "win/shell.h"
#include "win/uniquehandle.h"

namespace {

CApp::DialogHook& SupportDialogHook() {
  static CApp::DialogHook hook;
  return hook;
}

CApp::DialogHook& OptionsDialogHook() {
  static CApp::DialogHook hook;
  return hook;
}

CApp::WizardHook& OptimizerWizardHook() {
  static CApp::WizardHook hook;
  return hook;
}

CApp::SelectedFilesHook& SelectedFilesWindow() {
  static CApp::SelectedFilesHook hook;
  return hook;
}

CApp::DrivePropertiesHook& DrivePropertiesDialog() {
  static CApp::DrivePropertiesHook hook;
  return hook;
}

constexpr char16_t kRunOnStartDisable[] = u"RunOnStartDisable";

LSTATUS OpenRunOnStartKey(win::UniqueKey& key) {
  return RegCreateKeyExW(HKEY_CURRENT_USER, kProductKey, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, key.Put(),
                         nullptr);
}

// The program's Qt settings live with the machine's user, in the user's
// application-data folder, as they would in that user's own part of the
// registry: never in the host account's files, which every machine (and
// every test) would share. Returns the format to open them with.
QSettings::Format PlaceProgramSettings() {
  char16_t folder[MAX_PATH] = {};
  std::filesystem::path host;
  if (SUCCEEDED(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, folder)) &&
      win::fs::HostPathOf(folder, &host) == ERROR_SUCCESS)
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QString::fromStdString(host.string()));
  return QSettings::NativeFormat;
}

}  // namespace

void CApp::SetSupportDialogHook(DialogHook hook) { SupportDialogHook() = std::move(hook); }
void CApp::SetOptimizerWizardHook(WizardHook hook) { OptimizerWizardHook() = std::move(hook); }
void CApp::SetOptionsDialogHook(DialogHook hook) { OptionsDialogHook() = std::move(hook); }
void CApp::SetSelectedFilesHook(SelectedFilesHook hook) { SelectedFilesWindow() = std::move(hook); }
void CApp::SetDrivePropertiesHook(DrivePropertiesHook hook) { DrivePropertiesDialog() = std::move(hook); }

CApp::CApp(int& argc, char** argv)
    : CTranslatable("Calvorix"),
      QApplication(argc, argv),
      m_settings(PlaceProgramSettings(), QSettings::UserScope, QStringLiteral("Ostrel"), QStringLiteral("Calvorix")) {
  RegisterClientMetaTypes();
  // The process-wide getters of the agent's objects go through this client.
  SetApplicationAgentClient(&m_agent);
  qRegisterMetaType<CModelCommon::TPaneType>("CModelCommon::TPaneType");
  GetAppSettings().beginGroup(QStringLiteral("2.0"));

  // The state tools, the registry cleaner, then the engine; the agent only
  // when the engine answered, with the names of the engine's drives.
  m_startupSteps.push_back({"trace eraser", m_traceEraser.Init()});
  m_modelSet.EraseTraces()->BrowserAdviceModel()->SetTraceEraser(&m_traceEraser);
  m_startupSteps.push_back({"duplicate finder", m_duplicates.Scanner().Init()});
  // The duplicates area is ready only with categories the finder holds.
  m_modelSet.DuplicatesFreeSpace()->SetScanner(&m_duplicates.Scanner());
  m_startupSteps.push_back({"file shredder", m_fileShredder.Init()});
  m_startupSteps.push_back({"temporary file cleaner", m_freeSpace.Cleaner().Init()});
  m_startupSteps.push_back({"registry cleaner", m_registry.Cleaner().Init()});
  CNq2EngineInterface& engine = m_optimize.Engine();
  m_startupSteps.push_back({"engine", engine.Init(u"", u"", u"", u"")});
  if (engine.IsConnected()) {
    std::list<std::u16string> volumes;
    engine.GetVolumeGuids(&volumes);
    std::vector<std::u16string> names;
    for (const std::u16string& volume : volumes) {
      std::u16string name;
      engine.GetDriveDisplayName(volume, &name);
      names.push_back(name);
    }
    m_agentInitialized = true;
    m_startupSteps.push_back({"agent", m_agent.Init(names, u"", u"", u"", u"")});
  }

  connect(this, &QCoreApplication::aboutToQuit, this, &CApp::CleanAllInterfaces);

  RefreshAll();

  m_finalActionTimer.setSingleShot(true);
  connect(&m_finalActionTimer, &QTimer::timeout, this, &CApp::DoPickFinalAction);

  connect(&m_agent, &CNq2AgentInterface::ScheduleStarted, this, &CApp::OnScheduleStarted);
  connect(&m_agent, &CNq2AgentInterface::ScheduleStopped, this, &CApp::OnScheduleStopped);
  ConnectTraceEraserSignals();
  m_freeSpace.ConnectCleanerSignals();
  m_registry.ConnectCleanerSignals();
  m_optimize.ConnectEngineSignals();
}

CApp::~CApp() {
  // The listener calls OnMessage on its own thread: it must stop before
  // any part of this object goes.
  StopInstanceListener();
  GetAppSettings().endGroup();
}

void CApp::OnMessage(const InstanceMessage& message) {
  emit messageReceived(QString::fromUtf16(message.text.data(), static_cast<qsizetype>(message.text.size())));
}

void CApp::RefreshAll() {
  m_modelSet.Home()->selectedSection = 3;
  m_registry.LoadRegistryState();
  m_freeSpace.LoadFreeSpaceState();
  RefreshTracesPane();
  m_optimize.LoadOptimizeDrives();
  UpdateAllHealth();
  RefreshScheduleState();
}

void CApp::RegisterView(IView* view) {
  if (view == nullptr || std::find(m_views.begin(), m_views.end(), view) != m_views.end()) return;
  m_views.push_back(view);
  // A widget that is a view leaves the list when it goes, so that no
  // broadcast reaches a destroyed window's panes (only the address is
  // compared then: the view part is already gone).
  if (auto* object = dynamic_cast<QObject*>(view))
    connect(object, &QObject::destroyed, this, [this, view] { UnregisterView(view); });
}

void CApp::UnregisterView(IView* view) { std::erase(m_views, view); }

void CApp::RefreshDriveLists() {
  m_optimize.RefreshOptimizeDrives();
  m_freeSpace.RefreshFreeSpaceDrives();
  m_duplicates.RefreshDuplicatesDrives();
}

void CApp::SetMainWindow(QWidget* window) {
  m_mainWindow = window;
  SetPlacementMainWindow(window);
}

void CApp::SetPane(uint32_t area) {
  Broadcast(&IView::SetPane, static_cast<int>(area));
  m_modelSet.SetCurrentArea(static_cast<int>(area));
  RefreshDriveLists();
  RefreshShredderModel();
}

uint32_t CApp::GetPane() { return static_cast<uint32_t>(m_modelSet.CurrentArea()); }

void CApp::RunOptimizerWizard(int mode) {
  if (const WizardHook& wizard = OptimizerWizardHook()) wizard(mode);
}

bool CApp::ShowOptimizerWizardMode1() {
  RunOptimizerWizard(1);
  return false;
}

bool CApp::AnalyzeAll(int ignored) {
  (void)ignored;
  m_modelSet.FreeSpace()->SelectAllOptions();
  m_freeSpace.AnalyzeAllFreeSpace();
  m_registry.AnalyzeRegistry();
  const bool started = RescanTraces();
  m_optimize.OptimizeMultiStart();
  return started;
}

void CApp::OfferWizardOnStart() {
  CNq2ConfigurationInterface configuration(nullptr);
  bool show = true;
  if (FAILED(configuration.GetWizardOnStart(show)) || show) return;
  ShowOptimizerWizardMode1();
  configuration.SetWizardOnStart(true);
}

bool CApp::IsRunOnStart() {
  win::UniqueKey key;
  if (OpenRunOnStartKey(key) != ERROR_SUCCESS) return true;
  DWORD value = 0;
  return !ReadDwordValue(key.Get(), kRunOnStartDisable, value);
}

void CApp::SetIsRunOnStart(bool enabled) {
  win::UniqueKey key;
  if (OpenRunOnStartKey(key) != ERROR_SUCCESS) return;
  if (enabled)
    RegDeleteValueW(key.Get(), kRunOnStartDisable);
  else
    WriteDwordValue(key.Get(), kRunOnStartDisable, 1);
}

void CApp::OnMessageReceived(QString message) {
  if (message == QLatin1String("terminate")) QCoreApplication::quit();
}

void CApp::CleanAllInterfaces() {
  m_registry.Cleaner().Disconnect();
  m_optimize.Engine().Disconnect();
  m_traceEraser.Disconnect();
  m_duplicates.Scanner().Disconnect();
  m_fileShredder.Disconnect();
  m_freeSpace.Cleaner().Disconnect();
}

void CApp::ShowSupportDialog() {
  if (const DialogHook& dialog = SupportDialogHook()) dialog(m_mainWindow);
}

void CApp::ShowOptionsDialog() {
  if (const DialogHook& dialog = OptionsDialogHook()) dialog(m_mainWindow);
}

QStringList CApp::PickSelectedFiles(const QString& root, QWidget* parent) {
  return SelectedFilesWindow() ? SelectedFilesWindow()(root, parent) : QStringList();
}

void CApp::ShowDriveSettings(const std::list<std::u16string>& volumes) {
  if (DrivePropertiesDialog()) DrivePropertiesDialog()(volumes);
}

void CApp::GetOptimizationHistory(double& file_fragmentation, double& free_space_fragmentation) {
  std::vector<std::u16string> names;
  for (const auto& [guid, drive] : m_modelSet.Defrager()->drives)
    if (!m_optimize.UnanalysedDrives().contains(guid)) names.push_back(drive.name);
  if (FAILED(m_agent.GetOptimizationHistory(names, file_fragmentation, free_space_fragmentation))) {
    file_fragmentation = -1.0;
    free_space_fragmentation = -1.0;
  }
}

void CApp::GetRegistryCleanerTotals(int& com, int& startup, int& shared_dlls, int& fonts, int& app_info,
                                    int& file_extensions, int& shared_folders, int& help, int& mru_keys) {
  if (FAILED(m_agent.GetRegistryCleanerTotals(com, startup, shared_dlls, fonts, app_info, file_extensions,
                                              shared_folders, help, mru_keys)))
    com = startup = shared_dlls = fonts = app_info = file_extensions = shared_folders = help = mru_keys = -1;
}

void CApp::RefreshShredderModel() { emit NeedRefreshShredderModel(); }

void CApp::GetFreeSpaceTotals(double& total_size, double& free_space, double& recycle_bin, double& temp_files) {
  if (FAILED(m_agent.GetFreeSpaceTotals(total_size, free_space, recycle_bin, temp_files)))
    total_size = free_space = recycle_bin = temp_files = -1.0;
}

bool CApp::SaveHelmswayFreeSpaceOptions(const CFreeSpaceTask& task) {
  CScheduleInfo copy = m_modelSet.Schedule().Info();
  // A machine without a schedule yet has no task set to change: start
  // from the default one.
  if (copy.Definition() == nullptr) copy.SetTimed(CScheduleKind::Once, CNqScheduleBase());
  copy.Definition()->freeSpace = task;
  IController* controller = this;
  return controller->SaveHelmswaySchedule(copy);
}

void CApp::ShowUacCancelExplanation(int pane) {
  const char* text = nullptr;
  switch (pane) {
    case CModelCommon::PaneRegistry:
      text =
          "By selecting CANCEL Calvorix will not perform any registry <BR>cleaning. In order to allow Calvorix to "
          "perform registry <BR> cleaning in the future, you need to choose CONTINUE in the Vista User<BR>Account "
          "Control prompt.";
      break;
    case CModelCommon::PaneFreeSpace:
      text =
          "By selecting CANCEL Calvorix will not perform any free space <BR>cleaning. In order to allow Calvorix to "
          "perform free space <BR> cleaning in the future, you need to choose CONTINUE in the Vista User<BR>Account "
          "Control prompt.";
      break;
    case CModelCommon::PaneTraces:
      text =
          "By selecting CANCEL Calvorix will not erase any traces. In <BR>order to allow Calvorix to erase traces in "
          "the future, you <BR>need to choose CONTINUE in the Vista User Account Control prompt. ";
      break;
    default:
      return;
  }
  QMessageBox box(QMessageBox::Information, QString::fromStdU16String(Translate("Vista User Account Control")),
                  QString::fromStdU16String(Translate(text)));
  box.setTextFormat(Qt::RichText);
  box.setIconPixmap(LoadSkinPixmap(QStringLiteral("bullet_info_32.png")));
  box.exec();
}

CApp* GetApp() { return static_cast<CApp*>(QCoreApplication::instance()); }

namespace {

// A test's stand-in for a controller, one slot per interface.
template <typename Controller>
Controller*& OverrideSlot() {
  static Controller* controller = nullptr;
  return controller;
}

template <typename Controller>
Controller* SwapOverride(Controller* controller) {
  return std::exchange(OverrideSlot<Controller>(), controller);
}

// The stand-in, else what the application object hands out, else null.
template <typename Controller>
Controller* ControllerOf(Controller& (*handOut)(CApp&)) {
  if (Controller* controller = OverrideSlot<Controller>()) return controller;
  CApp* app = RunningApp();
  return app ? &handOut(*app) : nullptr;
}

}  // namespace

IController* OverrideController(IController* controller) { return SwapOverride(controller); }
IController* GetController() {
  return ControllerOf<IController>([](CApp& app) -> IController& { return app; });
}

IOptimizeController* OverrideOptimizeController(IOptimizeController* controller) { return SwapOverride(controller); }
IOptimizeController* GetOptimizeController() {
  return ControllerOf<IOptimizeController>([](CApp& app) -> IOptimizeController& { return app.Optimize(); });
}

IRegistryController* OverrideRegistryController(IRegistryController* controller) { return SwapOverride(controller); }
IRegistryController* GetRegistryController() {
  return ControllerOf<IRegistryController>([](CApp& app) -> IRegistryController& { return app.Registry(); });
}

IFreeSpaceController* OverrideFreeSpaceController(IFreeSpaceController* controller) { return SwapOverride(controller); }
IFreeSpaceController* GetFreeSpaceController() {
  return ControllerOf<IFreeSpaceController>([](CApp& app) -> IFreeSpaceController& { return app.FreeSpace(); });
}

IDuplicatesController* OverrideDuplicatesController(IDuplicatesController* controller) {
  return SwapOverride(controller);
}
IDuplicatesController* GetDuplicatesController() {
  return ControllerOf<IDuplicatesController>([](CApp& app) -> IDuplicatesController& { return app.Duplicates(); });
}

CFileLiteInterface* GetFileLiteInterface() {
  IFreeSpaceController* controller = GetFreeSpaceController();
  return controller ? controller->FileLiteInterface() : nullptr;
}

void RegisterAppView(IView* view) {
  if (CApp* app = RunningApp()) app->RegisterView(view);
}

void UnregisterAppView(IView* view) {
  if (CApp* app = RunningApp()) app->UnregisterView(view);
}

CModelSet& GetModelSet() { return GetApp()->ModelSet(); }
const CModelSet& GetModelSetConst() { return GetApp()->ModelSet(); }
CModelFreeSpace* GetFreeSpaceModel() { return GetModelSet().FreeSpace(); }
CModelDuplicatesFreeSpace* GetDuplicatesModel() { return GetModelSet().DuplicatesFreeSpace(); }
CModelCleanRegistry* GetCleanRegistryModel() { return GetModelSet().CleanRegistry(); }
CModelEraseTraces* GetEraseTracesModel() { return GetModelSet().EraseTraces(); }
CModelDefrager* GetDefragerModel() { return GetModelSet().Defrager(); }
QSettings& GetAppSettings() { return GetApp()->Settings(); }

bool IsAppRunning() { return RunningApp() != nullptr; }
