// The program's empty main window offscreen: its title, its icon from the
// compiled-in pictures and the inner widget that the skins' style sheets
// colour, shown with each skin's style sheet.
#include <QTest>

#include "gui/core/EmptyMainWindow.h"
#include "gui/testsupport/StyleSheetScope.h"
#include "gui/testsupport/TestMain.h"

class EmptyMainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void theWindowHasItsTitleIconAndStyledInnerWidget() {
    CEmptyMainWindow window;
    QCOMPARE(window.windowTitle(), u"Calvorix"_qs);
    QVERIFY2(!window.windowIcon().isNull(), "the window icon is not among the compiled-in pictures");
    QWidget* central = window.centralWidget();
    QVERIFY(central);
    QCOMPARE(central->objectName(), u"CentralWidget"_qs);
    QVERIFY(central->testAttribute(Qt::WA_StyledBackground));
  }

  void eachSkinsStyleSheetPaintsTheInnerWidget_data() {
    QTest::addColumn<QString>("style");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("Ocean Blue") << u"skin-blue"_qs << QColor(1, 37, 82);
    QTest::newRow("Cool Black") << u"skin-black"_qs << QColor(19, 21, 22);
  }
  void eachSkinsStyleSheetPaintsTheInnerWidget() {
    QFETCH(QString, style);
    QFETCH(QColor, colour);
    const CStyleSheetScope sheet(style);
    QVERIFY(sheet.Applied());
    CEmptyMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage picture = window.centralWidget()->grab().toImage();
    QCOMPARE(picture.pixelColor(picture.rect().center()), colour);
  }
};

CALVORIX_GUI_TEST_MAIN(EmptyMainWindowTest)
#include "EmptyMainWindowTest.moc"
