// The bar chart's and the line chart's geometry, labels, tool tips, skins
// and the line chart's summary table, its axis dates kept inside the
// widget, offscreen.
#include <QFontMetricsF>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTest>

#include "gui/foundation/BarChartWidget.h"
#include "gui/foundation/ChartWidget.h"
#include "gui/foundation/Numbers.h"
#include "gui/foundation/Skin.h"
#include "gui/testsupport/TestMain.h"

namespace {

// Builds a plain hover, with no button held, and delivers it through sendEvent, which returns only
// after the widget has handled it. Tool tip and cursor can therefore be checked on the very next
// line, with no event loop and no real pointer.
void MoveMouse(QWidget* widget, QPointF at) {
  QMouseEvent move(QEvent::MouseMove, at, widget->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &move);
}

// Sends a left press without a matching release, so a chart has to react to the press itself for a
// test to notice.
void Press(QWidget* widget, QPointF at) {
  QMouseEvent press(QEvent::MouseButtonPress, at, widget->mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QCoreApplication::sendEvent(widget, &press);
}

// Derives both tip texts from the label: Item("a", 80, 60) answers "a before" over its first bar
// and "a after" over its second.
BarChartItem Item(const QString& label, double first, double second) {
  return BarChartItem{label, first, label + u" before"_qs, second, label + u" after"_qs};
}

// A bar chart 300 x 261: plot (29, 39, 259, 200), bands 18.2 high.
constexpr QSize kBarChartSize(300, 261);
constexpr double kPlotHeight = 200;
// The plot's top plus its height, 39 + 200; bars stand on this line and grow upwards.
constexpr double kPlotBottom = 239;

// Point i lies at x = i with the tip "tip i" and the payload i * 10, so a test can tell from the
// payload which point was pressed.
QList<ChartPoint> Points(const QList<double>& values) {
  QList<ChartPoint> points;
  for (int i = 0; i < values.size(); ++i)
    points.append(ChartPoint{double(i), values[i], QStringLiteral("tip %1").arg(i), QVariant(i * 10)});
  return points;
}

// Label i sits at x = i like point i, so equal counts pair each point with its own "day i".
QList<ChartAxisLabel> Labels(int count) {
  QList<ChartAxisLabel> labels;
  for (int i = 0; i < count; ++i) labels.append(ChartAxisLabel{double(i), QStringLiteral("day %1").arg(i)});
  return labels;
}

}  // namespace

// Most tests follow one path: size the chart, hand it data, then read the rectangles from
// Geometry() or send a mouse event to a place computed from them. Expected positions are worked
// out by hand from the fixed widget size, so a change to a margin or gap in a chart has to be
// carried over to the numbers here.
class ChartsTest : public QObject {
  Q_OBJECT

 private slots:
  // The current skin is shared by the whole program and a new bar chart adopts it on construction,
  // so it goes back to type 0 after every test function and data row. Without this a skin test
  // would colour the charts of the tests after it.
  void cleanup() { SetCurrentSkin(MakeSkin(0)); }

  void theBarChartAsksForItsSizeWhateverTheData() {
    CBarChartWidget chart;
    QCOMPARE(chart.sizeHint(), QSize(278, 200));
    chart.SetData(u"Title"_qs, {Item(u"a"_qs, 10, 20), Item(u"b"_qs, 30, 40)});
    QCOMPARE(chart.sizeHint(), QSize(278, 200));
    // Qt sends moves without a pressed button only to widgets that track the mouse; without
    // tracking the tool tips would never follow the pointer.
    QVERIFY(chart.hasMouseTracking());
    QCOMPARE(chart.sizePolicy().horizontalPolicy(), QSizePolicy::MinimumExpanding);
  }

  void theBarChartLaysOutBandsAndEmptyCharts() {
    CBarChartWidget chart;
    // Geometry() is null until the chart has been given something to lay out, so callers have to
    // check it. An empty item list, as set below, is enough to get the title, body and bands.
    QVERIFY(chart.Geometry() == nullptr);
    chart.resize(kBarChartSize);
    chart.SetData(u"Empty"_qs, {});
    const CBarChartGeometry* g = chart.Geometry();
    QVERIFY(g != nullptr);
    QCOMPARE(g->title, QRectF(0, 0, 300, 22));
    QCOMPARE(g->body, QRectF(0, 22, 300, 239));
    QCOMPARE(g->plot, QRectF(29, 39, 259, 200));
    QCOMPARE(g->bands.size(), 10);
    // Bands repeat every 20.2, which is 18.2 of band and a gap of 2. Ten bands and nine gaps fill
    // the plot exactly: 182 + 18 = 200. The bottom band starts at 39 + 181.8 = 220.8 and ends at
    // 239.
    QCOMPARE(g->bands.first(), QRectF(29, 39 + 9 * 20.2, 259, 18.2));  // the bottom band first
    QCOMPARE(g->bands.last(), QRectF(29, 39, 259, 18.2));
    QVERIFY(g->bars.isEmpty());
    MoveMouse(&chart, QPointF(60, 200));
    QVERIFY(chart.toolTip().isEmpty());
  }

  // The scale is two pixels per unit, with 5 pixels as the least height: 50 gives 100, while 2
  // would give 4 and is raised to 5. There is no upper limit, so 150 gives 300 and rises above the
  // plot.
  void barHeightsFollowTheScale_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<double>("height");
    QTest::newRow("zero draws the least bar") << 0.0 << 5.0;
    QTest::newRow("negative") << -20.0 << 5.0;
    QTest::newRow("just under the least") << 2.0 << 5.0;
    QTest::newRow("half") << 50.0 << kPlotHeight / 2;
    QTest::newRow("full") << 100.0 << kPlotHeight;
    QTest::newRow("above the maximum") << 150.0 << 1.5 * kPlotHeight;
  }
  void barHeightsFollowTheScale() {
    QFETCH(double, value);
    QFETCH(double, height);
    CBarChartWidget chart;
    chart.resize(kBarChartSize);
    // The second value mirrors the first, so the row with 150 also feeds -50 to the second bar,
    // which must still stand on the plot's bottom.
    chart.SetData(u"T"_qs, {Item(u"a"_qs, value, 100 - value)});
    const auto& [first, second] = chart.Geometry()->bars.first();
    QCOMPARE(first.height(), height);
    QCOMPARE(first.bottom(), kPlotBottom);
    QCOMPARE(second.bottom(), kPlotBottom);
    // Four slots share the plot after 7 is taken off each side and three gaps of 17 between them:
    // 259 - 14 - 51 = 194, or 48.5 a slot. Two bars overlapping by half take 1.5 widths, so one
    // bar is 48.5 / 1.5, about 32.3 wide.
    const double width = (259.0 - 14 - 17 * 3) / 4 / 1.5;
    QCOMPARE(first.width(), width);
    QCOMPARE(first.left(), 29.0 + 7);
    QCOMPARE(second.left(), first.left() + width / 2);  // covers the first bar's right half
  }

  // Slot width is fixed for four items and does not shrink for more. Slots start 65.5 apart, so
  // the fourth ends at 281, inside the plot's right edge of 288, and the fifth starts at 298,
  // outside it.
  void everyItemGetsASlotEvenPastThePlot() {
    CBarChartWidget chart;
    chart.resize(kBarChartSize);
    chart.SetData(u"T"_qs, {Item(u"1"_qs, 10, 10), Item(u"2"_qs, 10, 10), Item(u"3"_qs, 10, 10), Item(u"4"_qs, 10, 10),
                            Item(u"5"_qs, 10, 10)});
    const CBarChartGeometry* g = chart.Geometry();
    QCOMPARE(g->bars.size(), 5);
    const double width = g->bars[0].first.width();
    for (int i = 0; i < 5; ++i) QCOMPARE(g->bars[i].first.left(), 36 + i * (1.5 * width + 17));
    QVERIFY(g->bars[3].second.right() <= g->plot.right());
    QVERIFY(g->bars[4].first.left() > g->plot.right());
  }

  void theBarUnderTheMouseGivesTheToolTip() {
    CBarChartWidget chart;
    chart.resize(kBarChartSize);
    // At two pixels per unit the bars of "a" are 160 and 120 high and those of "b" 80 and 180. The
    // heights of 150 and 170 probed below thus each meet just one bar.
    chart.SetData(u"T"_qs, {Item(u"a"_qs, 80, 60), Item(u"b"_qs, 40, 90)});
    const CBarChartGeometry* g = chart.Geometry();
    const auto& [first, second] = g->bars[0];
    struct Case {
      QPointF at;
      QString tip;
    };
    const Case cases[] = {
        {QPointF(first.left() + 2, kPlotBottom - 10), u"a before"_qs},    // first bar alone
        {QPointF(second.left() + 2, kPlotBottom - 10), u"a after"_qs},    // the overlap: the second wins
        {QPointF(second.left() + 2, kPlotBottom - 150), u"a before"_qs},  // above the shorter second bar
        {QPointF(g->bars[1].second.right() - 2, kPlotBottom - 170), u"b after"_qs},
        {QPointF(5, 5), QString()},
    };
    for (const Case& c : cases) {
      MoveMouse(&chart, c.at);
      QCOMPARE(chart.toolTip(), c.tip);
    }
  }

  // Types 1 and 2 share the same frame colours, so these rows tell only type 0 from the other two.
  void skinsRecolourTheFrameButNotTheBars_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QColor>("band");
    QTest::addColumn<QColor>("titleFill");
    QTest::addColumn<QColor>("outline");
    QTest::newRow("Ocean Blue") << 0 << QColor(178, 203, 233) << QColor(141, 169, 209) << QColor(99, 133, 170);
    QTest::newRow("Frosted Silver") << 1 << QColor(187, 192, 196) << QColor(100, 132, 170) << QColor(108, 117, 132);
    QTest::newRow("Cool Black") << 2 << QColor(187, 192, 196) << QColor(100, 132, 170) << QColor(108, 117, 132);
  }
  void skinsRecolourTheFrameButNotTheBars() {
    QFETCH(int, type);
    QFETCH(QColor, band);
    QFETCH(QColor, titleFill);
    QFETCH(QColor, outline);
    CBarChartWidget chart;
    // The chart already exists here, so changing the current skin alone does not reach it; it has
    // to be told to take the skin up.
    SetCurrentSkin(MakeSkin(type));
    chart.SetCurrentSkin();  // as the application's skin-changed signal does
    QCOMPARE(chart.Style().band, band);
    QCOMPARE(chart.Style().titleFill, titleFill);
    QCOMPARE(chart.Style().outline, outline);
    QCOMPARE(chart.Style().firstBar, QColor(40, 108, 215));
    QCOMPARE(chart.Style().secondBar, QColor(230, 198, 25));
    CBarChartWidget made_later;  // takes the skin current at its construction
    QCOMPARE(made_later.Style().band, band);
  }

  void equalValueLimitsShowNoData_data() {
    QTest::addColumn<double>("limit");
    QTest::newRow("zero") << 0.0;
    QTest::newRow("fifty") << 50.0;
  }
  // Equal limits leave no value range to scale by, so the chart counts as empty even though it was
  // given points.
  void equalValueLimitsShowNoData() {
    QFETCH(double, limit);
    CChartWidget chart;
    // Real data comes first so that the chart has a minimum size to lose; otherwise the zero size
    // below could simply be the initial state.
    chart.SetData(0, 10, 0, 100, Points({10, 20}), Labels(2), false);
    QCOMPARE(chart.minimumSize(), QSize(165, 220));
    chart.SetData(0, 10, limit, limit, Points({limit, limit}), Labels(2), false);
    QVERIFY(chart.Geometry()->empty);
    QVERIFY(chart.Geometry()->markers.isEmpty());
    QCOMPARE(chart.minimumSize(), QSize(0, 0));
    chart.resize(200, 100);
    const QImage face = chart.grab().toImage();
    QCOMPARE(face.pixelColor(2, 2), QColor(Qt::white));
    bool text = false;  // "No Data" in black about the centre
    // Searches the middle of the 200 x 100 face and stops at the first dark pixel. The test is for
    // dark rather than pure black, because smoothed letter edges are grey.
    for (int x = 60; x < 140 && !text; ++x)
      for (int y = 40; y < 60 && !text; ++y) text = face.pixelColor(x, y).value() < 100;
    QVERIFY(text);
  }

  void valueLabelsRunFromTheMaximumDown_data() {
    QTest::addColumn<double>("minimum");
    QTest::addColumn<double>("maximum");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("0 to 100") << 0.0 << 100.0
                              << QStringList{"100", "90", "80", "70", "60", "50", "40", "30", "20", "10"};
    QTest::newRow("20 to 120") << 20.0 << 120.0
                               << QStringList{"120", "110", "100", "90", "80", "70", "60", "50", "40", "30"};
    QTest::newRow("0 to 25") << 0.0 << 25.0
                             << QStringList{"25", "22.5", "20", "17.5", "15", "12.5", "10", "7.5", "5", "2.5"};
  }
  // Row r shows maximum - r * (maximum - minimum) / 10. For 0 to 25 the step is 2.5, so row 1
  // reads 22.5 and row 9 reads 2.5; the minimum itself gets no label.
  void valueLabelsRunFromTheMaximumDown() {
    QFETCH(double, minimum);
    QFETCH(double, maximum);
    QFETCH(QStringList, texts);
    CChartWidget chart;
    chart.resize(600, 300);
    // The points alternate between the limits, so marker 0 lies at the minimum and marker 1 at the
    // maximum.
    chart.SetData(0, 4, minimum, maximum, Points({minimum, maximum, minimum, maximum, minimum}), Labels(5), false);
    const CChartGeometry* g = chart.Geometry();
    QCOMPARE(g->valueLabels.size(), 10);
    for (int row = 0; row < 10; ++row) QCOMPARE(chart.ValueLabelText(row), texts[row]);
    // The top row's line is where a point at the maximum lies.
    QCOMPARE(g->markers[1].center().y(), g->valueLabels[0].center().y());
    QCOMPARE(g->markers[0].center().y(), g->plot.bottom());
    QCOMPARE(g->markers[0].center().x(), g->plot.left());
    QCOMPARE(g->plot.top(), 5.0);
    QCOMPARE(g->plot.bottom(), 300.0 - 22);
    QCOMPARE(g->categoryLabels.size(), 5);
    QCOMPARE(g->categoryLabels[0].height(), 22.0);
    QCOMPARE(g->categoryLabels[0].width(), g->plot.width() / 5);
  }

  void axisLabelsStayInsideTheWidget_data() {
    QTest::addColumn<int>("width");
    QTest::newRow("narrow") << 320;
    QTest::newRow("wide") << 960;
  }
  // With two dates at the ends of the axis, each tick lies on an edge of the plot, where centred
  // text could run out of the widget. The text rectangle may shift inwards, but it must keep the
  // full width of the date and still span its tick.
  void axisLabelsStayInsideTheWidget() {
    QFETCH(int, width);
    CChartWidget chart;
    chart.resize(width, 300);
    const QList<ChartAxisLabel> dates = {{0, u"15 Dec 2026"_qs}, {1, u"16 Dec 2026"_qs}};
    chart.SetData(0, 1, 0, 10, Points({2, 8}), dates, false);
    const CChartGeometry* g = chart.Geometry();
    QCOMPARE(g->categoryTexts.size(), 2);
    const QFontMetricsF metrics(chart.font());
    for (int i = 0; i < 2; ++i) {
      const QRectF& text = g->categoryTexts[i];
      QVERIFY2(g->widget.contains(text), qPrintable(dates[i].text));
      QVERIFY(text.width() >= metrics.horizontalAdvance(dates[i].text));
      // Still under its own tick as far as the edge allows.
      QVERIFY(text.left() <= g->categoryLabels[i].center().x() && g->categoryLabels[i].center().x() <= text.right());
    }
  }

  void sizeValuesLabelTheAxisWithSizes() {
    CChartWidget chart;
    chart.resize(600, 300);
    chart.SetData(0, 1, 0, 1073741824, Points({0, 1073741824}), Labels(2), true);
    QCOMPARE(chart.ValueLabelText(0), FormatSizeText(1073741824));
    // Row 9 is a tenth of the maximum, a fraction of a byte included, so the value must reach the
    // formatter unrounded.
    QCOMPARE(chart.ValueLabelText(9), FormatSizeText(107374182.4));
  }

  void clearingLeavesNoData() {
    CChartWidget chart;
    chart.resize(400, 250);
    chart.SetData(0, 1, 0, 1073741824, Points({0, 1073741824}), Labels(2), true);
    QVERIFY(!chart.Geometry()->empty);
    chart.Clear();
    QVERIFY(chart.Geometry()->empty);
    QVERIFY(chart.SummaryTable().isEmpty());
  }

  void twelveLabelsAskForTheirWidth() {
    CChartWidget chart;
    // Only three points stand under twelve labels, yet 825 is asked for, against 165 with two
    // labels; the height stays 220.
    chart.SetData(0, 11, 0, 10, Points({1, 2, 3}), Labels(12), false);
    QCOMPARE(chart.minimumSize(), QSize(825, 220));
  }

  // Equal category limits, unlike equal value limits, are valid data. A position cannot be scaled
  // over a range of zero, so the point and its label go to the plot's centre, and painting must
  // cope with a single point.
  void aSinglePointSitsInTheMiddle() {
    CChartWidget chart;
    chart.resize(400, 250);
    chart.SetData(3, 3, 0, 10, {ChartPoint{3, 5, u"only"_qs, {}}}, {ChartAxisLabel{3, u"today"_qs}}, false);
    const CChartGeometry* g = chart.Geometry();
    QCOMPARE(g->markers.size(), 1);
    QCOMPARE(g->markers[0].center().x(), g->plot.center().x());
    QCOMPARE(g->markers[0].size(), QSizeF(10, 10));
    QCOMPARE(g->categoryLabels[0].center().x(), g->plot.center().x());
    QVERIFY(!chart.grab().isNull());
  }

  void pointsGiveToolTipsAndPressesOnlyWhenClickable() {
    CChartWidget chart;
    chart.resize(500, 300);
    chart.SetData(0, 4, 0, 100, Points({10, 80, 30, 50, 90}), Labels(5), false);
    QSignalSpy pressed(&chart, &CChartWidget::PointPressed);
    const QPointF on_point = chart.Geometry()->markers[3].center();
    // Three pixels off centre still hits, as a marker is 10 x 10 and reaches 5 pixels each way.
    MoveMouse(&chart, on_point + QPointF(3, -3));
    QCOMPARE(chart.toolTip(), u"tip 3"_qs);
    QCOMPARE(chart.cursor().shape(), Qt::ArrowCursor);
    Press(&chart, on_point);
    QCOMPARE(pressed.count(), 0);

    chart.SetClickable(true);
    QVERIFY(chart.IsClickable());
    MoveMouse(&chart, on_point);
    QCOMPARE(chart.cursor().shape(), Qt::PointingHandCursor);
    Press(&chart, on_point);
    QCOMPARE(pressed.count(), 1);
    // The payload of point 3, 3 * 10, shows that the signal carries the point's own data and not
    // its index.
    QCOMPARE(pressed.first().first().value<QVariant>().toInt(), 30);
    // Leaving the point has to undo both effects of the hover, the tip and the hand cursor.
    MoveMouse(&chart, QPointF(2, 2));
    QVERIFY(chart.toolTip().isEmpty());
    QCOMPARE(chart.cursor().shape(), Qt::ArrowCursor);
    Press(&chart, QPointF(2, 2));
    QCOMPARE(pressed.count(), 1);
  }

  void theSummaryKeepsTheFiveLargestInPointOrder_data() {
    QTest::addColumn<QList<double>>("values");
    QTest::addColumn<int>("labels");
    QTest::addColumn<QString>("table");
    // The fifth largest value, 5, is the threshold: 9, 9, 9, 7 and 5 stay in point order, while 3
    // and 0.005 go.
    QTest::newRow("ties at the threshold")
        << QList<double>{5, 0.005, 9, 9, 3, 7, 9} << 7
        << u"<table><tr><td>day 0</td><td>5</td></tr><tr><td>day 2</td><td>9</td></tr>"
           "<tr><td>day 3</td><td>9</td></tr><tr><td>day 5</td><td>7</td></tr>"
           "<tr><td>day 6</td><td>9</td></tr></table>"_qs;
    // The threshold is 4 and all six values reach it, so one has to go; the earliest of the tied
    // values, day 0, is dropped.
    QTest::newRow("ties dropped from the first")
        << QList<double>{4, 4, 4, 8, 8, 8} << 6
        << u"<table><tr><td>day 1</td><td>4</td></tr><tr><td>day 2</td><td>4</td></tr>"
           "<tr><td>day 3</td><td>8</td></tr><tr><td>day 4</td><td>8</td></tr>"
           "<tr><td>day 5</td><td>8</td></tr></table>"_qs;
    // Fewer than five values do not mean a row for each: 0.01 and 0 are left out as too small.
    QTest::newRow("few values kept whole")
        << QList<double>{0.01, 2.5, 0} << 3 << u"<table><tr><td>day 1</td><td>2.5</td></tr></table>"_qs;
    // Rows pair value i with label i, so seven points with six labels give no table at all.
    QTest::newRow("labels of another length") << QList<double>{5, 0.005, 9, 9, 3, 7, 9} << 6 << QString();
    QTest::newRow("no points") << QList<double>{} << 0 << QString();
  }
  void theSummaryKeepsTheFiveLargestInPointOrder() {
    QFETCH(QList<double>, values);
    QFETCH(int, labels);
    QFETCH(QString, table);
    CChartWidget chart;
    chart.SetData(0, 10, 0, 10, Points(values), Labels(labels), false);
    QCOMPARE(chart.SummaryTable(), table);
  }

  void chartSkinsChangeOnlyThePlotShade() {
    CChartWidget chart;
    SetCurrentSkin(MakeSkin(1));
    chart.SetCurrentSkin();
    QCOMPARE(chart.Style().plotTop, QColor(255, 255, 255));
    QCOMPARE(chart.Style().plotBottom, QColor(226, 233, 241));
    QCOMPARE(chart.Style().curve, QColor(253, 155, 1));
    // Runs between types 1 and 0 on purpose: the plot must keep the shade of type 1, which shows
    // that an unknown type leaves the style alone and does not reset it.
    SetCurrentSkin(CSkin(5, u"none"_qs, u"none"_qs));  // no such skin: nothing changes
    chart.SetCurrentSkin();
    QCOMPARE(chart.Style().plotBottom, QColor(226, 233, 241));
    SetCurrentSkin(MakeSkin(0));
    chart.SetCurrentSkin();
    QCOMPARE(chart.Style().plotTop, QColor(239, 248, 253));
    QCOMPARE(chart.Style().plotBottom, QColor(205, 233, 247));
  }
};

CALVORIX_GUI_TEST_MAIN(ChartsTest)
#include "ChartsTest.moc"
