// The charts, the Learn More bubble and the about box on a real X server:
// screenshots kept for a person to look at, the charts' bars and skin
// colours checked at chosen pixels in each skin.
#include <QHBoxLayout>
#include <QPushButton>
#include <QStyleFactory>
#include <QTest>
#include <QTextEdit>
#include <QWhatsThis>

#include "gui/foundation/AboutDlg.h"
#include "gui/foundation/BarChartWidget.h"
#include "gui/foundation/ChartWidget.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/GatherSupportInfo.h"
#include "gui/foundation/Skin.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"

namespace {

// A macro and not a function, because QVERIFY2 returns from the function it stands in: this way a
// wrong colour ends the test itself and is reported at the line of the check. The point is
// evaluated once, into a name with a trailing underscore that is unlikely to clash with the
// arguments, and the widget's expression is quoted in the message.
#define CHECK_COLOUR(picture, window, widget, point, expected, tolerance)                                     \
  do {                                                                                                        \
    const QPoint at_ = (point);                                                                               \
    const QColor seen_ = PixelAt(picture, window, widget, at_);                                               \
    QVERIFY2(SameColour(seen_, expected, tolerance),                                                          \
             qPrintable(QStringLiteral(#widget " (%1, %2): ").arg(at_.x()).arg(at_.y()) + ColourText(seen_) + \
                        " instead of " + ColourText(expected)));                                              \
  } while (false)

// Both charts side by side with fixed data. The layout makes them children of the window, which
// deletes them, so the two pointers are valid as long as this object lives.
struct CChartsWindow {
  QWidget window;
  CBarChartWidget* bars;
  CChartWidget* line;

  CChartsWindow() {
    auto* layout = new QHBoxLayout(&window);
    bars = new CBarChartWidget;
    // Fixed sizes keep the layout from stretching the charts, so pixel offsets counted from their
    // edges stay meaningful.
    bars->setFixedSize(300, 261);
    line = new CChartWidget;
    line->setFixedSize(420, 261);
    layout->addWidget(bars);
    layout->addWidget(line);
    bars->SetData(u"Drive C:"_qs, {{u"Performance"_qs, 40, u"40 before"_qs, 85, u"85 after"_qs},
                                   {u"Files"_qs, 70, u"70 before"_qs, 5, u"5 after"_qs},
                                   {u"Free space"_qs, 55, u"55 before"_qs, 20, u"20 after"_qs}});
    QList<ChartPoint> points;
    QList<ChartAxisLabel> labels;
    const double values[] = {12, 40, 25, 60, 55, 90};
    for (int day = 0; day < 6; ++day) {
      points.append({double(day), values[day], QStringLiteral("%1 entries").arg(values[day]), day});
      // Positions count from 0 and captions from 1: day 0 reads 12/1, day 5 reads 12/6.
      labels.append({double(day), QStringLiteral("12/%1").arg(day + 1)});
    }
    line->SetData(0, 5, 0, 100, points, labels, false);
  }
};

}  // namespace

class ChartsAndDialogsScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setStyle(QStyleFactory::create(u"Fusion"_qs)); }
  // Runs after each test and each data row, also when a check has ended it early. The skin is
  // shared by the whole program and a help bubble can outlive the test that opened it, so both are
  // reset here and not at the end of a test.
  void cleanup() {
    QWhatsThis::hideText();
    SetCurrentSkin(MakeSkin(0));
  }

  void theChartsInEachSkin_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("Ocean Blue") << 0;
    QTest::newRow("Frosted Silver") << 1;
    QTest::newRow("Cool Black") << 2;
  }
  void theChartsInEachSkin() {
    QFETCH(int, type);
    // Set before the charts are made, so that they are built and drawn under the skin of this row.
    SetCurrentSkin(MakeSkin(type));
    CChartsWindow charts;
    const QImage picture = Screenshot(&charts.window, u"charts"_qs, GetSkinColors().StyleName());
    QVERIFY2(!picture.isNull(), "the window was not grabbed");
    QWidget* window = &charts.window;

    // Bar chart: the skin's band colour where no bar stands, the title's
    // gradient, and both bar colours whatever the skin.
    const CBarChartGeometry* g = charts.bars->Geometry();
    // The points below are taken from the chart's own geometry and the expected colours from its
    // style, so most checks follow a change of either; the title's points and the two bar colours
    // are fixed here.
    const CBarChartStyle& style = charts.bars->Style();
    const QRectF bottom_band = g->bands.first();
    CHECK_COLOUR(picture, window, charts.bars, QPoint(int(g->plot.right()) - 4, int(bottom_band.center().y())),
                 style.band, 2);
    // Same column, nine pixels apart: the gradient runs downwards, and the tolerances leave room
    // for the shade between its ends.
    CHECK_COLOUR(picture, window, charts.bars, QPoint(5, 11), style.titleGradientStart, 4);
    CHECK_COLOUR(picture, window, charts.bars, QPoint(5, 20), style.titleGradientEnd, 6);
    for (const auto& [first, second] : g->bars) {
      // Close to the foot of the bar, so that a low one is hit as well, such as the 5 after in
      // Files.
      CHECK_COLOUR(picture, window, charts.bars, QPoint(int(first.left()) + 4, int(first.bottom()) - 3),
                   QColor(40, 108, 215), 3);
      CHECK_COLOUR(picture, window, charts.bars, QPoint(int(second.left()) + 4, int(second.bottom()) - 3),
                   QColor(230, 198, 25), 3);
    }
    // A bar's height: its colour stops where its top is.
    const QRectF tall = g->bars[0].second;  // 85
    CHECK_COLOUR(picture, window, charts.bars, QPoint(int(tall.left()) + 4, int(tall.top()) + 20), QColor(230, 198, 25),
                 3);
    // Together with the check before it this brackets the top edge: bar colour 20 pixels below it,
    // another colour 4 pixels above. Since the match must fail here, the wide tolerance of 30
    // makes the check stricter: a faint shade of the bar colour would not pass.
    const QColor above = PixelAt(picture, window, charts.bars, QPoint(int(tall.left()) + 4, int(tall.top()) - 4));
    QVERIFY2(!SameColour(above, QColor(230, 198, 25), 30), qPrintable(ColourText(above)));

    // Line chart: white around the plot, the skin's plot shade, the curve's
    // dots at the points.
    const CChartGeometry* line = charts.line->Geometry();
    const CChartStyle& line_style = charts.line->Style();
    CHECK_COLOUR(picture, window, charts.line, QPoint(2, 2), QColor(Qt::white), 1);
    // Two pixels inside the plot's upper and, next, its lower edge, where the shading is nearest
    // to its end colours.
    CHECK_COLOUR(picture, window, charts.line, QPoint(int(line->plot.right()) - 3, int(line->plot.top()) + 2),
                 line_style.plotTop, 3);
    CHECK_COLOUR(picture, window, charts.line, QPoint(int(line->plot.right()) - 30, int(line->plot.bottom()) - 2),
                 line_style.plotBottom, 3);
    for (const QRectF& marker : line->markers)
      CHECK_COLOUR(picture, window, charts.line, marker.center().toPoint(), line_style.curve, 12);
  }

  void theChartWithoutDataSaysSo() {
    QWidget window;
    // SetData is not called, so the picture shows the chart as it is before it has data. There is
    // no layout either: chart and window are given the same size by hand.
    auto* chart = new CChartWidget(&window);
    chart->setGeometry(0, 0, 300, 150);
    window.resize(300, 150);
    const QImage picture = Screenshot(&window, u"charts"_qs, u"no-data"_qs);
    QVERIFY(!picture.isNull());
    CHECK_COLOUR(picture, &window, chart, QPoint(3, 3), QColor(Qt::white), 1);
  }

  void theLearnMoreBubble() {
    QWidget window;
    auto* link = new CClickHereWidget(&window);
    link->SetHelpKey(u"OptimizeConfigDateLearnMore"_qs);
    link->move(20, 20);
    // No layout manages the link, so it must take its own size before its pixels are searched and
    // clicked.
    link->adjustSize();
    window.resize(420, 300);
    const QImage shot = Screenshot(&window, u"learn-more"_qs, u"link"_qs);
    QVERIFY(!shot.isNull());
    // The underline is drawn in the skin's link colour.
    bool underlined = false;
    // Searches the whole link and stops at the first match, so the check does not depend on where
    // the font puts the line.
    for (int y = 0; y < link->height() && !underlined; ++y)
      for (int x = 0; x < link->width() && !underlined; ++x)
        underlined = SameColour(PixelAt(shot, &window, link, QPoint(x, y)), QColor(0x00, 0x54, 0xFF), 8);
    QVERIFY(underlined);
    QTest::mouseClick(link, Qt::LeftButton, {}, QPoint(3, 3));
    QWidget* bubble = nullptr;
    // The bubble is a private class of Qt, so it can be recognised only by its class name among
    // the top-level windows. The lambda runs again on each try until a visible one is found or ten
    // seconds have passed, and leaves it in `bubble` for the screenshot.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible() && widget->inherits("QWhatsThat")) bubble = widget;
          return bubble != nullptr;
        }(),
        10000);
    QVERIFY(!Screenshot(bubble, u"learn-more"_qs, u"bubble"_qs).isNull());
  }

  void theReportDialog() {
    // Declared first and so destroyed last: the prefix outlives the dialog, and the registry and
    // the drives are set up under it before the dialog is made.
    TestPrefix prefix("gui-report-screen");
    QCOMPARE(win::registry::InitializeMachine(), 0);
    QCOMPARE(win::fs::InitializeDrives(), 0u);
    CGatherSupportInfo dialog;
    const QImage picture = Screenshot(&dialog, u"report"_qs, u"computer-info"_qs);
    QVERIFY(!picture.isNull());
    auto* view = dialog.findChild<QTextEdit*>();
    QVERIFY(view && view->isReadOnly());
    // Only the start of the text is compared, as what follows the label depends on the machine.
    QVERIFY(view->toPlainText().startsWith(u"Computer: "_qs));
    QStringList captions;
    for (auto* button : dialog.findChildren<QPushButton*>()) captions.append(button->text());
    // Sorted, so the comparison does not depend on the order in which the buttons were created.
    captions.sort();
    QCOMPARE(captions, (QStringList{u"Close"_qs, u"Save Info"_qs}));
    // Shown from the top: the first line is in view.
    QCOMPARE(view->cursorForPosition(QPoint(5, 5)).blockNumber(), 0);
  }

  void theAboutBox() {
    CAboutDlg about;
    const QImage picture = Screenshot(&about, u"about"_qs, u"about"_qs);
    QVERIFY(!picture.isNull());
    // Lower bounds only, since the exact size varies with the fonts.
    QVERIFY(about.width() > 200 && about.height() > 150);
  }
};

// The macro is this file's own: the sources of a test program compile together.
#undef CHECK_COLOUR

CALVORIX_SCREEN_TEST_MAIN(ChartsAndDialogsScreenTest)
#include "ChartsAndDialogsScreenTest.moc"
