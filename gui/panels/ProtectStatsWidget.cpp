// The before/after charts (ProtectStatsWidget.h).
#include "gui/panels/ProtectStatsWidget.h"

#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <cmath>

#include "gui/core/ModelFreeSpace.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/SidewaysScrollArea.h"

namespace {

// Up to this value the axis top is rounded to tens, above it to fifties.
constexpr double kTensLimit = 40.0;

QDateTime LocalDateTime(double utc_date) {
  double local = utc_date;
  // A failed conversion falls back to the UTC time, and the assignment also undoes anything the
  // call may have written to local.
  if (!VariantTimeUtcToLocal(utc_date, &local)) local = utc_date;
  return VariantTimeToDateTime(local);
}

QString ValueText(double value, bool size_values) {
  // Counts show at most six significant digits: 1234567 becomes 1.23457e+06.
  return size_values ? FormatSizeText(value) : QString::number(value, 'g', 6);
}

// Both fields are filled in one pass, so that a "%2" inside the value
// text is not taken for the date's place.
QString PointText(const QString& format, double value, const QDateTime& when, bool size_values) {
  return format.arg(ValueText(value, size_values), QLocale().toString(when, QLocale::ShortFormat));
}

ChartPoint Point(double date, double value, QString text) {
  // A negative value is drawn at zero, where the axis starts. The text was built beforehand and
  // still states the value as it was.
  return ChartPoint{date, std::max(value, 0.0), std::move(text), QVariant()};
}

}  // namespace

double BeforeAfterChartTop(double largest_before, EChartTopRule rule) {
  if (largest_before <= kTensLimit) {
    // Adding one before rounding keeps the top above the largest value: 9 gives 10, 10 gives 20
    // and 40 gives 50. The other rule may end exactly on the value, so there 10 stays 10 and 40
    // stays 40.
    if (rule == EChartTopRule::Protect) return std::ceil((largest_before + 1) / 10) * 10;
    // Runs that found nothing still get an axis, so that they are shown.
    return std::max(std::ceil(largest_before / 10) * 10, 10.0);
  }
  const double n = std::ceil(largest_before / 10);
  // Counts in tens and goes to the next multiple of five beyond n, even when n is one already. 130
  // gives n = 13 and a top of 150; 200 gives n = 20 and a top of 250; 41 gives n = 5 and a top of
  // 100.
  return (n + 5 - std::fmod(n, 5)) * 10;
}

// Turns the history into two points per entry plus the axis ranges and day labels. It touches no
// widget, so the result depends only on the arguments, the locale and the time zone.
CChartData BuildBeforeAfterChart(const QString& before, const QString& after, const HistorySeries& history,
                                 bool size_values, EChartTopRule rule) {
  CChartData data;
  data.sizeValues = size_values;
  bool seeded = false;
  for (const auto& [date, values] : history) {
    // Entries without a real date are passed over before they can seed or stretch the ranges. A
    // history made up only of such entries counts as empty.
    if (date >= kNoDate) continue;
    if (!seeded) {
      data.xMinimum = data.xMaximum = date;
      data.yMinimum = data.yMaximum = values.first;
      seeded = true;
    }
    data.xMinimum = std::min(data.xMinimum, date);
    data.xMaximum = std::max(data.xMaximum, date);
    data.yMinimum = std::min(data.yMinimum, values.first);
    // The before values alone set the scale; the after values are drawn on it but do not enter the
    // maximum.
    data.yMaximum = std::max(data.yMaximum, values.first);
    const QDateTime when = LocalDateTime(date);
    // Both points share the entry's UTC date as their x position, before first and after second.
    // Only the text uses local time.
    data.points.append(Point(date, values.first, PointText(before, values.first, when, size_values)));
    data.points.append(Point(date, values.second, PointText(after, values.second, when, size_values)));
  }
  // With no usable entry the data carries just the sizeValues flag and no points or labels.
  // Returning here also keeps the rounding below from making up an axis.
  if (!seeded) return data;
  // Widened to whole days, because the integer part of an OLE date is the day: 45000.6 to 45003.2
  // becomes 45000 to 45004, five days counting both ends.
  data.xMinimum = std::floor(data.xMinimum);
  data.xMaximum = std::ceil(data.xMaximum);
  data.yMinimum = 0;
  // Must follow the loop, as it replaces the largest before value with the axis top derived from
  // it.
  data.yMaximum = BeforeAfterChartTop(data.yMaximum, rule);
  const double days = data.xMaximum - data.xMinimum + 1;
  // Whole days only, and large enough that the labels stay within the limit. If the limit were 10,
  // 25 days would give a step of 3 and 9 labels.
  const double step = std::max(1.0, std::ceil(days / kMaxChartAxisLabels));
  for (double day = data.xMinimum; day <= data.xMaximum; day += step)
    data.labels.append({day, QLocale().toString(LocalDateTime(day).date(), QLocale::ShortFormat)});
  return data;
}

CAbstractProtectStatsWidget::CAbstractProtectStatsWidget(QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext) {
  m_caption = new QLabel(this);
  m_caption->setWordWrap(true);
  m_chart = new CChartWidget;
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(m_caption);
  layout->addWidget(new CSidewaysScrollArea(m_chart, this));
}

QString CAbstractProtectStatsWidget::Text(const char* source) const {
  return QString::fromStdU16String(TranslateString(*this, source));
}

// The Protect rule applies to every chart drawn through here, the recycling sizes included. An
// empty history is passed on as well, with no points and no labels.
void CAbstractProtectStatsWidget::DrawChart(const QString& before, const QString& after, const HistorySeries& history,
                                            bool size_values) {
  const CChartData data = BuildBeforeAfterChart(before, after, history, size_values, EChartTopRule::Protect);
  m_chart->SetData(data.xMinimum, data.xMaximum, data.yMinimum, data.yMaximum, data.points, data.labels,
                   data.sizeValues);
}

namespace {

// The texts stay in English here and are translated at use. In the point texts %1 takes the value
// and %2 the date, and the last entry is a pointer to the model's history member, so one class can
// serve all five charts.
const CProtectStatsSeriesWidget::Series kComputerHistory{
    "Number of computer history items.", "Before erasing %1 record(s) on %2", "After erasing %1 record(s) on %2",
    &CModelEraseTraces::computerHistory};
const CProtectStatsSeriesWidget::Series kComputerMru{
    "Number of items in most recently used list.", "Before erasing %1 record(s) on %2",
    "After erasing %1 record(s) on %2", &CModelEraseTraces::recentFilesHistory};
const CProtectStatsSeriesWidget::Series kBrowserCache{
    "Number of items in browser cache.", "Before erasing %1 object(s) on %2", "After erasing %1 object(s) on %2",
    &CModelEraseTraces::cacheHistory};
const CProtectStatsSeriesWidget::Series kBrowserCookies{
    "Number of cookies stored.", "Before erasing %1 cookie(s) on %2", "After erasing %1 cookie(s) on %2",
    &CModelEraseTraces::cookiesHistory};
const CProtectStatsSeriesWidget::Series kBrowserHistory{
    "Number of items in browser history.", "Before erasing %1 record(s) on %2", "After erasing %1 record(s) on %2",
    &CModelEraseTraces::browserHistory};

}  // namespace

CProtectStatsSeriesWidget::CProtectStatsSeriesWidget(const Series& series, const CModelEraseTraces* model,
                                                     QWidget* parent)
    : CAbstractProtectStatsWidget(parent), m_series(series), m_model(model) {}

void CProtectStatsSeriesWidget::UpdateChart() {
  const CModelEraseTraces* model = m_model;
  // Without a model the chart is left as it is.
  if (!model) return;
  // The member pointer picks this series' history from the model at the time of the call, so later
  // changes in the model show only after another UpdateChart. The false marks the values as
  // counts, not sizes.
  DrawChart(Text(m_series.before), Text(m_series.after), model->*m_series.member, false);
}

void CProtectStatsSeriesWidget::UpdateCaption() { Caption()->setText(Text(m_series.caption)); }

CProtectStatsCompHistoryWidget::CProtectStatsCompHistoryWidget(const CModelEraseTraces* model, QWidget* parent)
    : CProtectStatsSeriesWidget(kComputerHistory, model, parent) {}
CProtectStatsMRUWidget::CProtectStatsMRUWidget(const CModelEraseTraces* model, QWidget* parent)
    : CProtectStatsSeriesWidget(kComputerMru, model, parent) {}
CProtectStatsCacheWidget::CProtectStatsCacheWidget(const CModelEraseTraces* model, QWidget* parent)
    : CProtectStatsSeriesWidget(kBrowserCache, model, parent) {}
CProtectStatsCookiesWidget::CProtectStatsCookiesWidget(const CModelEraseTraces* model, QWidget* parent)
    : CProtectStatsSeriesWidget(kBrowserCookies, model, parent) {}
CProtectStatsBrowserHistoryWidget::CProtectStatsBrowserHistoryWidget(const CModelEraseTraces* model, QWidget* parent)
    : CProtectStatsSeriesWidget(kBrowserHistory, model, parent) {}

// For callers that have a model; it forwards to the pointer overload, which also accepts null and
// then leaves the chart undrawn. Neither constructor sets the caption, so the owner calls
// UpdateCaption.
CRecycleStatsWidget::CRecycleStatsWidget(const CModelFreeSpace& model, QWidget* parent)
    : CRecycleStatsWidget(&model, parent) {}

CRecycleStatsWidget::CRecycleStatsWidget(const CModelFreeSpace* model, QWidget* parent)
    : CAbstractProtectStatsWidget(parent), m_model(model) {}

void CRecycleStatsWidget::UpdateChart() {
  const CModelFreeSpace* model = m_model;
  if (!model) return;
  // The true has the values written as sizes, in contrast to the counts of the trace charts.
  DrawChart(Text("Before recycling %1 on %2"), Text("After recycling %1 on %2"), model->history, true);
}

void CRecycleStatsWidget::UpdateCaption() {
  Caption()->setText(Text("Combined size of recyclable files distributed by date."));
}

CProtectStatsWidget::CProtectStatsWidget(const CModelEraseTraces& model, QWidget* parent)
    : CProtectStatsWidget(&model, parent) {}

CProtectStatsWidget::CProtectStatsWidget(const CModelEraseTraces* model, QWidget* parent)
    : QTabWidget(parent), CTranslatable(kProgramTranslationContext) {
  // Sets the caption and adds the tab but draws nothing: the charts stay empty until UpdateCharts
  // is called. The order of the calls below is the order of the tabs.
  const auto add = [this](CAbstractProtectStatsWidget* chart, const char* title) {
    chart->UpdateCaption();
    addTab(chart, QString::fromStdU16String(TranslateString(*this, title)));
  };
  add(new CProtectStatsCompHistoryWidget(model, this), "Computer History");
  add(new CProtectStatsMRUWidget(model, this), "MRU");
  add(new CProtectStatsCacheWidget(model, this), "Browser Cache");
  add(new CProtectStatsCookiesWidget(model, this), "Browser Cookies");
  add(new CProtectStatsBrowserHistoryWidget(model, this), "Browser History");
}

// Redraws the charts on all tabs, not just the visible one, so switching tabs needs no update of
// its own.
void CProtectStatsWidget::UpdateCharts() {
  for (int tab = 0; tab < count(); ++tab)
    if (CAbstractProtectStatsWidget* chart = ChartAt(tab)) chart->UpdateChart();
}

CAbstractProtectStatsWidget* CProtectStatsWidget::ChartAt(int tab) const {
  // Gives null for an index without a tab and for a page of another class, which is why
  // UpdateCharts tests the result.
  return qobject_cast<CAbstractProtectStatsWidget*>(widget(tab));
}
