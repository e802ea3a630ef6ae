// The styled frame, tab widget, banners and splash screen on a real X
// server in each skin: screenshots kept, the skin's colours checked at
// chosen pixels. The classic Windows style draws frames and tabs straight
// from the palette roles the widgets set.
#include <QGuiApplication>
#include <QScreen>
#include <QStyleFactory>
#include <QTest>
#include <QVBoxLayout>
#include <memory>

#include "gui/foundation/GradientBanner.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/SplashScreen.h"
#include "gui/foundation/StyledFrame.h"
#include "gui/foundation/StyledTabWidget.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"

namespace {

// A window holding one of each skinned widget.
struct CKitWindow {
  QWidget window;
  CStyledFrame* frame;
  CStyledTabWidget* tabs;
  CGradientBanner* banner;
  CGradientWizardBanner* wizard;
  CGradientWizardBanner* wizardWithImage;

  CKitWindow() {
    auto* layout = new QVBoxLayout(&window);
    frame = new CStyledFrame;
    frame->setFrameStyle(QFrame::Box | QFrame::Sunken);
    frame->setFixedSize(300, 40);
    tabs = new CStyledTabWidget;
    tabs->addTab(new QWidget, u"First"_qs);
    tabs->addTab(new QWidget, u"Second"_qs);
    tabs->setFixedSize(300, 80);
    banner = new CGradientBanner(QString());
    banner->setFixedSize(300, 30);
    wizard = new CGradientWizardBanner(u"Settings"_qs, QString());
    wizard->setFixedWidth(300);
    wizardWithImage = new CGradientWizardBanner(u"Settings"_qs, u"status_inprogress_16.png"_qs);
    wizardWithImage->setFixedWidth(300);
    for (QWidget* widget : {static_cast<QWidget*>(frame), static_cast<QWidget*>(tabs), static_cast<QWidget*>(banner),
                            static_cast<QWidget*>(wizard), static_cast<QWidget*>(wizardWithImage)})
      layout->addWidget(widget);
    // More height than the widgets ask for: the wizard banners keep theirs.
    window.resize(340, 400);
  }
};

#define CHECK_COLOUR(picture, window, widget, point, expected)                                                        \
  do {                                                                                                                \
    const QColor seen_ = PixelAt(picture, window, widget, point);                                                     \
    QVERIFY2(SameColour(seen_, expected, 3),                                                                          \
             qPrintable(QStringLiteral(#widget " (%1, %2): ").arg((point).x()).arg((point).y()) + ColourText(seen_) + \
                        " instead of " + ColourText(expected)));                                                      \
  } while (false)

// The leftmost column of `widget` from `left` on, between rows top and
// bottom, where a pixel is nearer the text colour than the background
// colour; -1 if none.
int FirstTextColumn(const QImage& picture, const QWidget* window, const QWidget* widget, int left, int top, int bottom,
                    const QColor& text, const QColor& background) {
  const auto distance = [](const QColor& a, const QColor& b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
  };
  for (int x = left; x < widget->width(); ++x)
    for (int y = top; y <= bottom; ++y) {
      const QColor seen = PixelAt(picture, window, widget, QPoint(x, y));
      if (distance(seen, text) * 2 < distance(seen, background)) return x;
    }
  return -1;
}

}  // namespace

class StyledWidgetsScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QApplication::setStyle(QStyleFactory::create(u"Windows"_qs)); }
  void cleanup() { SetCurrentSkin(MakeSkin(0)); }

  void eachSkinColoursTheKit_data() {
    QTest::addColumn<int>("type");
    QTest::newRow("Ocean Blue") << 0;
    QTest::newRow("Frosted Silver") << 1;
    QTest::newRow("Cool Black") << 2;
  }
  void eachSkinColoursTheKit() {
    QFETCH(int, type);
    SetCurrentSkin(MakeSkin(type));
    const CSkin& skin = GetSkinColors();
    CKitWindow kit;
    const QImage picture = Screenshot(&kit.window, u"styled-widgets"_qs, skin.StyleName());
    QVERIFY2(!picture.isNull(), "the window was not grabbed");
    QWidget* window = &kit.window;

    // Sunken box: dark edges at the top left, light ones at the bottom right.
    CHECK_COLOUR(picture, window, kit.frame, QPoint(0, 20), SkinColor(skin, 7));
    CHECK_COLOUR(picture, window, kit.frame, QPoint(150, 0), SkinColor(skin, 7));
    CHECK_COLOUR(picture, window, kit.frame, QPoint(299, 20), SkinColor(skin, 6));
    CHECK_COLOUR(picture, window, kit.frame, QPoint(150, 39), SkinColor(skin, 6));

    // Tab pane: light edge at its left, shadow outside and dark inside at
    // its bottom.
    const int pane_top = kit.tabs->currentWidget()->mapTo(kit.tabs, QPoint(0, 0)).y();
    CHECK_COLOUR(picture, window, kit.tabs, QPoint(0, pane_top + 20), SkinColor(skin, 5));
    CHECK_COLOUR(picture, window, kit.tabs, QPoint(150, 79), SkinColor(skin, 2));
    CHECK_COLOUR(picture, window, kit.tabs, QPoint(150, 78), SkinColor(skin, 4));

    // Banner gradient from colour 11 to colour 12.
    CHECK_COLOUR(picture, window, kit.banner, QPoint(0, 15), SkinColor(skin, 11));
    CHECK_COLOUR(picture, window, kit.banner, QPoint(299, 15), SkinColor(skin, 12));

    // Wizard banners: 24 high; box outline from the left edge, or 12
    // pixels in beside a picture; gradient from colour 13 to 15; the title
    // 5 pixels into the gradient, or 20 beside a picture.
    QCOMPARE(kit.wizard->height(), 24);
    QCOMPARE(kit.wizardWithImage->height(), 24);
    const QColor box = SkinColor(skin, 13), end = SkinColor(skin, 15), text = SkinColor(skin, 14);
    CHECK_COLOUR(picture, window, kit.wizard, QPoint(0, 12), box);
    CHECK_COLOUR(picture, window, kit.wizard, QPoint(150, 2), box);
    CHECK_COLOUR(picture, window, kit.wizard, QPoint(150, 21), box);  // a 1-pixel outline lies below its rectangle
    CHECK_COLOUR(picture, window, kit.wizard, QPoint(2, 12), box);
    CHECK_COLOUR(picture, window, kit.wizard, QPoint(297, 12), end);
    CHECK_COLOUR(picture, window, kit.wizardWithImage, QPoint(12, 19), box);
    CHECK_COLOUR(picture, window, kit.wizardWithImage, QPoint(14, 19), box);
    const QColor outside = PixelAt(picture, window, kit.wizardWithImage, QPoint(11, 19));
    QVERIFY2(!SameColour(outside, box, 3), qPrintable(ColourText(outside)));
    // The picture lies over the left end of the box.
    const QImage image = LoadSkinPixmap(u"status_inprogress_16.png"_qs).toImage();
    const QPoint opaque(8, 8);
    QCOMPARE(image.pixelColor(opaque).alpha(), 255);
    CHECK_COLOUR(picture, window, kit.wizardWithImage, opaque, image.pixelColor(opaque));

    // Scanned from the gradient's left edge on.
    const int plain_text = FirstTextColumn(picture, window, kit.wizard, 2, 6, 18, text, box);
    QVERIFY2(plain_text >= 2 + 5 && plain_text <= 2 + 5 + 3, qPrintable(QString::number(plain_text)));
    const int image_text = FirstTextColumn(picture, window, kit.wizardWithImage, 14, 6, 18, text, box);
    QVERIFY2(image_text >= 14 + 20 && image_text <= 14 + 20 + 3, qPrintable(QString::number(image_text)));
  }

  void aSkinChangeShowsAtTheNextPaint() {
    CKitWindow kit;
    QVERIFY(!Screenshot(&kit.window, u"styled-widgets"_qs, u"before-change"_qs).isNull());
    SetCurrentSkin(MakeSkin(2));
    const CSkin& skin = GetSkinColors();
    const QImage picture = Screenshot(&kit.window, u"styled-widgets"_qs, u"after-change"_qs);
    QVERIFY(!picture.isNull());
    CHECK_COLOUR(picture, &kit.window, kit.frame, QPoint(0, 20), SkinColor(skin, 7));
    CHECK_COLOUR(picture, &kit.window, kit.banner, QPoint(0, 15), SkinColor(skin, 11));
    CHECK_COLOUR(picture, &kit.window, kit.wizard, QPoint(0, 12), SkinColor(skin, 13));
    const int pane_top = kit.tabs->currentWidget()->mapTo(kit.tabs, QPoint(0, 0)).y();
    CHECK_COLOUR(picture, &kit.window, kit.tabs, QPoint(0, pane_top + 20), SkinColor(skin, 5));
  }

  void theSplashScreenIsCentredOnThePrimaryScreen_data() {
    QTest::addColumn<QSize>("size");
    QTest::newRow("the program's picture") << QSize(480, 300);
    QTest::newRow("larger than the screen") << QSize(4000, 3000);
  }
  void theSplashScreenIsCentredOnThePrimaryScreen() {
    QFETCH(QSize, size);
    const QPixmap picture = LoadImagePixmap(u"nq2-splash.png"_qs).scaled(size);
    CSplashScreen splash(picture);
    QVERIFY(splash.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(splash.testAttribute(Qt::WA_TranslucentBackground));
    QCOMPARE(splash.sizeHint(), size);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QCOMPARE(splash.geometry().size(), size);
    QVERIFY(std::abs(splash.geometry().center().x() - screen.center().x()) <= 1);
    QVERIFY(std::abs(splash.geometry().center().y() - screen.center().y()) <= 1);
    if (size.width() > screen.width()) return;  // off screen: nothing to grab
    splash.show();
    const QImage shot = Screenshot(&splash, u"splash"_qs, u"splash"_qs);
    QVERIFY(!shot.isNull());
    const QImage expected = picture.toImage();
    for (const QPoint at : {QPoint(size.width() / 2, size.height() / 2), QPoint(40, size.height() - 40)}) {
      QCOMPARE(expected.pixelColor(at).alpha(), 255);
      const QColor seen = PixelAt(shot, &splash, &splash, at);
      QVERIFY2(SameColour(seen, expected.pixelColor(at), 3), qPrintable(ColourText(seen)));
    }
  }

  void aNullSplashPictureGivesAnEmptyWindow() {
    CSplashScreen splash{QPixmap()};
    QCOMPARE(splash.geometry().size(), QSize(0, 0));
    QCOMPARE(splash.sizeHint(), QSize(0, 0));
    splash.show();
    splash.close();
  }
};

// The macro is this file's own: the sources of a test program compile together.
#undef CHECK_COLOUR

CALVORIX_SCREEN_TEST_MAIN(StyledWidgetsScreenTest)
#include "StyledWidgetsScreenTest.moc"
