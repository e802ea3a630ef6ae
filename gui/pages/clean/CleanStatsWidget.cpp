// The registry error chart (CleanStatsWidget.h).
#include "CleanStatsWidget.h"

#include <QScrollArea>
#include <QVBoxLayout>

#include "AppAccess.h"
#include "ModelCleanRegistry.h"
#include "ProtectStatsWidget.h"

// The scroll area takes ownership of the chart, and the layout gives the scroll area this widget
// as parent, so neither is deleted by hand.
CCleanStatsWidget::CCleanStatsWidget(QWidget* parent) : QWidget(parent), CTranslatable(kProgramTranslationContext) {
  auto* scroll = new QScrollArea;
  m_chart = new CChartWidget;
  scroll->setWidget(m_chart);
  // Lets the chart grow with the view instead of keeping its own size.
  scroll->setWidgetResizable(true);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(scroll);
}

// Without a model the chart keeps what it last showed.
void CCleanStatsWidget::UpdateChart() {
  const CModelCleanRegistry* model = GetCleanRegistryModel();
  if (!model) return;
  const CChartData data = BuildBeforeAfterChart(
      QString::fromStdU16String(TranslateString(*this, "Before %1 error(s) on %2")),
      QString::fromStdU16String(TranslateString(*this, "After %1 error(s) on %2")), model->history, false,
      EChartTopRule::Registry);
  m_chart->SetData(data.xMinimum, data.xMaximum, data.yMinimum, data.yMaximum, data.points, data.labels,
                   data.sizeValues);
}
