// The registry error chart (CleanStatsWidget.h).
#include "gui/pages/registry/CleanStatsWidget.h"

#include <QVBoxLayout>

#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/SidewaysScrollArea.h"
#include "gui/panels/ProtectStatsWidget.h"

// Puts one chart into a sideways scroll area and fills it on request from the registry model's run
// history. The chart has no data until the first update.
CCleanStatsWidget::CCleanStatsWidget(const CModelSet& models, QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext), m_models(models) {
  m_chart = new CChartWidget;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new CSidewaysScrollArea(m_chart));
}

void CCleanStatsWidget::UpdateChart() {
  const CModelCleanRegistry* model = m_models.CleanRegistry();
  // Without a registry model the chart keeps what it last showed.
  if (!model) return;
  // The translated captions are handed over with %1 and %2 still in them.
  const CChartData data =
      BuildBeforeAfterChart(QString::fromStdU16String(TranslateString(*this, "Before %1 error(s) on %2")),
                            QString::fromStdU16String(TranslateString(*this, "After %1 error(s) on %2")),
                            model->history, false, EChartTopRule::Registry);
  m_chart->SetData(data.xMinimum, data.xMaximum, data.yMinimum, data.yMaximum, data.points, data.labels,
                   data.sizeValues);
}
