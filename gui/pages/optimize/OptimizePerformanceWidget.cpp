// The optimise pane's performance tab (OptimizePerformanceWidget.h).
#include "gui/pages/optimize/OptimizePerformanceWidget.h"

#include <algorithm>

#include <QDate>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLocale>
#include <QVBoxLayout>

#include "gui/core/ModelSet.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/BarChartWidget.h"
#include "gui/foundation/OleDate.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"
#include "win/locale.h"
#include "win/sysinfo.h"

namespace {

constexpr int kMinimumHeight = 342;
// The primary language is the low ten bits of a language identifier.
constexpr LANGID kPrimaryLanguageMask = 0x3FF;
constexpr LANGID kLangJapanese = 0x11;

struct Column {
  std::vector<HistoryPoint> DriveEntry::*points;
  const char* title;
  const char* before;
  const char* after;
  const char* explanation;
};

const Column kColumns[3] = {
    {&DriveEntry::PerformanceHistory, "Performance", "Performance before defragmentation on %1",
     "Performance after defragmentation on %1",
     "<b>Performance Graph</b><br>Indicates how well your drive is performing before and after optimization. The "
     "larger this number the better your drive is performing.<br><br>"},
    {&DriveEntry::FragmentationHistory, "File Fragmentation", "Fragmentation before defragmentation on %1",
     "Fragmentation after defragmentation on %1",
     "<b>File Fragmentation Graph</b><br>Indicates the percentage of file fragmentation before and after "
     "optimization. The lower the file fragmentation percentage the better your drive is performing.<br><br>"},
    {&DriveEntry::FreeSpaceFragmentationHistory, "Free Space Fragmentation",
     "Free space fragmentation before defragmentation on %1", "Free space fragmentation after defragmentation on %1",
     "<b>Free Space Fragmentation Graph</b><br>Indicates the percentage of free space fragmentation before and after "
     "optimization. The lower the free space fragmentation percentage the better your drive is performing."},
};

// A chart that gives up width down to what its title and its dates need:
// the three side by side then fit a small screen's page.
class CPerformanceChart : public CBarChartWidget {
 public:
  explicit CPerformanceChart(QWidget* parent) : CBarChartWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, sizePolicy().verticalPolicy());
  }

  // The title whole, and the dates under the slots clear of each other.
  QSize minimumSizeHint() const override {
    const QFontMetrics metrics = fontMetrics();
    const int date = metrics.horizontalAdvance(QDate(2000, 12, 28).toString(ChartDateFormat()));
    QFont bold = font();
    bold.setBold(true);
    const int title = QFontMetrics(bold).horizontalAdvance(Title()) + 2 * metrics.averageCharWidth();
    const QSize hint = sizeHint();
    const QList<BarChartItem> bars(Style().slotCount);
    // The dates are centred under the slots, which draw apart as the chart
    // widens.
    auto dates_apart = [&](int width) {
      const CBarChartGeometry geometry = CBarChartGeometry::Compute(QSizeF(width, hint.height()), bars, Style());
      return geometry.bars[1].first.center().x() - geometry.bars[0].first.center().x() > date;
    };
    int width = hint.width();
    while (width > title && dates_apart(width - 1)) --width;
    return QSize(std::max(width, title), hint.height());
  }
};

}  // namespace

QString ChartDateFormat() {
  if ((GetUserDefaultLangID() & kPrimaryLanguageMask) == kLangJapanese) return QStringLiteral("MM/dd");
  char16_t order[8] = {};
  if (GetLocaleInfoW(LOCALE_USER_DEFAULT, LOCALE_ILDATE, order, 8) > 0) {
    const std::u16string text(order);
    if (text == u"1") return QStringLiteral("dd/MM/yy");
    if (text == u"2") return QStringLiteral("yy/MM/dd");
  }
  return QStringLiteral("MM/dd/yy");
}

COptimizePerformanceWidget::COptimizePerformanceWidget(const COptimizeWidgetParts& parts, QWidget* parent,
                                                       Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  auto* row = new QHBoxLayout;
  for (int i = 0; i < 3; ++i) {
    // The chart's own title bar names the column: a heading above it
    // would show the same words twice.
    m_charts[i] = new CPerformanceChart(this);
    auto* explanation = new CAccLabel(WStringToQString(TranslateString(*this, kColumns[i].explanation)));
    explanation->setWordWrap(true);
    auto* column = new QVBoxLayout;
    column->addWidget(m_charts[i]);
    column->addWidget(explanation);
    column->addStretch();
    row->addLayout(column);
  }
  setLayout(row);
  Refresh();
  setMinimumHeight(kMinimumHeight);
}

void COptimizePerformanceWidget::Refresh() {
  const CModelDefrager* model = m_parts.models.Defrager();
  if (!model || !model->currentDrive) return;
  const DriveEntry* entry = model->FindDrive(*model->currentDrive);
  if (!entry) return;
  const QString pattern = ChartDateFormat();
  for (int i = 0; i < 3; ++i) {
    const Column& column = kColumns[i];
    // Oldest first; runs of one date stay apart, in the agent's order.
    std::vector<HistoryPoint> points = entry->*column.points;
    std::stable_sort(points.begin(), points.end(),
                     [](const HistoryPoint& a, const HistoryPoint& b) { return a.Date < b.Date; });
    QList<BarChartItem> items;
    items.reserve(static_cast<qsizetype>(points.size()));
    for (const HistoryPoint& point : points) {
      const double utc = point.Date;
      double local = utc;
      VariantTimeUtcToLocal(utc, &local);
      const QDateTime when = VariantTimeToDateTime(local);
      const QString date = QLocale::system().toString(when.date(), QLocale::ShortFormat);
      items.append({when.toString(pattern), point.Before,
                    WStringToQString(TranslateString(*this, column.before)).arg(date), point.After,
                    WStringToQString(TranslateString(*this, column.after)).arg(date)});
    }
    m_charts[i]->SetData(WStringToQString(TranslateString(*this, column.title)), items);
    // The title is part of what the chart needs.
    m_charts[i]->updateGeometry();
  }
}
