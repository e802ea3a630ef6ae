#include "gui/pages/drive/StatisticsReportMenu.h"

#include <QAction>
#include <QWidget>

#include "gui/foundation/WStringArg.h"
#include "gui/pages/drive/StatisticsReport.h"

void InstallStatisticsReportMenu(QWidget* page, CStatisticsReport* report) {
  auto* save = new QAction(WStringToQString(TranslateString(*report, "Save Statistics To File")), page);
  auto* print = new QAction(WStringToQString(TranslateString(*report, "Print")), page);
  QObject::connect(save, &QAction::triggered, page, [report] { report->SaveToFile(); });
  QObject::connect(print, &QAction::triggered, page, [report] { report->Print(); });
  page->addAction(save);
  page->addAction(print);
  page->setContextMenuPolicy(Qt::ActionsContextMenu);
  // The keyboard reaches it as every context menu: the Menu key and
  // Shift+F10 open it at the focused item (ReaderAccess.h).
}
