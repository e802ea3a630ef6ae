#include "gui/pages/drive/StatisticsReportMenu.h"

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QShortcut>
#include <QWidget>

#include "gui/foundation/WStringArg.h"
#include "gui/pages/drive/StatisticsReport.h"

namespace {

// Opens the page's menu as the keyboard asks for it: at the focused control
// inside the page, or at the page's middle.
void OpenMenuFromKeyboard(QWidget* page) {
  QWidget* at = QApplication::focusWidget();
  if (!at || (at != page && !page->isAncestorOf(at))) at = page;
  QWidget* target = at;
  QPoint local = at->rect().center();
  if (at != page) {
    target = page;
    local = at->mapTo(page, local);
  }
  QContextMenuEvent event(QContextMenuEvent::Keyboard, local, target->mapToGlobal(local));
  QApplication::sendEvent(target, &event);
}

}  // namespace

void InstallStatisticsReportMenu(QWidget* page, CStatisticsReport* report) {
  auto* save = new QAction(WStringToQString(TranslateString(*report, "Save Statistics To File")), page);
  auto* print = new QAction(WStringToQString(TranslateString(*report, "Print")), page);
  QObject::connect(save, &QAction::triggered, page, [report] { report->SaveToFile(); });
  QObject::connect(print, &QAction::triggered, page, [report] { report->Print(); });
  page->addAction(save);
  page->addAction(print);
  page->setContextMenuPolicy(Qt::ActionsContextMenu);
  // The keyboard's ways to a context menu, from anywhere inside the page:
  // the Menu key and Shift+F10.
  for (const QKeySequence& keys : {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
    auto* shortcut = new QShortcut(keys, page);
    shortcut->setContext(Qt::WidgetWithChildrenShortcut);
    QObject::connect(shortcut, &QShortcut::activated, page, [page] { OpenMenuFromKeyboard(page); });
  }
}
