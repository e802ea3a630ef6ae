// Qt's own translations: which file a language id picks, and the real
// files beside the program loaded and put in force.
#include <QDir>
#include <QTest>
#include <QTranslator>

#include "gui/foundation/QtTranslation.h"
#include "gui/testsupport/TestMain.h"

// Checks first which translation file name a language id yields, row by row, then a real load from
// the folder named by CALVORIX_BIN_DIR. The load is judged by its effect: the same text is asked
// of the application before and after it. An installed translator acts on the whole application,
// so the test takes its translator out again at the end.
class QtTranslationTest : public QObject {
  Q_OBJECT

 private slots:
  void theFileFollowsThePrimaryLanguage_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("name");
    QTest::newRow("German") << 0x0407 << u"qt_de"_qs;
    QTest::newRow("Swiss German") << 0x0807 << u"qt_de"_qs;
    QTest::newRow("French") << 0x040C << u"qt_fr"_qs;
    QTest::newRow("Canadian French") << 0x0C0C << u"qt_fr"_qs;
    QTest::newRow("Japanese") << 0x0411 << u"qt_ja"_qs;
    QTest::newRow("English") << 0x0409 << QString();
    // The primary language is ten bits: Gujarati (0x47) is not German.
    QTest::newRow("Gujarati") << 0x0447 << QString();
    // 0x51 and Japanese's 0x11 agree in their low six bits, so a mask that narrow would answer
    // qt_ja here.
    QTest::newRow("Tibetan (0x51), not Japanese") << 0x0451 << QString();
  }
  void theFileFollowsThePrimaryLanguage() {
    QFETCH(int, language);
    QTEST(QtTranslationName(static_cast<LANGID>(language)), "name");
  }

  void japaneseLoadsQtsJapaneseTexts() {
    const QString bin = qEnvironmentVariable("CALVORIX_BIN_DIR");
    QVERIFY(QFile::exists(bin + u"/qt_ja.qm"_qs));
    const QString english = QCoreApplication::translate("QPlatformTheme", "Cancel");
    QCOMPARE(english, u"Cancel"_qs);
    QVERIFY(LoadQtTranslation(0x0409, bin) == nullptr);
    QVERIFY(LoadQtTranslation(0x0411, QDir::tempPath() + u"/no-such-folder"_qs) == nullptr);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), english);

    // The translator comes back already installed, as the next lookup shows without an install
    // call here, and the test has to delete it.
    QTranslator* japanese = LoadQtTranslation(0x0411, bin);
    QVERIFY(japanese != nullptr);
    QCOMPARE(QCoreApplication::translate("QPlatformTheme", "Cancel"), QString::fromUtf8("キャンセル"));
    QCoreApplication::removeTranslator(japanese);
    delete japanese;
  }
};

CALVORIX_GUI_TEST_MAIN(QtTranslationTest)
#include "QtTranslationTest.moc"
