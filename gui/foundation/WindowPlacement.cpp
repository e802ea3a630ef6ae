#include "WindowPlacement.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QWidget>

namespace {

QPointer<QWidget>& MainWindow() {
  static QPointer<QWidget> window;
  return window;
}

// The reference rectangle, or the primary screen's when the screen does
// not hold it wholly.
QRect PlacementTarget(const QWidget* reference) {
  QRect target = reference->geometry();
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect available = screen->geometry();
    if (!available.contains(target)) target = available;
  }
  return target;
}

void ClearHelpButton(QWidget* window, Qt::WindowFlags add = {}) {
  window->setWindowFlags((window->windowFlags() | add) & ~Qt::WindowContextHelpButtonHint);
}

}  // namespace

void SetPlacementMainWindow(QWidget* window) { MainWindow() = window; }
QWidget* PlacementMainWindow() { return MainWindow(); }

void CenterWindowOnParent(QWidget* window, QWidget* parent, bool adjust_size) {
  if (!window) return;
  ClearHelpButton(window);
  if (!parent) parent = PlacementMainWindow();
  if (!parent) return;
  // A window that was never sized gets its own size when it is shown:
  // centring it needs that size now.
  if (adjust_size || !window->testAttribute(Qt::WA_Resized)) window->adjustSize();
  CentreOnParent(window, parent);
}

void CentreOnParent(QWidget* window, QWidget* parent) {
  if (!window) return;
  if (!parent) parent = PlacementMainWindow();
  if (!parent) return;
  const QRect target = PlacementTarget(parent);
  QRect g = window->geometry();
  if (g.width() < target.width() && g.height() < target.height()) {
    g.moveTopLeft(QPoint(target.left() + (target.width() - g.width()) / 2,
                         target.top() + (target.height() - g.height()) / 2));
    window->setGeometry(g);
  }
}

void FitDialogToScreen(QWidget* dialog, bool resizable, bool adjust_size) {
  if (!dialog) return;
  if (resizable) {
    dialog->setProperty("resizeGrip", true);
    ClearHelpButton(dialog, Qt::WindowMaximizeButtonHint);
  } else {
    if (QLayout* layout = dialog->layout()) layout->setSizeConstraint(QLayout::SetFixedSize);
    ClearHelpButton(dialog, Qt::WindowSystemMenuHint);
  }
  if (adjust_size || !dialog->testAttribute(Qt::WA_Resized)) dialog->adjustSize();
  QWidget* reference = qobject_cast<QDialog*>(dialog->parentWidget());
  if (!reference) reference = PlacementMainWindow();
  if (!reference) return;
  const QRect target = PlacementTarget(reference);
  QRect g = dialog->geometry();
  if (g.width() < target.width() && g.height() < target.height()) {
    g.moveCenter(target.center());
    dialog->setGeometry(g);
  }
}
