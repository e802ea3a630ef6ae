// The screenshot support on its own X server: a window with a coloured
// child is grabbed from the screen, kept as a PNG file that reads back the
// same, and its pixels are found where the widgets are.
#include <QFileInfo>
#include <QFrame>
#include <QTest>

#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"

namespace {

QWidget* Filled(QWidget* widget, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, colour);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
  return widget;
}

}  // namespace

class ScreenshotTest : public QObject {
  Q_OBJECT

 private slots:
  void aWindowIsGrabbedFromTheScreenWithItsWidgetsPixels() {
    QWidget window;
    Filled(&window, QColor(12, 34, 56));
    window.resize(240, 160);
    QWidget* child = Filled(new QFrame(&window), QColor(200, 120, 40));
    child->setGeometry(100, 60, 50, 30);

    QString saved;
    const QImage picture = Screenshot(&window, QStringLiteral("testsupport"), QStringLiteral("two-colours"), &saved);
    QVERIFY2(!picture.isNull(), "the window was not grabbed");
    QCOMPARE(picture.size(), window.size() * window.devicePixelRatioF());

    struct Probe {
      const QWidget* widget;
      QPoint at;
      QColor colour;
    } const probes[] = {
        {&window, {5, 5}, QColor(12, 34, 56)}, {&window, {239, 159}, QColor(12, 34, 56)},
        {child, {0, 0}, QColor(200, 120, 40)}, {child, {49, 29}, QColor(200, 120, 40)},
        {child, {50, 30}, QColor(12, 34, 56)},
    };
    for (const Probe& probe : probes) {
      const QColor seen = PixelAt(picture, &window, probe.widget, probe.at);
      QVERIFY2(SameColour(seen, probe.colour),
               qPrintable(ColourText(seen) + " instead of " + ColourText(probe.colour)));
    }
    QVERIFY(!PixelAt(picture, &window, child, {500, 500}).isValid());

    // The kept file is the picture.
    QVERIFY(QFileInfo(saved).absoluteFilePath().endsWith(u"/testsupport/two-colours.png"_qs));
    const QImage kept(saved);
    QCOMPARE(kept.convertToFormat(QImage::Format_RGB32), picture.convertToFormat(QImage::Format_RGB32));
  }
};

CALVORIX_SCREEN_TEST_MAIN(ScreenshotTest)
#include "ScreenshotTest.moc"
