// The program's empty main window offscreen: its title, its icon from the
// compiled-in pictures and the inner widget that the skins' style sheets
// colour, shown with each skin's style sheet.
#include <QFile>
#include <QtTest>

#include "EmptyMainWindow.h"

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
    QTest::addColumn<QString>("sheet");
    QTest::addColumn<QColor>("colour");
    QTest::newRow("Ocean Blue") << u":/qss/skin-blue.qss"_qs << QColor(1, 37, 82);
    QTest::newRow("Cool Black") << u":/qss/skin-black.qss"_qs << QColor(19, 21, 22);
  }
  void eachSkinsStyleSheetPaintsTheInnerWidget() {
    QFETCH(QString, sheet);
    QFETCH(QColor, colour);
    QFile file(sheet);
    QVERIFY(file.open(QIODevice::ReadOnly));
    qApp->setStyleSheet(QString::fromLatin1(file.readAll()));
    const auto unstyle = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    CEmptyMainWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    const QImage picture = window.centralWidget()->grab().toImage();
    QCOMPARE(picture.pixelColor(picture.rect().center()), colour);
  }
};

QTEST_MAIN(EmptyMainWindowTest)
#include "EmptyMainWindowTest.moc"
