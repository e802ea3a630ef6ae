#include "StatisticsReportMenu.h"

#include <QAction>
#include <QWidget>

#include "StatisticsReport.h"
#include "WStringArg.h"

void InstallStatisticsReportMenu(QWidget* page, CStatisticsReport* report) {
  auto* save = new QAction(WStringToQString(TranslateString(*report, "Save Statistics To File")), page);
  auto* print = new QAction(WStringToQString(TranslateString(*report, "Print")), page);
  QObject::connect(save, &QAction::triggered, page, [report] { report->SaveToFile(); });
  QObject::connect(print, &QAction::triggered, page, [report] { report->Print(); });
  page->addAction(save);
  page->addAction(print);
  page->setContextMenuPolicy(Qt::ActionsContextMenu);
}
