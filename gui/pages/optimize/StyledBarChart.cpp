// A bar chart on a cut-corner skin background (StyledBarChart.h).
#include "gui/pages/optimize/StyledBarChart.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

#include "gui/foundation/BarChartWidget.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"

CStyledBarChart::CStyledBarChart(QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), m_chart(new CBarChartWidget) {
  auto* row = new QHBoxLayout(this);
  // The layout is installed on this widget, so adding the chart also makes this widget its parent
  // and owner.
  row->addWidget(m_chart, 0);
}

void CStyledBarChart::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath area;
  // The cut-corner region becomes a path so that fillPath can fill it with the painter's
  // antialiasing; the cut corners themselves stay unpainted.
  area.addRegion(MakeCutCornerRegion(rect(), kCornerCut, true, true, true, true));
  painter.fillPath(area, SkinColor(GetSkinColors(), kBackgroundSkinColor));
}
