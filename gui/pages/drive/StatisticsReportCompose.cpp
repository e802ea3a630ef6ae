#include "ModelDefrager.h"
#include "StatisticsReport.h"

ReportSection CStatisticsReport::Build() {
  if (m_defrager.CurrentDriveGuid().empty()) return {};
  return {};
}
