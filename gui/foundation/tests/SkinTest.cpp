// The three skins: names, picture folders and their 17 colours, spot-checked
// at the indices the kit's widgets read; unknown types and indices.
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "gui/foundation/Skin.h"
#include "gui/testsupport/TestMain.h"

// Checks skins as plain values first, then the skin shared by the whole program, then the style
// sheets applied to real widgets. A skin is made from a type number, and its colours are read by
// index through SkinColor, which answers an invalid colour where there is none. The current skin,
// the application's style sheet and Qt's message handler are global state, so the tests that
// change them put them back for whatever runs next.
class SkinTest : public QObject {
  Q_OBJECT

 private slots:
  void eachSkinHasItsNamesAndColours_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("display");
    QTest::addColumn<QString>("style");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QColor>("colour0");
    QTest::addColumn<QColor>("colour7");
    QTest::addColumn<QColor>("colour11");
    QTest::addColumn<QColor>("colour14");
    QTest::addColumn<QColor>("colour16");
    QTest::newRow("Ocean Blue") << 0 << "Ocean Blue"
                                << "skin-blue"
                                << "skin_blue" << QColor(179, 231, 252) << QColor(153, 187, 223) << QColor(94, 185, 255)
                                << QColor(0, 0, 0) << QColor(0, 0, 0);
    QTest::newRow("Frosted Silver") << 1 << "Frosted Silver"
                                    << "skin-gray"
                                    << "skin_gray" << QColor(200, 201, 203) << QColor(175, 189, 200)
                                    << QColor(181, 184, 190) << QColor(0, 0, 0) << QColor(0, 0, 0);
    QTest::newRow("Cool Black") << 2 << "Cool Black"
                                << "skin-black"
                                << "skin_black" << QColor(200, 201, 203) << QColor(90, 94, 101) << QColor(32, 34, 38)
                                << QColor(180, 187, 200) << QColor(0, 0, 0);
  }
  void eachSkinHasItsNamesAndColours() {
    QFETCH(int, type);
    const CSkin skin = MakeSkin(type);
    QCOMPARE(skin.Type(), type);
    QTEST(skin.DisplayName(), "display");
    QTEST(skin.StyleName(), "style");
    QTEST(skin.FolderName(), "folder");
    QTEST(SkinColor(skin, 0), "colour0");
    QTEST(SkinColor(skin, 7), "colour7");
    QTEST(SkinColor(skin, 11), "colour11");
    QTEST(SkinColor(skin, 14), "colour14");
    QTEST(SkinColor(skin, 16), "colour16");
    // The rows spot-check five indices; this loop covers all 17, as an invalid or see-through
    // colour could otherwise go unnoticed. The two checks after it take the nearest index on
    // either side of the range.
    for (int index = 0; index < 17; ++index) QCOMPARE(SkinColor(skin, index).alpha(), 255);
    QVERIFY(!SkinColor(skin, 17).isValid());
    QVERIFY(!SkinColor(skin, -1).isValid());
  }

  // A skin built directly with type 3 keeps the folder it was given, but its display name is empty
  // and it starts without colours, even at indices 0 to 16.
  void anUnknownTypeHasNoNameAndNoColours() {
    const CSkin skin(3, u"skin-x"_qs, u"skin_x"_qs);
    QVERIFY(skin.DisplayName().isEmpty());
    QCOMPARE(skin.FolderName(), u"skin_x"_qs);
    for (int index = -1; index <= 17; ++index) QVERIFY(!SkinColor(skin, index).isValid());
  }

  void assignmentCopiesEverythingAndSetColorStores() {
    CSkin skin = MakeSkin(0);
    skin = MakeSkin(2);
    QCOMPARE(skin.Type(), 2);
    QCOMPARE(skin.DisplayName(), u"Cool Black"_qs);
    QCOMPARE(skin.FolderName(), u"skin_black"_qs);
    QCOMPARE(SkinColor(skin, 3), QColor(61, 65, 72));
    // Index 20 lies past the 17 colours a made skin starts with, so a stored colour is not bound
    // to that range.
    skin.SetColor(20, Qt::red);
    QCOMPARE(SkinColor(skin, 20), QColor(Qt::red));
  }

  // The first comparison needs the current skin untouched so far, so a test placed before this one
  // must not leave another skin set.
  void theCurrentSkinStartsBlueAndFollowsChanges() {
    QCOMPARE(GetSkinColors().Type(), 0);
    SetCurrentSkin(MakeSkin(1));
    QCOMPARE(GetSkinColors().FolderName(), u"skin_gray"_qs);
    SetCurrentSkin(MakeSkin(0));
  }
  // Each sheet parses whole: Qt warns "Could not parse application
  // stylesheet" and drops the sheet when it does not, the first time a
  // widget is polished with it. A broken sheet shows that the warning is
  // caught.
  void eachStyleSheetParsesAndReachesQtsWidgets_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("parses");
    QTest::newRow("Ocean Blue") << StyleSheetText(u"skin-blue"_qs) << true;
    QTest::newRow("Frosted Silver, named in capitals") << StyleSheetText(u"Skin-Gray"_qs) << true;
    QTest::newRow("Cool Black") << StyleSheetText(u"skin-black"_qs) << true;
    // One closing brace too many, then a rule that never opens its block.
    QTest::newRow("broken") << u"QPushButton { color: red; }} QLabel { color"_qs << false;
  }
  void eachStyleSheetParsesAndReachesQtsWidgets() {
    QFETCH(QString, text);
    QFETCH(bool, parses);
    if (parses) {
      // An empty text would also parse without a warning, so the size shows that a real sheet was
      // found before its parsing is judged.
      QVERIFY(text.size() > 10000);
      QVERIFY(text.contains(u"messagebox-text-interaction-flags: 5"_qs));
    }
    // Static, because the handler must be a plain function pointer and its lambda can capture
    // nothing. The list therefore outlives a row and is cleared for the next one.
    static QStringList s_faults;
    s_faults.clear();
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
          if (message.contains(u"Could not parse"_qs)) s_faults << message;
        });
    qApp->setStyleSheet(text);
    QWidget window;
    window.setObjectName(u"CentralWidget"_qs);
    auto* layout = new QVBoxLayout(&window);
    auto* combo = new QComboBox;
    combo->setEditable(true);
    auto* password = new QLineEdit;
    password->setEchoMode(QLineEdit::Password);
    auto* panel = new QFrame;
    // Set before the widgets are polished, as a sheet's property selectors are matched at that
    // time and a later change would not be picked up by itself.
    panel->setProperty("groupPanel", true);
    // Adding a widget to the layout makes it a child of the window, so findChildren reaches it
    // below and the window deletes it.
    for (QWidget* widget : std::initializer_list<QWidget*>{combo, password, panel, new QPushButton(u"Start"_qs),
                                                           new QCheckBox(u"On"_qs), new QProgressBar, new QTreeWidget,
                                                           new QScrollBar(Qt::Horizontal), new QTabWidget})
      layout->addWidget(widget);
    QMessageBox box(QMessageBox::Warning, u"Title"_qs, u"Text"_qs, QMessageBox::Ok);
    // Polishing applies the sheet without showing a window. The message box is not a child of the
    // window, so it is polished by itself.
    window.ensurePolished();
    for (QWidget* child : window.findChildren<QWidget*>()) child->ensurePolished();
    box.ensurePolished();
    // Read while the sheet is still set, since clearing it below takes the style sheet style away
    // again.
    const QString style = QString::fromLatin1(window.style()->metaObject()->className());
    // The handler and the sheet are put back before the comparisons, because a failing QCOMPARE
    // returns from the function at once.
    qInstallMessageHandler(previous);
    qApp->setStyleSheet(QString());
    QCOMPARE(s_faults.isEmpty(), parses);
    // The sheet was in force on the widgets.
    if (parses) QCOMPARE(style, u"QStyleSheetStyle"_qs);
  }

  void aMissingStyleSheetIsEmpty() { QVERIFY(StyleSheetText(u"skin-none"_qs).isEmpty()); }
};

CALVORIX_GUI_TEST_MAIN(SkinTest)
#include "SkinTest.moc"
