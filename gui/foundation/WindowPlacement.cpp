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
// screen too small to show them whole. The page is never smaller than its
// `whole` size nor than its layout needs (which may grow once the dialog
// is shown), so no text is squeezed.
class CScrolledPage : public QWidget {
 public:
  QSize minimumSizeHint() const override { return QWidget::minimumSizeHint().expandedTo(m_whole); }
  void SetWhole(QSize whole) {
    m_whole = whole;
    updateGeometry();
  }

 private:
  QSize m_whole;
};

QScrollArea* ScrollContents(QWidget* dialog, QWidget* below) {
  auto* contents = new CScrolledPage;
  // Takes the layout, and the widgets in it, from the dialog.
  contents->setLayout(dialog->layout());
  dialog->setMinimumSize(0, 0);
  auto* area = new QScrollArea;
  area->setFrameShape(QFrame::NoFrame);
  area->setWidgetResizable(true);
  area->setWidget(contents);
  auto* layout = new QVBoxLayout(dialog);
  layout->setContentsMargins(0, 0, 0, 0);
  // The part below keeps its own margins; it takes exactly its height.
  layout->setSpacing(0);
  layout->addWidget(area);
  // Taken from the page (its layout lets go of a widget given another
  // parent), so that it stays in sight under the page that scrolls.
  if (below) layout->addWidget(below);
  area->ensurePolished();
  return area;
}

// The size of the scrolled page of a dialog that `wanted` its size and has
// `room` (less the part `below` takes): as wide as the room, less the
// scroll bar down where the page is taller than it, when the page's layout
// can be laid out that narrow; only its height scrolls then. Else the
// wanted width, which scrolls sideways too.
QSize ScrolledPageSize(const QScrollArea* area, QSize wanted, QSize room) {
  const QLayout* layout = area->widget()->layout();
  const auto height_at = [&](int width) {
    return layout->hasHeightForWidth() ? std::max(wanted.height(), layout->totalHeightForWidth(width))
                                       : wanted.height();
  };
  const int bar = area->verticalScrollBar()->sizeHint().width();
  if (wanted.width() + (wanted.height() > room.height() ? bar : 0) <= room.width()) return wanted;
  int width = room.width();
  if (height_at(width) > room.height()) width -= bar;
  if (width < layout->totalMinimumSize().width()) return wanted;
  return {width, height_at(width)};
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
      const int below_height = below ? below->sizeHint().height() : 0;
      QScrollArea* area = ScrollContents(dialog, below);
      const QSize page = ScrolledPageSize(area, wanted - QSize(0, below_height), room - QSize(0, below_height));
      static_cast<CScrolledPage*>(area->widget())->SetWhole(page);
      // Room for the page and each scroll bar it needs; a dialog sized by
      // its maker keeps a larger size.
      QSize held = page + QSize(0, below_height);
      if (page.width() > room.width()) held.rheight() += area->horizontalScrollBar()->sizeHint().height();
      if (page.height() + below_height > room.height()) held.rwidth() += area->verticalScrollBar()->sizeHint().width();
      if (sized) held = held.expandedTo(dialog->size());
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
