#include "gui/foundation/WindowPlacement.h"

#include <QDialog>
#include <QGuiApplication>
#include <QLayout>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWidget>
#include <algorithm>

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

// The room a window has on its screen: the screen's free area less the
// frame the window system draws round a window, as the reference shows it
// once it is on the screen.
QSize ScreenRoom(const QWidget* reference) {
  const QScreen* screen = reference->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
  QSize room = screen->availableGeometry().size();
  if (reference->isVisible()) room -= reference->frameGeometry().size() - reference->geometry().size();
  return room;
}

// What the dialog's layout asks for, as tall as its wrapped texts need at
// that width (Qt's own adjustSize would hold a window to two thirds of the
// screen and cut them).
QSize NaturalSize(const QWidget* dialog) {
  const QLayout* layout = dialog->layout();
  QSize size = layout->totalSizeHint().expandedTo(layout->totalMinimumSize()).expandedTo(dialog->minimumSize());
  if (layout->hasHeightForWidth()) size.setHeight(std::max(size.height(), layout->totalHeightForWidth(size.width())));
  return size;
}

// Moves the dialog's contents onto a page that scrolls inside it, for a
// screen too small to show them whole: the page keeps the `whole` size
// they would have on a large screen, so no text is squeezed.
// The scrolled page: never smaller than the whole size, nor than its layout
// needs (which may grow once the dialog is shown).
class CScrolledPage : public QWidget {
 public:
  explicit CScrolledPage(QSize whole) : m_whole(whole) {}
  QSize minimumSizeHint() const override { return QWidget::minimumSizeHint().expandedTo(m_whole); }

 private:
  QSize m_whole;
};

QScrollArea* ScrollContents(QWidget* dialog, QSize whole, QWidget* below) {
  if (below) whole.rheight() -= below->sizeHint().height();
  auto* contents = new CScrolledPage(whole);
  // Takes the layout, and the widgets in it, from the dialog.
  contents->setLayout(dialog->layout());
  dialog->setMinimumSize(0, 0);
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(contents);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(area);
  // Taken from the page (its layout lets go of a widget given another
  // parent), so that it stays in sight under the page that scrolls.
  if (below) layout->addWidget(below);
  area->ensurePolished();
  return area;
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
    g.moveTopLeft(
        QPoint(target.left() + (target.width() - g.width()) / 2, target.top() + (target.height() - g.height()) / 2));
    window->setGeometry(g);
  }
}

void FitDialogToScreen(QWidget* dialog, bool resizable, bool adjust_size, QWidget* below) {
  if (!dialog) return;
  if (resizable) {
    dialog->setProperty("resizeGrip", true);
    ClearHelpButton(dialog, Qt::WindowMaximizeButtonHint);
  } else {
    ClearHelpButton(dialog, Qt::WindowSystemMenuHint);
  }
  QWidget* reference = qobject_cast<QDialog*>(dialog->parentWidget());
  if (!reference) reference = PlacementMainWindow();
  if (QLayout* layout = dialog->layout()) {
    dialog->ensurePolished();
    const bool sized = dialog->testAttribute(Qt::WA_Resized) && !adjust_size;
    const QSize wanted = sized ? dialog->size().expandedTo(layout->totalMinimumSize()) : NaturalSize(dialog);
    const QSize room = ScreenRoom(reference ? reference : dialog);
    if (wanted.width() > room.width() || wanted.height() > room.height()) {
      const QScrollArea* area = ScrollContents(dialog, wanted, below);
      // A dialog sized by its maker keeps that size; one sized by its
      // contents gets room for the scroll bar across where only the other
      // way scrolls.
      QSize held = sized ? dialog->size() : wanted;
      if (!sized && wanted.width() > room.width()) held.rheight() += area->horizontalScrollBar()->sizeHint().height();
      if (!sized && wanted.height() > room.height()) held.rwidth() += area->verticalScrollBar()->sizeHint().width();
      held = held.boundedTo(room);
      if (resizable)
        dialog->resize(held);
      else
        dialog->setFixedSize(held);
    } else if (!resizable) {
      layout->setSizeConstraint(QLayout::SetFixedSize);
      dialog->adjustSize();
    } else {
      dialog->resize(wanted);
    }
  }
  if (!reference) return;
  const QRect target = PlacementTarget(reference);
  QRect g = dialog->geometry();
  if (g.width() < target.width() && g.height() < target.height()) {
    g.moveCenter(target.center());
  } else if (const QScreen* screen = reference->screen()) {
    // As large as the screen's free area: it lies on it, centred there.
    const QRect available = screen->availableGeometry();
    g.moveCenter(available.center());
    g.moveTopLeft(QPoint(std::max(g.left(), available.left()), std::max(g.top(), available.top())));
  }
  dialog->setGeometry(g);
}
