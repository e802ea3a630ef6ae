// The Learn More link (its text in each skin, the bubble it opens, links in
// the bubble) and the about box (its heading from the registry's build
// number, how it closes), offscreen against a test machine's registry.
#include <QDesktopServices>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>
#include <QWhatsThis>
#include <optional>

#include "common/settings/ProductKey.h"
#include "gui/foundation/AboutDlg.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/LearnMoreTexts.h"
#include "gui/foundation/Skin.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

// Catches the URLs the program asks the desktop to open.
class CUrlCatcher : public QObject {
  Q_OBJECT
 public:
  // Kept in order of arrival, so comparing the whole list also shows that nothing was opened
  // twice.
  QList<QUrl> opened;
 public slots:
  void Open(const QUrl& url) { opened.append(url); }
};

// Matches by class name because Qt keeps the bubble's class private. Hidden bubbles are skipped,
// so a null result means that none is on screen, and the tests poll this for both opening and
// closing.
QWidget* VisibleBubble() {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (widget->isVisible() && widget->inherits("QWhatsThat")) return widget;
  return nullptr;
}

// An empty optional removes the value. The comma expression drops DeleteValue's status, so
// removing a value that is already absent still passes. A failed QCOMPARE here records the failure
// and returns from this helper, not from the calling test.
void SetBuild(std::optional<DWORD> build) {
  const LSTATUS status = build ? win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"Build", *build)
                               : (win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, u"Build"), ERROR_SUCCESS);
  QCOMPARE(status, static_cast<LSTATUS>(ERROR_SUCCESS));
}

}  // namespace

// The tests share one registry and one current skin. The skin is put back after each test and data
// row, but the build number stays as the last SetBuild left it.
class LinkAndAboutTest : public QObject {
  Q_OBJECT

  std::optional<TestPrefix> m_prefix;

 private slots:
  void initTestCase() {
    m_prefix.emplace("gui-link-about");
    QCOMPARE(win::registry::InitializeMachine(), 0);
  }
  void cleanupTestCase() { m_prefix.reset(); }
  // Runs after every test function and data row, failed ones included. Without the reset to skin
  // 0, the colour table's last row would leave type 7 current, and
  // theLightColourWaitsForTheNextSkinChange expects skin 0's #0054FF.
  void cleanup() {
    QWhatsThis::hideText();
    SetCurrentSkin(MakeSkin(0));
  }

  void aNewLinkIsBlankFixedAndPointing() {
    CClickHereWidget link;
    QVERIFY(link.text().isEmpty());
    QCOMPARE(link.cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(link.contextMenuPolicy(), Qt::PreventContextMenu);
    QCOMPARE(link.sizePolicy().horizontalPolicy(), QSizePolicy::Fixed);
    QCOMPARE(link.sizePolicy().verticalPolicy(), QSizePolicy::Fixed);
  }

  void theLinkTakesItsSkinsColour_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<bool>("light");
    QTest::addColumn<QString>("colour");
    QTest::newRow("Ocean Blue") << 0 << false << u"#0054FF"_qs;
    QTest::newRow("Ocean Blue, light") << 0 << true << u"#A8D4FF"_qs;
    QTest::newRow("Frosted Silver") << 1 << false << u"#4F6070"_qs;
    QTest::newRow("Frosted Silver, light") << 1 << true << u"#ffffff"_qs;
    QTest::newRow("Cool Black") << 2 << false << u"#6BCBFB"_qs;
    QTest::newRow("Cool Black, light") << 2 << true << u"#6DCDFF"_qs;
    // An unknown type gives an empty colour, so the expected markup ends in "color: '>Learn
    // More</span>", still underlined.
    QTest::newRow("no such skin") << 7 << false << QString();
  }
  void theLinkTakesItsSkinsColour() {
    QFETCH(int, type);
    QFETCH(bool, light);
    QFETCH(QString, colour);
    CClickHereWidget link;
    if (light) link.SetLightColor();
    link.SetHelpKey(u"CleanSettingsLearnMore"_qs);
    SetCurrentSkin(CSkin(type, u"style"_qs, u"folder"_qs));
    link.SkinChanged();  // as the application's skin-changed signal does
    QCOMPARE(link.text(), u"<span style='text-decoration: underline; color: %1'>Learn More</span>"_qs.arg(colour));
    // With AutoText the label detects the markup by itself, so the span is rendered and not shown
    // as tags.
    QCOMPARE(link.textFormat(), Qt::AutoText);
  }

  // SetLightColor only records the choice; the text is rebuilt by SkinChanged. The key must be set
  // first here: the text then holds #0054FF, keeps it through SetLightColor, and turns to #A8D4FF
  // at the skin change.
  void theLightColourWaitsForTheNextSkinChange() {
    CClickHereWidget link;
    link.SetHelpKey(u"DriveInfoLearnMore"_qs);
    link.SetLightColor();
    QVERIFY(link.text().contains(u"#0054FF"_qs));
    link.SkinChanged();
    QVERIFY(link.text().contains(u"#A8D4FF"_qs));
  }

  void aLeftClickShowsTheKeysTextAtTheLink() {
    QWidget window;
    auto* link = new CClickHereWidget(&window);
    link->SetHelpKey(u"StatusDetailsLearnMore"_qs);
    link->move(40, 30);
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    QTest::mouseClick(link, Qt::RightButton, {}, QPoint(5, 5));
    QVERIFY(VisibleBubble() == nullptr);

    // The bubble opens at the link's corner whatever the pointer's place:
    // two clicks at different places give one position.
    QRect places[2];
    // Two pixels inside opposite corners of the link, so a bubble placed by the pointer would give
    // two different rectangles.
    const QPoint clicks[2] = {QPoint(2, 2), QPoint(link->width() - 2, link->height() - 2)};
    for (int i = 0; i < 2; ++i) {
      QTest::mouseClick(link, Qt::LeftButton, {}, clicks[i]);
      QTRY_VERIFY_WITH_TIMEOUT(VisibleBubble() != nullptr, 10000);
      places[i] = VisibleBubble()->geometry();
      QWhatsThis::hideText();
      // The first bubble must be gone before the next click, or the second pass could measure the
      // old one.
      QTRY_VERIFY_WITH_TIMEOUT(VisibleBubble() == nullptr, 10000);
    }
    QCOMPARE(places[0], places[1]);
    const QPoint corner = link->mapToGlobal(QPoint(0, 0));
    // Only the height is checked against the link, with a tolerance of 40 pixels either way.
    QVERIFY2(std::abs(places[0].top() - corner.y()) < 40, qPrintable(QString::number(places[0].top())));
  }

  // The keyboard reaches the link: Tab stops on it (named for screen
  // readers), Return and Space open its bubble.
  void tabReachesTheLinkAndReturnOpensIt() {
    QWidget window;
    auto* before = new QPushButton(u"Before"_qs, &window);
    auto* link = new CClickHereWidget(&window);
    link->SetHelpKey(u"StatusDetailsLearnMore"_qs);
    link->move(40, 60);
    window.resize(300, 200);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.activateWindow();
    // A widget has keyboard focus only in the active window, so hasFocus() below would fail
    // without this wait.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    // Gives Tab a known start. The button was created before the link, so the link is next in the
    // tab order.
    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    QVERIFY(link->hasFocus());
    // Named by what it tells of, so that the links of one window differ.
    QCOMPARE(link->accessibleName(), u"Learn More: This is the status of your system."_qs);
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Space}) {
      QTest::keyClick(link, key);
      QTRY_VERIFY_WITH_TIMEOUT(VisibleBubble() != nullptr, 10000);
      QWhatsThis::hideText();
      QTRY_VERIFY_WITH_TIMEOUT(VisibleBubble() == nullptr, 10000);
    }
  }

  void aLinkInTheBubbleOpensInTheBrowser() {
    CUrlCatcher catcher;
    // Diverts https URLs to the catcher for the whole process. The slot is found by its name, so
    // "Open" must match the slot's spelling.
    QDesktopServices::setUrlHandler(u"https"_qs, &catcher, "Open");
    CClickHereWidget link;
    // The event Qt sends to a widget when a link in its bubble is clicked, built by hand so that
    // no bubble is needed.
    QWhatsThisClickedEvent clicked(u"https://example.invalid/help"_qs);
    QVERIFY(QCoreApplication::sendEvent(&link, &clicked));
    QDesktopServices::unsetUrlHandler(u"https"_qs);
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl(u"https://example.invalid/help"_qs)});
  }

  void theAboutHeadingShowsVersionAndBuild_data() {
    // A qint64 holds every DWORD and still leaves -1 free to mean no value.
    QTest::addColumn<qint64>("stored");  // -1: no value
    QTest::addColumn<QString>("heading");
    QTest::newRow("build 1234") << qint64(1234) << u"Calvorix PC Optimizer 2.0 (Build 1234)"_qs;
    QTest::newRow("no build value") << qint64(-1) << u"Calvorix PC Optimizer 2.0 (Build 0)"_qs;
    // 4294967295 would come out as -1 if the number were formatted as a signed 32-bit value.
    QTest::newRow("largest build") << qint64(4294967295u) << u"Calvorix PC Optimizer 2.0 (Build 4294967295)"_qs;
  }
  void theAboutHeadingShowsVersionAndBuild() {
    QFETCH(qint64, stored);
    const std::optional<DWORD> build = stored < 0 ? std::nullopt : std::optional<DWORD>(DWORD(stored));
    QFETCH(QString, heading);
    // Set before the dialog is constructed, since the heading is checked without the dialog ever
    // being shown.
    SetBuild(build);
    // A missing value reads as 0, the same as a stored 0.
    QCOMPARE(ReadBuildNumber(), build.value_or(0));
    CAboutDlg about;
    QCOMPARE(about.windowTitle(), u"About Calvorix PC Optimizer"_qs);
    auto* label = about.findChild<QLabel*>(u"AboutHeading"_qs);
    QVERIFY(label);
    QVERIFY2(label->text().contains(u"<b>"_qs + heading + u"</b>"_qs), qPrintable(label->text()));
  }

  void theAboutBoxClosesByOkEnterOrEscape_data() {
    QTest::addColumn<int>("key");  // 0: the OK button is clicked
    QTest::addColumn<int>("result");
    QTest::newRow("OK") << 0 << int(QDialog::Accepted);
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(QDialog::Accepted);
    QTest::newRow("Escape") << int(Qt::Key_Escape) << int(QDialog::Rejected);
  }
  void theAboutBoxClosesByOkEnterOrEscape() {
    QFETCH(int, key);
    QFETCH(int, result);
    CAboutDlg about;
    // Attached before the dialog opens, so that no closing signal is missed; the count of 1 below
    // also rules out a second one.
    QSignalSpy finished(&about, &QDialog::finished);
    // open() returns at once, where exec() would block here before the key or click could be sent.
    about.open();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    if (key == 0)
      about.findChild<QPushButton*>()->click();
    else
      QTest::keyClick(&about, static_cast<Qt::Key>(key));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(about.result(), result);
    QVERIFY(!about.isVisible());
  }
};

// The .moc include that follows is needed because the Q_OBJECT classes are defined in this source
// file, not in a header.
CALVORIX_GUI_TEST_MAIN(LinkAndAboutTest)
#include "LinkAndAboutTest.moc"
