// The cleanup wizard's progress banner on a real X server: its steps, the
// steps it ignores, and where the marker and the two parts of the bar are
// painted, checked in the screen's pixels against the skin's own pictures.
#include <QFontMetrics>
#include <QTest>
#include <algorithm>

#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/panels/ProgressBanner.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"

namespace {

bool NearWhite(const QColor& colour) { return colour.red() >= 250 && colour.green() >= 250 && colour.blue() >= 250; }

// The mean x of the marker's white ink: in the arrow picture itself, or
// in rows of `picture` from `top` on (-1 when there is none).
double InkCentre(const QImage& picture, int top, int rows) {
  double sum = 0;
  int count = 0;
  for (int y = top; y < top + rows && y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x)
      if (NearWhite(picture.pixelColor(x, y))) {
        sum += x;
        ++count;
      }
  return count ? sum / count : -1;
}

// The colour of the middle of a picture, as a check of which one is drawn.
QColor Middle(const QPixmap& piece) { return piece.toImage().pixelColor(piece.width() / 2, piece.height() / 2); }

}  // namespace

class ProgressBannerTest : public QObject {
  Q_OBJECT

 private slots:
  void stepsAndIgnoredIndexes() {
    CProgressBanner full(true), inner(false);
    QCOMPARE(full.StepNames(),
             (QStringList{"Start", "Registry", "Free Space", "Traces", "Optimization", "Helmsway", "Finished"}));
    QCOMPARE(inner.StepNames(), (QStringList{"Registry", "Free Space", "Traces", "Optimization", "Helmsway"}));
    QCOMPARE(full.minimumHeight(), 80);
    full.SetCurrentStep(4);
    full.SetCurrentStep(-1);
    full.SetCurrentStep(7);
    QCOMPARE(full.CurrentStep(), 4);
    inner.SetCurrentStep(5);
    QCOMPARE(inner.CurrentStep(), 0);
  }

  // Every name fits its column and lies inside the label strip, above the
  // bar, also in a large font, where the plain sizes would cut names off,
  // run them together or set them on the strip's edge.
  // The names keep their font, two points larger than the banner's and
  // bold, at any font size: the banner asks for the width they need.
  void namesKeepToTheirColumnsAboveTheBar_data() {
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("points");
    QTest::newRow("7 names") << true << 0;
    QTest::newRow("5 names") << false << 0;
    QTest::newRow("7 names, large font") << true << 16;
  }
  void namesKeepToTheirColumnsAboveTheBar() {
    QFETCH(bool, full);
    QFETCH(int, points);
    CProgressBanner banner(full);
    if (points > 0) {
      QFont font = banner.font();
      font.setPointSize(points);
      banner.setFont(font);
    }
    QCOMPARE(banner.NameFont().pointSize(), banner.font().pointSize() + 2);
    QVERIFY(banner.NameFont().bold());
    const int least = banner.minimumSizeHint().width();
    // Each column as wide as its own name, not all as wide as the widest:
    // the seven steps fit a dialog on an 800 x 600 screen.
    const QFontMetrics metrics(banner.NameFont());
    int widest = 0;
    for (const QString& name : banner.StepNames()) widest = std::max(widest, metrics.horizontalAdvance(name));
    QVERIFY(least < widest * int(banner.StepNames().size()));
    if (points == 0) QVERIFY2(least <= 760, qPrintable(QString::number(least)));
    for (const int width : {least, std::max(least, 700)}) {
      int next = 0;
      for (int i = 0; i < banner.StepNames().size(); ++i) {
        const QRect column = banner.Column(i, width);
        QCOMPARE(column.left(), next);
        next = column.right() + 1;
        const QRect area = banner.NameArea(i, width);
        QVERIFY2(area.left() >= column.left() && area.right() <= column.right(), qPrintable(banner.StepNames().at(i)));
        QVERIFY2(area.bottom() < banner.StripHeight() && area.top() >= 0, qPrintable(banner.StepNames().at(i)));
      }
      QVERIFY(next <= width && next >= width - 1);
    }
    QVERIFY(banner.StripHeight() >= LoadSkinPixmap(QStringLiteral("wizard_labels_left.png")).height());
    QVERIFY(banner.BarTop() > banner.StripHeight());
    QVERIFY(banner.sizeHint().height() >=
            banner.BarTop() + LoadSkinPixmap(QStringLiteral("wizard_progress_left.png")).height());
  }

  void markerAndBarFollowTheStep_data() {
    QTest::addColumn<bool>("full");
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("step");
    QTest::newRow("step 3 of 7 in 700") << true << 700 << 3;
    QTest::newRow("first of 5 in 703") << false << 703 << 0;
    QTest::newRow("last of 7 in 700") << true << 700 << 6;
  }
  void markerAndBarFollowTheStep() {
    QFETCH(bool, full);
    QFETCH(int, width);
    QFETCH(int, step);
    CProgressBanner banner(full);
    // Under the middle of the step's name.
    const int centre = banner.Column(step, width).center().x();
    banner.setFixedSize(width, banner.sizeHint().height());
    banner.SetCurrentStep(step);
    banner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&banner));
    const QImage picture = Screenshot(
        &banner, u"panels"_qs, QStringLiteral("progress-banner-%1-%2-%3").arg(full ? 7 : 5).arg(width).arg(step));
    const QPixmap arrow = LoadSkinPixmap(QStringLiteral("wizard_progress_arrow.png"));
    QVERIFY(!arrow.isNull());
    QRect marker(QPoint(0, 0), arrow.size());
    marker.moveCenter(QPoint(centre, banner.BarTop() + arrow.height() / 2));
    // The names reach into the bar's top rows: look below them.
    const int inkTop = 3, inkRows = arrow.height() - inkTop;
    const double arrowInk = InkCentre(arrow.toImage(), inkTop, inkRows);
    QVERIFY(arrowInk >= 0);
    const double shownInk = InkCentre(picture, banner.BarTop() + inkTop, inkRows);
    QVERIFY2(qAbs(shownInk - (marker.left() + arrowInk)) <= 1.0,
             qPrintable(QStringLiteral("marker ink at %1, wanted %2").arg(shownInk).arg(marker.left() + arrowInk)));

    const bool last = step == int(banner.StepNames().size()) - 1;
    const QPixmap end = LoadSkinPixmap(last ? QStringLiteral("wizard_progress_right_last.png")
                                            : QStringLiteral("wizard_progress_right.png"));
    const int row = banner.BarTop() + end.height() / 2;
    const QColor endShown = picture.pixelColor(width - end.width() / 2 - 1, row);
    QVERIFY2(SameColour(endShown, Middle(end), 8), qPrintable(ColourText(endShown)));
    // Left of the marker the bar reads as done; right of it, done only on
    // the last step.
    const QPixmap done = LoadSkinPixmap(QStringLiteral("wizard_progress_middle_left.png"));
    const QPixmap toCome = LoadSkinPixmap(QStringLiteral("wizard_progress_middle_right.png"));
    if (marker.left() > 20) QVERIFY(SameColour(picture.pixelColor(marker.left() - 4, row), Middle(done), 8));
    const QColor right = picture.pixelColor(width - end.width() - 4, row);
    QVERIFY2(SameColour(right, Middle(last ? done : toCome), 8), qPrintable(ColourText(right)));
  }
};

CALVORIX_SCREEN_TEST_MAIN(ProgressBannerTest)
#include "ProgressBannerTest.moc"
