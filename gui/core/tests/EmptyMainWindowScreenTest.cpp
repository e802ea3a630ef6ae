// The program's empty main window on a real X server with each skin's
// style sheet: the screenshot shows the skin's colour, or in Frosted
// Silver its background picture, across the inner widget.
#include <QTest>

#include "gui/core/EmptyMainWindow.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/StyleSheetScope.h"

class EmptyMainWindowScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void theInnerWidgetShowsTheSkin_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QColor>("colour");  // invalid: the skin's background picture
    QTest::newRow("Ocean Blue") << u"skin-blue"_qs << QColor(1, 37, 82);
    QTest::newRow("Cool Black") << u"skin-black"_qs << QColor(19, 21, 22);
    QTest::newRow("Frosted Silver") << u"skin-gray"_qs << QColor();
  }
  void theInnerWidgetShowsTheSkin() {
    QFETCH(QString, style);
    QFETCH(QColor, colour);
    const CStyleSheetScope sheet(style);
    QVERIFY(sheet.Applied());
    CEmptyMainWindow window;
    const QImage picture = Screenshot(&window, u"main-window"_qs, "empty-" + style);
    QVERIFY2(!picture.isNull(), "the main window was not grabbed");

    QWidget* central = window.centralWidget();
    const QImage background(u":/images/skin_gray/background.png"_qs);
    for (const QPoint at : {QPoint(2, 2), QPoint(central->width() / 2, central->height() / 2),
                            QPoint(central->width() - 3, central->height() - 3)}) {
      // A background picture repeats from the widget's top left corner.
      const QColor expected =
          colour.isValid() ? colour : background.pixelColor(at.x() % background.width(), at.y() % background.height());
      const QColor seen = PixelAt(picture, &window, central, at);
      QVERIFY2(SameColour(seen, expected), qPrintable(QStringLiteral("(%1, %2): ").arg(at.x()).arg(at.y()) +
                                                      ColourText(seen) + " instead of " + ColourText(expected)));
    }
  }
};

CALVORIX_SCREEN_TEST_MAIN(EmptyMainWindowScreenTest)
#include "EmptyMainWindowScreenTest.moc"
