// The application object itself: construction, the view list, the
// accessors and the controller operations that belong to no area.
#include "gui/core/App.h"
#include "gui/foundation/WindowPlacement.h"

#include <QMessageBox>
#include <QPointer>
#include <algorithm>
#include <utility>

#include "common/settings/ProductKey.h"
#include "gui/clients/AgentAccess.h"
#include "gui/clients/ClientMetaTypes.h"
#include "gui/clients/Nq2ConfigurationInterface.h"
#include "gui/foundation/ReaderAccess.h"
#include "gui/foundation/RegistryValues.h"
#include "gui/foundation/SkinPixmaps.h"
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

CApp::CApp(int& argc, char** argv, ServerStart start)
    : CTranslatable("Calvorix"),
      QApplication(argc, argv),
      m_settings(PlaceProgramSettings(), QSettings::UserScope, QStringLiteral("Ostrel"), QStringLiteral("Calvorix")) {
  RegisterClientMetaTypes();
  InstallReaderAccess();
  // The process-wide getters of the agent's objects go through this client.
  SetApplicationAgentClient(&m_agent);
  qRegisterMetaType<CModelCommon::TPaneType>("CModelCommon::TPaneType");
  m_settings.beginGroup(QStringLiteral("2.0"));

  // The areas' models know their clients before any client is connected.
  m_modelSet.EraseTraces()->BrowserAdviceModel()->SetTraceEraser(&m_traces.TraceEraser());
  m_modelSet.DuplicatesFreeSpace()->SetScanner(&m_duplicates.Scanner());
  connect(this, &QCoreApplication::aboutToQuit, this, &CApp::CleanAllInterfaces);

  if (start == ServerStart::AtConstruction) ConnectServers();
}

void CApp::ConnectServers() {
  if (m_serversConnected) return;
  m_serversConnected = true;
  // The state tools, the registry cleaner, then the engine; the agent only
  // when the engine answered, with the names of the engine's drives.
  m_startupSteps.push_back({"trace eraser", m_traces.TraceEraser().Init()});
  m_startupSteps.push_back({"duplicate finder", m_duplicates.Scanner().Init()});
  m_startupSteps.push_back({"file shredder", m_traces.FileShredder().Init()});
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

  RefreshAll();

  // The clients' notifications, from the first refresh on.
  m_schedule.ConnectAgentSignals();
  m_traces.ConnectTraceEraserSignals();
  m_freeSpace.ConnectCleanerSignals();
  m_registry.ConnectCleanerSignals();
  m_optimize.ConnectEngineSignals();
  if (!m_views.empty()) BroadcastFirstRefresh();
}

CApp::~CApp() {
  // The listener calls OnMessage on its own thread: it must stop before
  // any part of this object goes.
  StopInstanceListener();
  m_settings.endGroup();
}

void CApp::OnMessage(const InstanceMessage& message) {
  emit messageReceived(QString::fromUtf16(message.text.data(), static_cast<qsizetype>(message.text.size())));
}

void CApp::RefreshAll() {
  m_modelSet.Home()->selectedSection = 3;
  m_registry.LoadRegistryState();
  m_traces.RefreshTracesPane();
  m_freeSpace.LoadFreeSpaceState();
  m_optimize.LoadOptimizeDrives();
  m_health.UpdateAllHealth();
  m_schedule.RefreshScheduleState();
}

void CApp::BroadcastFirstRefresh() {
  // The views built before it showed the models' unknown state: they hear
  // of the drive lists as after a device change, of each optimisation drive
  // as of one that appeared, and of the schedule. The refresh announced the
  // health ratings itself; the areas' pages build when first shown.
  RefreshDriveLists();
  m_traces.RefreshShredderModel();
  for (const auto& [volume, drive] : m_modelSet.Defrager()->drives)
    m_optimize.BroadcastDriveUpdate(DriveListChanged, volume);
  m_schedule.BroadcastScheduleChanged();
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
  m_traces.RefreshShredderModel();
}

uint32_t CApp::GetPane() { return static_cast<uint32_t>(m_modelSet.CurrentArea()); }

void CApp::RunOptimizerWizard(int mode) {
  if (const WizardHook& wizard = OptimizerWizardHook()) wizard(mode);
}

void CApp::ShowOptimizerWizard() {
  // The wizard lives with the pages; without it installed nothing opens.
  RunOptimizerWizard(0);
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
  const bool started = m_traces.RescanTraces();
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
  m_traces.TraceEraser().Disconnect();
  m_duplicates.Scanner().Disconnect();
  m_traces.FileShredder().Disconnect();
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

void CApp::RequestFinalAction(const std::u16string& text, int kind) { m_finalActionPrompt.Request(text, kind); }

const std::map<std::u16string, std::u16string>& CApp::UnanalysedDrives() const { return m_optimize.UnanalysedDrives(); }

void CApp::RefreshDuplicatesDrives() { m_duplicates.RefreshDuplicatesDrives(); }

void CApp::RefreshFreeSpaceDrives() { m_freeSpace.RefreshFreeSpaceDrives(); }

void CApp::TrayProgressBusy(CModelCommon::TPaneType pane, bool busy) { emit SystemTrayProgressBusy(pane, busy); }

void CApp::TrayProgressTooltip(CModelCommon::TPaneType pane, const QString& text) {
  emit SystemTrayProgressTooltip(pane, text);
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
