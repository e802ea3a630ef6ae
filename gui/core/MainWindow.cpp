#include "gui/core/MainWindow.h"
#include "gui/core/AppShared.h"

#include <QBoxLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QKeySequence>
#include <QMargins>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QShortcut>
#include <QShowEvent>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>

#include "gui/core/App.h"
#include "gui/core/DeviceChangeFilter.h"
#include "gui/core/MainWindowPlacement.h"
#include "gui/foundation/CentralWidget.h"
#include "gui/foundation/NativeMessageWindow.h"
#include "gui/foundation/Preferences.h"
#include "gui/foundation/Translation.h"

namespace {

constexpr int kFramesPerSecond = 10;
// After a change of the device list the drive lists are read twice: once
// the new drive has a volume, and once more when it is mounted.
constexpr int kFirstRefreshMs = 2000;
constexpr int kSecondRefreshMs = 5000;

void RegisterWithApp(IView* view) {
  if (CApp* app = GetApp()) app->RegisterView(view);
}

CMainWindowParts& Parts() {
  static CMainWindowParts parts;
  return parts;
}

// The pages' part when the program supplies one, else a plain stand-in of
// the panel's size.
QWidget* MakePart(const std::function<QWidget*(QWidget*)>& make, const QString& name, QWidget* parent, int width,
                  int height) {
  if (make) {
    QWidget* widget = make(parent);
    if (auto* view = dynamic_cast<IView*>(widget)) RegisterWithApp(view);
    return widget;
  }
  auto* widget = new QWidget(parent);
  widget->setObjectName(name);
  if (width > 0) widget->setFixedWidth(width);
  if (height > 0) widget->setFixedHeight(height);
  return widget;
}

using app_shared::Tr;

}  // namespace

void SetMainWindowParts(CMainWindowParts parts) { Parts() = std::move(parts); }

CMainWidgetBackground::CMainWidgetBackground(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  QWidget* buttons = MakePart(Parts().makeButtonsPanel, u"ButtonsPanel"_qs, this, 170, 0);
  m_central = new CCentralWidget(this, &RegisterWithApp, Parts().makePane);
  auto* layout = new QHBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(2, 5, 0, 5);
  layout->addWidget(buttons);
  layout->addWidget(m_central);
  RegisterWithApp(m_central);
  connect(this, &CMainWidgetBackground::OnAnimate, m_central, &CCentralWidget::OnAnimate);
}

CMainWidget::CMainWidget(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags) {
  // The upper panel applies the user's stored skin choice.
  QWidget* upper = MakePart(Parts().makeUpperPanel, u"UpperPanel"_qs, this, 0, 64);
  m_background = new CMainWidgetBackground(this);
  auto* layout = new QVBoxLayout(this);
  layout->setSpacing(0);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(upper);
  layout->addWidget(m_background);
  connect(this, &CMainWidget::OnAnimate, m_background, &CMainWidgetBackground::OnAnimate);
}

CMainWindow::CMainWindow(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), CTranslatable(kProgramTranslationContext) {
  setWindowTitle(Tr(*this, "Calvorix PC Optimizer"));
  // Closing the window hides it; the program ends only through exit-on-
  // close (hideEvent) or the tray.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setAttribute(Qt::WA_QuitOnClose, false);

  auto* outer = new QWidget(this);
  auto* outer_layout = new QVBoxLayout(outer);
  outer_layout->setContentsMargins(0, 0, 0, 0);
  outer_layout->setSpacing(0);
  auto* inner_layout = new QVBoxLayout;
  auto* inner = new QWidget(outer);
  inner->setObjectName(u"CentralWidget"_qs);
  // Style sheets colour a plain QWidget only when it paints its styled
  // background.
  inner->setAttribute(Qt::WA_StyledBackground);
  m_mainWidget = new CMainWidget(inner);
  inner_layout->addWidget(m_mainWidget);
  inner_layout->setSpacing(0);
  inner_layout->setContentsMargins(0, 0, 0, 0);
  inner->setLayout(inner_layout);
  m_statusBar = new CCustomStatusBar(inner);
  setWindowIcon(QIcon(u":/images/icon_tray_idle.png"_qs));
  inner_layout->addWidget(m_statusBar);

  m_inner = inner;
  m_outerLayout = outer_layout;
  outer_layout->addWidget(inner);
  // The status bar and the panes' frames are in: what the window needs
  // decides whether it fits (it may open smaller than it would like).
  if (IsSmallScreen(Maximised(), inner->minimumSizeHint())) ScrollContents();

  RegisterWithApp(m_mainWidget);
  // Without its clock the window works, only without animation.
  m_animation.Start(kFramesPerSecond);
  m_refreshShortcut = new QShortcut(QKeySequence(Tr(*this, "F5")), this);
  setCentralWidget(outer);

  connect(m_refreshShortcut, &QShortcut::activated, this, &CMainWindow::Refresh);
  connect(&m_animation, &CAnimationEngine::Animate, m_statusBar, &CCustomStatusBar::OnAnimate);
  connect(&m_animation, &CAnimationEngine::Animate, m_mainWidget, &CMainWidget::OnAnimate);
  // From the loop: a page is made while its pane is being shown.
  connect(m_mainWidget->Background()->CentralWidget(), &CCentralWidget::PageMade, this, &CMainWindow::FitMadePage,
          Qt::QueuedConnection);
  // A page shown the first time may build its contents and wish for more.
  connect(m_mainWidget->Background()->CentralWidget(), &QStackedWidget::currentChanged, this, &CMainWindow::FitToScreen,
          Qt::QueuedConnection);
  connect(&CAnimationDemand::Instance(), &CAnimationDemand::Changed, this,
          [this] { UpdateAnimationClock(isVisible()); });

  // The machine's broadcasts reach the GUI thread's native filters through
  // the hidden platform window.
  m_deviceFilter = std::make_unique<CDeviceChangeFilter>([this] {
    QTimer::singleShot(kFirstRefreshMs, this, &CMainWindow::Refresh);
    QTimer::singleShot(kSecondRefreshMs, this, &CMainWindow::Refresh);
  });
  QCoreApplication::instance()->installNativeEventFilter(m_deviceFilter.get());
  // Titled with the program's name: the installer finds the running
  // program by it and asks it to end with WM_ENDSESSION.
  m_nativeWindow = std::make_unique<CNativeMessageWindow>(nullptr, u"Calvorix");
  connect(m_nativeWindow.get(), &CNativeMessageWindow::SessionEnding, qApp, &QCoreApplication::quit);
}

CMainWindow::~CMainWindow() {
  m_nativeWindow.reset();
  QCoreApplication::instance()->removeNativeEventFilter(m_deviceFilter.get());
  QSettings(u"Ostrel"_qs, u"Calvorix"_qs).setValue(QString::fromLatin1(kGeometryKey), saveGeometry());
  m_animation.Stop();
}

bool CMainWindow::RestoreGeometry() {
  const QByteArray saved =
      QSettings(u"Ostrel"_qs, u"Calvorix"_qs).value(QString::fromLatin1(kGeometryKey)).toByteArray();
  return restoreGeometry(saved);
}

QSize CMainWindow::Maximised() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry().size() : QSize(1024, 768);
}

void CMainWindow::ScrollContents() {
  // Only the left column and the pages scroll: the upper panel's buttons
  // and the status line stay in sight, whatever the pages need.
  CMainWidgetBackground* background = m_mainWidget->Background();
  auto* layout = static_cast<QBoxLayout*>(m_mainWidget->layout());
  const int place = layout->indexOf(background);
  layout->removeWidget(background);
  m_scrollArea = new QScrollArea(m_mainWidget);
  m_scrollArea->setFrameShape(QFrame::NoFrame);
  m_scrollArea->setProperty("windowPage", true);
  m_scrollArea->setWidget(background);
  m_scrollArea->setWidgetResizable(true);
  // Scrolled anyway: the pages get all the room they would like.
  background->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  m_scrollArea->viewport()->setAutoFillBackground(false);
  m_scrollArea->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  layout->insertWidget(place, m_scrollArea, 1);
  setMinimumSize(SmallScreenMinimumSize(Maximised()));
}

void CMainWindow::BuildDeferredPages() {
  m_mainWidget->Background()->CentralWidget()->BuildDeferredPages();
  FitMadePage();
}

void CMainWindow::FitMadePage() {
  if (m_scrollArea) return;
  // A page made now may need more than the screen holds: the window then
  // scrolls and fills the screen, as it would had it been made first.
  if (IsSmallScreen(Maximised(), m_inner->minimumSizeHint())) {
    ScrollContents();
    if (isVisible()) PlaceOnScreen();
    return;
  }
  FitToScreen();
}

void CMainWindow::FitToScreen() {
  // The window keeps the size it has (the user's or the one it opened
  // with): a page's wish for more room, a wide tree's for instance, does not
  // grow it; only what the contents need does. One that a page's making
  // pushed past the screen's edge comes back onto it.
  const QScreen* screen = this->screen();
  if (m_scrollArea || !isVisible() || screen == nullptr || isMaximized() || isFullScreen()) return;
  const QRect available = screen->availableGeometry();
  const QMargins edges = FrameEdges();
  const QSize wanted = size().boundedTo(available.marginsRemoved(edges).size()).expandedTo(minimumSizeHint());
  if (wanted == size() && available.contains(frameGeometry())) return;
  QRect grown(geometry().topLeft(), wanted);
  grown.moveLeft(std::max(available.left() + edges.left(),
                          std::min(grown.left(), available.right() - edges.right() - grown.width() + 1)));
  grown.moveTop(std::max(available.top() + edges.top(),
                         std::min(grown.top(), available.bottom() - edges.bottom() - grown.height() + 1)));
  setGeometry(grown);
}

QMargins CMainWindow::FrameEdges() const {
  return {geometry().left() - frameGeometry().left(), geometry().top() - frameGeometry().top(),
          frameGeometry().right() - geometry().right(), frameGeometry().bottom() - geometry().bottom()};
}

QSize CMainWindow::LeastSizeOnScreen(const QRect& available) const {
  // The pages' wishes are met where the screen has room for them; below
  // what the contents need it never goes.
  return sizeHint()
      .boundedTo(available.marginsRemoved(FrameEdges()).size())
      .expandedTo(minimumSizeHint())
      .expandedTo(minimumSize());
}

bool CMainWindow::LeavesRoomOnScreen() const { return ::LeavesRoomOnScreen(Maximised(), size()); }

void CMainWindow::Refresh() {
  if (CApp* app = GetApp()) {
    app->RefreshDriveLists();
    app->Traces().RefreshShredderModel();
  }
  emit Refreshed();
}

void CMainWindow::SetProgressIconBusy(CModelCommon::TPaneType pane, bool busy) {
  m_statusBar->SetProgressIconBusy(pane, busy);
  if (busy)
    emit BusySignal();
  else if (!m_statusBar->IsAnyIconBusy())
    emit IdleSignal();
}

void CMainWindow::SetProgressIconTooltip(CModelCommon::TPaneType pane, QString text) {
  m_statusBar->SetProgressIconTooltip(pane, text);
}

void CMainWindow::PlaceOnScreen() {
  const QScreen* screen = QGuiApplication::primaryScreen();
  const QRect available = screen ? screen->availableGeometry() : QRect(0, 0, 1024, 768);
  if (m_scrollArea) {
    m_fillsScreen = true;
    setGeometry(FillingGeometry(available, frameGeometry(), geometry()));
    return;
  }
  adjustSize();
  setGeometry(
      InitialMainWindowGeometry(screen ? screen->geometry() : available, geometry(), LeastSizeOnScreen(available)));
}

void CMainWindow::showEvent(QShowEvent* event) {
  // The frame is known once the window is on the screen: a window that
  // fills a small screen keeps its frame on it too.
  if (m_fillsScreen && !isMaximized() && !isFullScreen()) {
    const QScreen* screen = this->screen();
    QTimer::singleShot(0, this, [this, screen] {
      if (screen == nullptr || screen != this->screen()) return;
      const QRect available = screen->availableGeometry();
      if (!available.contains(frameGeometry())) setGeometry(FillingGeometry(available, frameGeometry(), geometry()));
    });
  }
  // Its pages are laid out and polished once it shows: their wishes are
  // known then.
  QTimer::singleShot(0, this, &CMainWindow::FitToScreen);
  Refresh();
  UpdateAnimationClock(true);
  QMainWindow::showEvent(event);
}

void CMainWindow::hideEvent(QHideEvent* event) {
  // A minimised window is still visible when its hide event arrives.
  // Without a notification area a closed window could not be brought back:
  // closing it ends the program then.
  if ((IsExitOnClose() || !QSystemTrayIcon::isSystemTrayAvailable()) && !isVisible()) {
    if (CApp* app = GetApp()) app->SetExiting();
    QCoreApplication::quit();
    return;
  }
  UpdateAnimationClock(false);
  QMainWindow::hideEvent(event);
}

void CMainWindow::UpdateAnimationClock(bool shown) {
  m_animation.SetEnabled(shown && CAnimationDemand::Instance().IsWanted());
}
