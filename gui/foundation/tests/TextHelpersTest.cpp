// The text helpers: argument filling with its marker renumbering, the
// program's translation context, the re-entrant lock and the separator.
#include <QTest>
#include <thread>

#include "common/policy/Lockable.h"
#include "common/translation/TranslationTable.h"
#include "gui/foundation/HorizontalLine.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"
#include "gui/testsupport/TestMain.h"

// Each test with a _data partner runs once per row, and QFETCH reads that row's columns by name.
// The translation table is shared by the whole process, so the test that loads it clears it before
// and after.
class TextHelpersTest : public QObject {
  Q_OBJECT

  static QString Q(const std::u16string& text) { return WStringToQString(text); }

 private slots:
  void argumentsFillTheMarkersInOrder_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected");
    // A call fills %1 and lowers every higher marker by one, so the next call's argument again
    // goes to %1.
    QTest::newRow("first of two") << "%1 of %2" << QStringList{"3"} << "3 of %1";
    QTest::newRow("both of two") << "%1 of %2" << QStringList{"3", "7"} << "3 of 7";
    QTest::newRow("%10 is not %1") << "%10 and %1" << QStringList{"x"} << "%9 and x";
    // With no %1 in the format the argument is dropped, yet %2 still moves down to %1.
    QTest::newRow("no %1, higher renumbered") << "only %2" << QStringList{"y"} << "only %1";
    // After "a" the text is "%1 before a", so "b" lands in front.
    QTest::newRow("marker order moved by a translation") << "%2 before %1" << QStringList{"a", "b"} << "b before a";
    QTest::newRow("every %1") << "%1-%1" << QStringList{"z"} << "z-z";
    // An argument's own "%2" is text, not a marker, in this call and the next.
    QTest::newRow("argument's markers stay text") << "%1" << QStringList{"a%2"} << "a%2";
    // After the first call the text reads "a%2 %1", where only the %1 is a marker. Were the
    // argument's own "%2" taken for one, the second call would lower it and give "a%1 b".
    QTest::newRow("argument's markers survive the next call") << "%1 %2" << QStringList{"a%2", "b"} << "a%2 b";
  }
  void argumentsFillTheMarkersInOrder() {
    QFETCH(QString, format);
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);
    CFormatText text = format.toStdU16String();
    // The result stays a CFormatText between calls, since a plain string could not tell markers
    // from an argument's text.
    for (const QString& argument : arguments) text = WStringArg(text, argument.toStdU16String());
    QCOMPARE(Q(text), expected);
  }

  void fieldWidthAndFill_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<QChar>("fill");
    QTest::addColumn<QString>("expected");
    QTest::newRow("width 5, fill 0") << 5 << QChar('0') << "[00042]";
    QTest::newRow("width 4, blank") << 4 << QChar(' ') << "[  42]";
    // The width is a minimum: longer text is never cut.
    QTest::newRow("narrower than the text") << 1 << QChar('0') << "[42]";
    QTest::newRow("no width") << -1 << QChar('0') << "[42]";
  }
  void fieldWidthAndFill() {
    QFETCH(int, width);
    QFETCH(QChar, fill);
    QFETCH(QString, expected);
    QCOMPARE(Q(WStringArg(u"[%1]", u"42", width, fill.unicode())), expected);
  }

  void translationUsesTheProgramContextAndIgnoresTheComment() {
    TranslationTable& table = GetTranslator();
    table.Clear();
    const CTranslatable window(kProgramTranslationContext);
    QCOMPARE(Q(TranslateString(window, "Cancel", "a button")), u"Cancel"_qs);

    const QString file = QStringLiteral(
        "#KVHOME_TRANSLATION_FILE\r\n\"Cancel\"\t\"Abbrechen\"\t\"Calvorix\"\r\n"
        "\"Close\"\t\"Schliessen\"\t\"Nq2Engine\"\r\n");
    // The text starts with a byte order mark, and the size is passed in bytes, not in UTF-16
    // units.
    std::u16string bytes = u"\xFEFF" + file.toStdU16String();
    QCOMPARE(table.LoadFromBytes(bytes.data(), bytes.size() * sizeof(char16_t)), 0);
    QCOMPARE(Q(TranslateString(window, "Cancel")), u"Abbrechen"_qs);
    QCOMPARE(Q(TranslateString(window, "Cancel", "any comment")), u"Abbrechen"_qs);
    QCOMPARE(Q(TranslateString(window, "Close")), u"Close"_qs);  // another program's context
    table.Clear();
  }

  void theLockIsReentrantAndReleasedAtTheEndOfTheScope() {
    CLockable object;
    {
      const CScopedLock outer(object);
      // The same thread locks again, once by reference and once by pointer; a lock that is not
      // reentrant would hang here.
      const CScopedLock inner(&object);
    }
    // Another thread can now take it.
    bool taken = false;
    // The check needs a second thread, because this one could re-enter a lock it still held. If
    // the lock were not released, join() would never return.
    std::thread other([&] {
      const CScopedLock lock(object);
      taken = true;
    });
    other.join();
    QVERIFY(taken);
  }

  void theSeparatorIsAPlainNamedFrame() {
    QWidget parent;
    QFrame* line = CreateHorizontalLine(&parent);
    QCOMPARE(line->parentWidget(), &parent);
    QCOMPARE(line->objectName(), u"HorizontalLine"_qs);
    QCOMPARE(line->frameShape(), QFrame::NoFrame);
    // Without a parent the caller owns the frame and deletes it; the first one goes with its
    // parent.
    delete CreateHorizontalLine();
  }
};

CALVORIX_GUI_TEST_MAIN(TextHelpersTest)
#include "TextHelpersTest.moc"
