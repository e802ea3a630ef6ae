/*
 * Shows the program's idle or busy state in the notification area and turns menu choices and
 * double clicks into signals. The constructor builds the menu and connects its entries to slots,
 * which test a condition or relabel an entry at most and then emit. Message text goes from
 * DisplayMessage through ShowBalloon, which a derived class can override. CTrayIconWidget keeps
 * its own busy flag and shares just the translation helper with the icon.
 */
#include "gui/foundation/SystemTray.h"

#include <QIcon>
#include <QPixmap>

#include "gui/foundation/ApplicationObject.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/WStringArg.h"

namespace {

const char* const kBusyImage = ":/images/icon_tray_busy.png";
const char* const kIdleImage = ":/images/icon_tray_idle.png";

QString Translated(const CTranslatable& object, const char* source) {
  return WStringToQString(TranslateString(object, source));
}

}  // namespace

CSystemTray::CSystemTray() : QSystemTrayIcon(nullptr), CTranslatable(kProgramTranslationContext) {
  m_menu = std::make_unique<QMenu>();
  QAction* open = m_menu->addAction(Text("Open Calvorix"));
  connect(open, &QAction::triggered, this, &CSystemTray::ShowApp);
  m_runOnStartAction = m_menu->addAction(Text("Run On Start"));
  connect(m_runOnStartAction, &QAction::triggered, this, &CSystemTray::CheckUncheckRunOnStart);
  QAction* exit = m_menu->addAction(Text("Exit"));
  connect(exit, &QAction::triggered, this, &CSystemTray::ExitApp);
  setContextMenu(m_menu.get());
  setIcon(QIcon(LoadSkinPixmap(QStringLiteral("system_tray_idle.png"))));
  setToolTip(Text("Calvorix is idle"));
  // Qt flips the mark on a click only for a checkable action, and CheckUncheckRunOnStart reads
  // that mark.
  m_runOnStartAction->setCheckable(true);
}

CSystemTray::~CSystemTray() {
  // The icon goes before the menu it shows.
  hide();
  // m_menu is destroyed after this body but before the QSystemTrayIcon base, so the base must let
  // go of the menu here.
  setContextMenu(nullptr);
}

QString CSystemTray::Text(const char* source) const { return Translated(*this, source); }

void CSystemTray::SetRunOnStartChecked(bool checked) {
  // setChecked emits toggled, not triggered, so the connected slot does not run by itself; the
  // direct call below relabels and emits once, even if the mark did not change.
  m_runOnStartAction->setChecked(checked);
  CheckUncheckRunOnStart();
}

void CSystemTray::CheckUncheckRunOnStart() {
  // On a click the mark has already flipped when triggered arrives: choosing an unmarked entry
  // reads true here, sets the label "Run On Start" and emits true.
  const bool checked = m_runOnStartAction->isChecked();
  m_runOnStartAction->setText(checked ? Text("Run On Start") : Text("Enable Run On Start"));
  emit RunOnStartChange(checked);
}

void CSystemTray::SetBusyIcon() {
  setToolTip(Text("Calvorix is busy"));
  setIcon(QIcon(QPixmap(QString::fromLatin1(kBusyImage))));
}

void CSystemTray::SetIdleIcon() {
  setToolTip(Text("Calvorix is idle"));
  setIcon(QIcon(QPixmap(QString::fromLatin1(kIdleImage))));
}

void CSystemTray::DisplayMessage(const QString& text) {
  ShowBalloon(Text("Status Update"), text, QSystemTrayIcon::Information, kBalloonMilliseconds);
}

void CSystemTray::ShowBalloon(const QString& title, const QString& text, QSystemTrayIcon::MessageIcon icon,
                              int milliseconds) {
  showMessage(title, text, icon, milliseconds);
}

void CSystemTray::ExitApp() { emit ExitAppSignal(); }

void CSystemTray::EvaluateActivate(QSystemTrayIcon::ActivationReason reason) {
  if (reason == QSystemTrayIcon::DoubleClick) ShowApp();
}

void CSystemTray::ShowApp() {
  if (IsApplicationExiting()) return;
  emit ShowAppSignal();
}

CTrayIconWidget::CTrayIconWidget(const QString& idle_pixmap_path, const QString& busy_pixmap_path, QWidget* parent,
                                 Qt::WindowFlags flags)
    : QLabel(parent, flags),
      CTranslatable(kProgramTranslationContext),
      m_idlePixmapPath(idle_pixmap_path),
      m_busyPixmapPath(busy_pixmap_path) {
  setAlignment(Qt::AlignHCenter);
  // m_busy is false already, but this call loads the first picture and tooltip; it needs the paths
  // set in the initializer list.
  SetBusy(false);
}

void CTrayIconWidget::SetBusy(bool busy) {
  m_busy = busy;
  setPixmap(QPixmap(busy ? m_busyPixmapPath : m_idlePixmapPath));
  setToolTip(Translated(*this, busy ? "Calvorix is busy" : "Calvorix is idle"));
  update();
}
