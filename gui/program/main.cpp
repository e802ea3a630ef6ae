// The main program Calvorix.exe: its command-line switches and the single
// instance, before any server is reached; then the user's language, the
// application object, the splash window, the tray icon and the main window
// wired to the application, and the event loop, which connects every server
// once the window's first frame is on the screen.
#include <QEvent>
#include <QImage>
#include <QPointer>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QWindow>
#include <functional>
#include <memory>
#include <utility>

#include "common/translation/TranslationTable.h"
#include "gui/clients/ClientMetaTypes.h"
#include "gui/clients/Nq2CleanerInterface.h"
#include "gui/clients/Nq2DuplicateScannerInterface.h"
#include "gui/clients/Nq2TraceEraserInterface.h"
#include "gui/core/App.h"
#include "gui/core/MainWindow.h"
#include "gui/core/MainWindowPlacement.h"
#include "gui/core/ProgramStart.h"
#include "gui/foundation/AccessKeys.h"
#include "gui/foundation/LearnMoreTexts.h"
#include "gui/foundation/Preferences.h"
#include "gui/foundation/QtTranslation.h"
#include "gui/foundation/SplashScreen.h"
#include "gui/foundation/SystemQueries.h"
#include "gui/foundation/SystemTray.h"
#include "gui/pages/drive/DirectoryViewer.h"
#include "gui/pages/drive/DrivePropertiesLauncher.h"
#include "gui/pages/drive/FragDirModel.h"
#include "gui/pages/options/OptionsNotebook.h"
#include "gui/pages/tools/SupportWidget.h"
#include "gui/program/MainWindowParts.h"
#include "gui/wizard/CleanupWizardDlg.h"
#include "win/com.h"
#include "win/core.h"
#include "win/sysinfo.h"
#include "win/winuser.h"

namespace {

// COM for the GUI thread, for as long as the program runs.
struct ComApartment {
  ComApartment() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
  ~ComApartment() { CoUninitialize(); }
};

constexpr WORD kEnglish = 0x09;
constexpr std::uint32_t kVistaBuild = 5200;

void RegisterSignalValueTypes() {
  qRegisterMetaType<CRegCleanerAdvice>("CRegCleanerAdvice");
  qRegisterMetaType<Md5FileDuplicateEntry>("Md5FileDuplicateEntry");
  qRegisterMetaType<std::list<Md5FileDuplicateEntry>>("std::list<Md5FileDuplicateEntry>");
  qRegisterMetaType<CAllUsersBrowserAdvice>("CAllUsersBrowserAdvice");
  RegisterClientMetaTypes();
}

// The application object reaches the pages' dialogs, which lie above it,
// through these hooks.
void InstallPageDialogs() {
  CApp::SetSupportDialogHook([](QWidget* parent) { ShowSupportDialog(*GetApp(), parent); });
  CApp::SetOptionsDialogHook([](QWidget* parent) {
    COptionsNotebook notebook(OptionsNotebookPartsOf(*GetApp()), parent, {});
    notebook.exec();
  });
  CApp::SetDrivePropertiesHook([](const std::list<std::u16string>&) {
    ShowDrivePropertiesDialog(GetApp()->GetMainWindow(),
                              DriveSettingsSources{&GetApp()->Optimize().Engine(), GetApp()->ModelSet().Defrager()});
  });
  CApp::SetOptimizerWizardHook([](int mode) { RunCleanupWizard(CleanupWizardPartsOf(*GetApp()), mode); });
  CApp::SetSelectedFilesHook([](const QString& root, QWidget* parent) {
    CDirectoryViewer viewer(root, EngineFragmentCounter(&GetApp()->Optimize().Engine()), GetApp()->Settings(), parent);
    std::list<std::u16string> files;
    viewer.GetSelectedFiles(files);
    QStringList paths;
    for (const std::u16string& file : files) paths << QString::fromStdU16String(file);
    return paths;
  });
}

// Runs a step once from the event loop after a window's first frame was
// drawn, or at once from the loop when the window is not shown: the
// servers' answers then fill a window that is already on the screen
// instead of holding it back.
class CAfterFirstFrame : public QObject {
 public:
  CAfterFirstFrame(QWidget* window, std::function<void()> step) : m_step(std::move(step)) {
    QWindow* handle = window->isVisible() ? window->windowHandle() : nullptr;
    if (handle == nullptr) {
      Queue();
      return;
    }
    handle->installEventFilter(this);
    m_handle = handle;
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    // The widgets paint their frame while the exposure is handled, after
    // this filter: the step is queued behind it.
    if (event->type() == QEvent::Expose && m_handle && m_handle->isExposed()) {
      m_handle->removeEventFilter(this);
      m_handle = nullptr;
      Queue();
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  void Queue() {
    QTimer::singleShot(0, this, [this] {
      if (m_step) std::exchange(m_step, {})();
    });
  }

  std::function<void()> m_step;
  QPointer<QWindow> m_handle;
};

}  // namespace

int main(int argc, char** argv) {
  QStringList arguments;
  for (int i = 1; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const StartSwitches switches = ParseStartSwitches(arguments);
  // Only a message for the running program: before the application object,
  // which would connect every server (and start a stopped one) first.
  if (switches.terminate) {
    SendInstanceMessage(u"terminate");
    return 0;
  }
  // A second start only wakes the first, likewise before any server.
  if (!ClaimSingleInstance()) {
    SendInstanceMessage(u"Wake Up");
    return 0;
  }

  ComApartment com;
  const LANGID language = GetUserDefaultLangID();
  // The primary language is the identifier's low ten bits.
  const bool english = PRIMARYLANGID(language) == kEnglish;
  if (!english) {
    LoadTranslationFile(GetTranslator(), ProgramTranslationFilePath());
    CLearnMoreTexts::Instance().Load(language);
  }

  InstallPageDialogs();
  // The servers are connected from the event loop, once the window shows.
  CApp app(argc, argv, CApp::ServerStart::Later);
  if (!english) LoadQtTranslation(language);
  RegisterSignalValueTypes();
  InstallKeyboardAccess();
  std::uint32_t version = 0;
  if (GetWindowsVersionCode(version) && version >= kVistaBuild) ChangeWindowMessageFilter(WM_ENDSESSION, MSGFLT_ADD);

  if (switches.startRun && !app.IsRunOnStart()) return 0;

  std::unique_ptr<CSplashScreen> splash;
  if (IsSplashScreenEnabled()) {
    // Decoded past the pixmap cache: shown once, its memory goes with it.
    splash = std::make_unique<CSplashScreen>(QPixmap::fromImage(QImage(u":/images/nq2-splash.png"_qs)));
    splash->show();
  }
  // Destroyed in the other order at the end: the window first (it saves its
  // geometry), then the tray icon, then the application.
  auto tray = std::make_unique<CSystemTray>();
  // The areas' pages but the first screen's are made when first shown.
  InstallMainWindowParts(PageBuild::WhenShown);
  auto window = std::make_unique<CMainWindow>();
  app.SetMainWindow(window.get());
  splash.reset();

  if (!switches.tray) {
    window->PlaceOnScreen();
    // A window without a saved size opens at its pages' size, and one
    // (nearly) filling the screen may have to scroll them: both need the
    // held-back pages' sizes first.
    if (!window->RestoreGeometry() || !window->LeavesRoomOnScreen()) {
      window->BuildDeferredPages();
      window->PlaceOnScreen();
      window->RestoreGeometry();
    }
    window->show();
  }
  tray->SetRunOnStartChecked(app.IsRunOnStart());

  QObject::connect(tray.get(), &CSystemTray::RunOnStartChange, &app, &CApp::SetIsRunOnStart);
  app.setQuitOnLastWindowClosed(false);
  QObject::connect(&app, &CApp::messageReceived, window.get(), &QWidget::show, Qt::QueuedConnection);
  QObject::connect(&app, &CApp::messageReceived, &app, &CApp::OnMessageReceived, Qt::QueuedConnection);
  QObject::connect(tray.get(), &CSystemTray::ShowAppSignal, window.get(), &QWidget::show);
  QObject::connect(tray.get(), &QSystemTrayIcon::activated, tray.get(), &CSystemTray::EvaluateActivate);
  QObject::connect(tray.get(), &CSystemTray::ExitAppSignal, &app, &QCoreApplication::quit);
  QObject::connect(&app, &CApp::SystemTrayMessage, tray.get(), &CSystemTray::DisplayMessage);
  QObject::connect(window.get(), &CMainWindow::BusySignal, tray.get(), &CSystemTray::SetBusyIcon);
  QObject::connect(window.get(), &CMainWindow::IdleSignal, tray.get(), &CSystemTray::SetIdleIcon);
  QObject::connect(&app, &CApp::SystemTrayProgressBusy, window.get(), &CMainWindow::SetProgressIconBusy);
  QObject::connect(&app, &CApp::SystemTrayProgressTooltip, window.get(), &CMainWindow::SetProgressIconTooltip);

  tray->show();
  // From inside the event loop: a quit asked for while the wizard is open
  // (a second start with "/terminate") then ends the program too.
  CAfterFirstFrame connect(window.get(), [&app] {
    app.ConnectServers();
    app.Optimize().UpdateOptimizeBusyState();
    app.OfferWizardOnStart();
  });
  const int result = app.exec();
  window.reset();
  tray.reset();
  return result;
}
