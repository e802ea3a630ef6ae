// The picture loaders and painting helpers, drawn into images offscreen
// with pictures whose parts have colours of their own, so that where each
// part lands can be read back pixel by pixel.
#include <QPainter>
#include <QTest>

#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/testsupport/TestMain.h"

namespace {

// A picture of `widths.size()` vertical bands, band i in colours[i].
QPixmap Bands(const QList<int>& widths, const QList<QColor>& colours, int height = 6) {
  int total = 0;
  for (int w : widths) total += w;
  QImage image(total, height, QImage::Format_ARGB32_Premultiplied);
  int x = 0;
  // Each band covers the columns from x up to x + width, so {10, 10, 10} gives 0 to 9, 10 to 19
  // and 20 to 29. Every width needs a colour at the same index.
  for (int i = 0; i < widths.size(); ++i) {
    for (int c = x; c < x + widths[i]; ++c)
      for (int y = 0; y < height; ++y) image.setPixelColor(c, y, colours[i]);
    x += widths[i];
  }
  return QPixmap::fromImage(image);
}

QImage Canvas(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  // A QImage made from a size alone starts with undefined pixels, and the tests read alpha 0
  // wherever a helper must not have drawn.
  image.fill(Qt::transparent);
  return image;
}

const QColor kRed(255, 0, 0), kGreen(0, 255, 0), kBlue(0, 0, 255), kGray(128, 128, 128), kWhite(255, 255, 255),
    kOrange(255, 128, 0);

}  // namespace

class PaintingHelpersTest : public QObject {
  Q_OBJECT

 private slots:
  void skinPicturesComeFromTheCurrentSkinsFolder() {
    // A picture that only Ocean Blue has.
    const QString blueOnly = u"wizard_label"_qs + u".png"_qs;
    // The current skin outlives a test function, so the test selects each skin before it loads and
    // ends on skin 0 again.
    SetCurrentSkin(MakeSkin(0));
    const QPixmap blue = LoadSkinPixmap(blueOnly);
    QVERIFY(!blue.isNull());
    // QImage comparison also looks at the pixel format, and a trip through QPixmap may change it,
    // so the file's picture is converted first.
    QCOMPARE(blue.toImage(),
             QImage(u":/images/skin_blue/wizard_label.png"_qs).convertToFormat(blue.toImage().format()));
    SetCurrentSkin(MakeSkin(2));
    QVERIFY(LoadSkinPixmap(blueOnly).isNull());  // Cool Black has none
    const QPixmap black = LoadSkinPixmap(u"progress-bar-frame.png"_qs);
    QCOMPARE(black.toImage(),
             QImage(u":/images/skin_black/progress-bar-frame.png"_qs).convertToFormat(black.toImage().format()));
    SetCurrentSkin(MakeSkin(0));
    QVERIFY(LoadSkinPixmap(u"no-such-picture"_qs + u".png"_qs).isNull());
    QCOMPARE(LoadImagePixmap(u"nq2-splash.png"_qs).size(), QSize(480, 300));
    // The plain image loader does not fall back to the skin folders: this name loads as a skin
    // picture above but is null here.
    QVERIFY(LoadImagePixmap(u"progress-bar-frame.png"_qs).isNull());
  }

  void threePartsKeepTheirEndsAndFillTheMiddle() {
    const QPixmap left = Bands({4}, {kRed}), middle = Bands({2}, {kGreen}), right = Bands({5}, {kBlue});
    QImage image = Canvas(40, 20);
    {
      QPainter painter(&image);
      // The target spans columns 10 to 39 and rows 2 to 11. The ends keep their widths of 4 and 5,
      // so red takes 10 to 13 and blue 35 to 39, and the middle fills the 21 columns from 14 to
      // 34. The parts are only 6 high, so colour in row 11 shows that they cover the full height
      // of 10.
      DrawThreePartPixmap(&painter, QRect(10, 2, 30, 10), left, middle, right);
    }
    QCOMPARE(image.pixelColor(10, 2), kRed);
    QCOMPARE(image.pixelColor(13, 11), kRed);
    QCOMPARE(image.pixelColor(14, 5), kGreen);
    QCOMPARE(image.pixelColor(34, 5), kGreen);
    QCOMPARE(image.pixelColor(35, 5), kBlue);
    QCOMPARE(image.pixelColor(39, 11), kBlue);
    // One column left of the target and one row below it must be untouched.
    QCOMPARE(image.pixelColor(9, 5).alpha(), 0);
    QCOMPARE(image.pixelColor(20, 12).alpha(), 0);

    image = Canvas(20, 40);
    {
      QPainter painter(&image);
      // A quarter turn makes the 4-wide end 4 high, so the same sums now run downwards from row
      // 10: red 10 to 13, green 14 to 34, blue 35 to 39.
      DrawThreePartPixmapVertical(&painter, QRect(2, 10, 10, 30), left.transformed(QTransform().rotate(90)),
                                  middle.transformed(QTransform().rotate(90)),
                                  right.transformed(QTransform().rotate(90)));
    }
    QCOMPARE(image.pixelColor(5, 10), kRed);
    QCOMPARE(image.pixelColor(5, 13), kRed);
    QCOMPARE(image.pixelColor(5, 14), kGreen);
    QCOMPARE(image.pixelColor(5, 34), kGreen);
    QCOMPARE(image.pixelColor(5, 35), kBlue);
  }

  void stretchingKeepsTheEnds_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("columns");
    QTest::addColumn<QList<QColor>>("colours");
    // The outer 10 columns on each side stay as they are and the middle takes the rest: 30 columns
    // at width 50, only 2 (10 and 11) at width 22. The columns listed are the first and last of
    // each band.
    QTest::newRow("wider") << 50 << QList<int>{0, 9, 10, 39, 40, 49}
                           << QList<QColor>{kRed, kRed, kGreen, kGreen, kBlue, kBlue};
    QTest::newRow("narrower") << 22 << QList<int>{0, 9, 10, 11, 12, 21}
                              << QList<QColor>{kRed, kRed, kGreen, kGreen, kBlue, kBlue};
    QTest::newRow("own width") << 30 << QList<int>{0, 9, 10, 19, 20, 29}
                               << QList<QColor>{kRed, kRed, kGreen, kGreen, kBlue, kBlue};
  }
  void stretchingKeepsTheEnds() {
    QFETCH(int, width);
    QFETCH(QList<int>, columns);
    QFETCH(QList<QColor>, colours);
    const QPixmap source = Bands({10, 10, 10}, {kRed, kGreen, kBlue});
    const QImage stretched = StretchPixmapToWidth(source, width).toImage();
    QCOMPARE(stretched.size(), QSize(width, 6));
    for (int i = 0; i < columns.size(); ++i) QCOMPARE(stretched.pixelColor(columns[i], 3), colours[i]);
    // At the source's own width the result must equal the source pixel for pixel, not just in the
    // sampled columns.
    if (width == source.width()) QCOMPARE(stretched, source.toImage().convertToFormat(stretched.format()));
  }

  void stretchingBelowTwentyPixelsScalesTheWholePicture() {
    // Two fixed ends of 10 would not fit into 12 pixels. Scaled as a whole by 12/30, each band
    // becomes 4 wide, so column 6 lies in green's 4 to 7.
    const QImage narrow = StretchPixmapToWidth(Bands({10, 10, 10}, {kRed, kGreen, kBlue}), 12).toImage();
    QCOMPARE(narrow.size(), QSize(12, 6));
    QCOMPARE(narrow.pixelColor(0, 3), kRed);
    QCOMPARE(narrow.pixelColor(6, 3), kGreen);
    QCOMPARE(narrow.pixelColor(11, 3), kBlue);
    // A small source stretched wide: scaled, every pixel drawn.
    const QImage wide = StretchPixmapToWidth(Bands({5, 5}, {kRed, kBlue}), 40).toImage();
    // The 10-wide source grows fourfold, which puts the seam between columns 19 and 20.
    QCOMPARE(wide.pixelColor(0, 3), kRed);
    QCOMPARE(wide.pixelColor(19, 3), kRed);
    QCOMPARE(wide.pixelColor(20, 3), kBlue);
    QCOMPARE(wide.pixelColor(39, 3), kBlue);
    // A target width of zero and a null source both give a null pixmap.
    QVERIFY(StretchPixmapToWidth(Bands({5}, {kRed}), 0).isNull());
    QVERIFY(StretchPixmapToWidth(QPixmap(), 30).isNull());
  }

  void transparentPartsStayTransparent() {
    const QImage stretched =
        StretchPixmapToWidth(Bands({10, 10, 10}, {kRed, QColor(Qt::transparent), kBlue}), 60).toImage();
    // The middle now spans columns 10 to 49. Stretching must carry its transparency over, not
    // leave it opaque.
    QCOMPARE(stretched.pixelColor(30, 3).alpha(), 0);
  }

  void progressBarsFillTheirTrack_data() {
    QTest::addColumn<double>("fraction");
    QTest::addColumn<int>("filled");  // columns of the track in the full colour
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("negative") << -0.5 << 0;
    // A quarter of the 48-pixel track is 12, less than the 30-pixel full picture; three quarters
    // is 36, more than it. The two rows so cover shrinking and stretching the fill.
    QTest::newRow("a quarter, narrower than the full picture") << 0.25 << 12;
    QTest::newRow("three quarters, stretched") << 0.75 << 36;
    QTest::newRow("whole") << 1.0 << 48;
    QTest::newRow("more than whole") << 1.7 << 48;
  }
  void progressBarsFillTheirTrack() {
    QFETCH(double, fraction);
    QFETCH(int, filled);
    // Frame 60 wide, corner 7 x 3: the track is 60 - 14 + 2 = 48 wide at (6, 2).
    const QPixmap frame = Bands({60}, {kGray}, 10), empty = Bands({48}, {kWhite}, 6), full = Bands({30}, {kOrange}, 6);
    QImage image = Canvas(60, 10);
    {
      QPainter painter(&image);
      // The three pictures have the same type and go in the order frame, empty, full; a swap would
      // still compile.
      DrawPixmapProgressBar(&painter, QRect(0, 0, 60, 10), QSize(7, 3), frame, empty, full, fraction);
    }
    QCOMPARE(image.pixelColor(0, 0), kGray);
    QCOMPARE(image.pixelColor(5, 4), kGray);
    // Every track column is checked, so a fill one pixel too long or too short fails. The frame
    // must still show at 5 and 54, just outside the track.
    for (int x = 6; x < 6 + 48; ++x) QCOMPARE(image.pixelColor(x, 4), x < 6 + filled ? kOrange : kWhite);
    QCOMPARE(image.pixelColor(54, 4), kGray);
  }

  void cutCornerRegions() {
    const QRect rect(3, 4, 40, 30);
    // A radius of 0, or no corner chosen, leaves the plain rectangle.
    QCOMPARE(MakeCutCornerRegion(rect, 0, true, true, true, true), QRegion(rect));
    QCOMPARE(MakeCutCornerRegion(rect, 6, false, false, false, false), QRegion(rect));
    const QRect square(5, 5, 20, 20);
    // With a radius of half the side the four arcs meet, which makes a full circle.
    QCOMPARE(MakeCutCornerRegion(square, 10, true, true, true, true), QRegion(square, QRegion::Ellipse));

    // Only the top-left corner rounded: its very corner pixel is cut, the
    // other three corners stay.
    const QRegion one = MakeCutCornerRegion(rect, 6, true, false, false, false);
    QVERIFY(!one.contains(QPoint(3, 4)));
    QVERIFY(one.contains(QPoint(3 + 6, 4 + 6)));
    // The rectangle's last column is 3 + 40 - 1 = 42 and its last row 4 + 30 - 1 = 33.
    QVERIFY(one.contains(QPoint(42, 4)));
    QVERIFY(one.contains(QPoint(3, 33)));
    QVERIFY(one.contains(QPoint(42, 33)));
    QVERIFY(QRegion(rect).contains(one.boundingRect()));
    // The second and fourth flags are the bottom corners, so the flags do not run clockwise.
    const QRegion bottoms = MakeCutCornerRegion(rect, 6, false, true, false, true);
    QVERIFY(bottoms.contains(QPoint(3, 4)) && bottoms.contains(QPoint(42, 4)));
    QVERIFY(!bottoms.contains(QPoint(3, 33)) && !bottoms.contains(QPoint(42, 33)));
  }
};

CALVORIX_GUI_TEST_MAIN(PaintingHelpersTest)
#include "PaintingHelpersTest.moc"
