// The statistics report's two commands in the context menu of a page that
// shows a drive's statistics: "Save Statistics To File" and "Print".
#pragma once

class CStatisticsReport;
class QWidget;

// Adds both actions to `page` and shows them as its context menu; each
// triggers the operation of `report`, which must outlive the page's menu.
void InstallStatisticsReportMenu(QWidget* page, CStatisticsReport* report);
