// The option check-box groups: what GetOptions reads, that every change
// through a group or by a click reaches listeners exactly once, and the
// boxes, texts and frames of the erase-traces and free-space groups, and
// the erase-traces widget that ties the browser options to the browsers.
#include <QCheckBox>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <QGroupBox>
#include "gui/panels/EraseTracesOptionsGroups.h"
#include "gui/panels/EraseTracesOptionsWidget.h"
#include "gui/panels/FreeSpaceOptionsGroup.h"
#include "gui/panels/OptionsCheckBoxGroupBase.h"
#include "gui/testsupport/TestMain.h"

namespace {

// A group with one box per given bit, built the way subclasses build theirs.
class CBitsGroup : public COptionsCheckBoxGroupBase {
 public:
  // The boxes enter m_boxes under their bits first, and ConnectBoxes(true) runs once at the end,
  // when the map is complete.
  explicit CBitsGroup(std::initializer_list<DWORD> bits) {
    auto* layout = new QVBoxLayout(this);
    for (DWORD bit : bits) {
      // The box starts without a parent. addWidget gives it to the group the layout is installed
      // on, and the group then owns and deletes it.
      auto* box = new QCheckBox(QString::number(bit));
      m_boxes[bit] = box;
      layout->addWidget(box);
    }
    ConnectBoxes(true);
  }
};

// The texts of a group's boxes, top to bottom as laid out.
QStringList BoxTexts(const QWidget& group) {
  // findChildren follows the object tree, not the screen, so the boxes are sorted by height. The
  // group must have been shown before, because the layout places the boxes only then.
  QList<QCheckBox*> boxes = group.findChildren<QCheckBox*>();
  std::sort(boxes.begin(), boxes.end(), [](QCheckBox* a, QCheckBox* b) {
    // A box's own y() is relative to its direct parent, which may be a nested frame. Mapping both
    // boxes to the window makes their heights comparable.
    return a->mapTo(a->window(), QPoint()).y() < b->mapTo(b->window(), QPoint()).y();
  });
  QStringList texts;
  for (QCheckBox* box : boxes) texts << box->text();
  return texts;
}

// A group without a frame gives a null string. QString compares that equal to an empty title, so
// the two cases look the same to a caller.
QString Title(const QWidget& group) {
  const QGroupBox* frame = group.findChild<QGroupBox*>();
  return frame ? frame->title() : QString();
}

// Takes the first argument of each recorded signal in the order of emission, so one comparison
// checks both how many signals came and what they carried.
QList<DWORD> Emitted(const QSignalSpy& spy) {
  QList<DWORD> values;
  for (const QList<QVariant>& arguments : spy) values << arguments.at(0).value<DWORD>();
  return values;
}

}  // namespace

class OptionsCheckBoxGroupTest : public QObject {
  Q_OBJECT

 private slots:
  void setOptionsReportsOnceOnlyWhatBoxesShow_data() {
    QTest::addColumn<QList<DWORD>>("bits");
    QTest::addColumn<DWORD>("before");
    QTest::addColumn<DWORD>("options");
    QTest::addColumn<QList<DWORD>>("emitted");
    QTest::addColumn<DWORD>("after");
    const QList<DWORD> three{1, 4, 16};
    QTest::newRow("no boxes, zero") << QList<DWORD>{} << DWORD(0) << DWORD(0) << QList<DWORD>{} << DWORD(0);
    // The given 7 differs from the shown 0, so a report is expected although there is no box to
    // change. It carries what is shown, 0, not the 7 passed in.
    QTest::newRow("no boxes, any bits") << QList<DWORD>{} << DWORD(0) << DWORD(7) << QList<DWORD>{0} << DWORD(0);
    QTest::newRow("already shown") << three << DWORD(5) << DWORD(5) << QList<DWORD>{} << DWORD(5);
    QTest::newRow("many boxes change, one signal") << three << DWORD(0) << DWORD(21) << QList<DWORD>{21} << DWORD(21);
    // 0xFF holds 1, 4 and 16 among its bits, and only those have boxes: 1 + 4 + 16 = 21 is
    // reported and read back.
    QTest::newRow("bits without a box dropped") << three << DWORD(1) << DWORD(0xFF) << QList<DWORD>{21} << DWORD(21);
    // Bit 2 has no box and the box for 4 is cleared, so the value falls from 4 to 0 and one signal
    // says so.
    QTest::newRow("only unknown bits clears") << three << DWORD(4) << DWORD(2) << QList<DWORD>{0} << DWORD(0);
  }
  void setOptionsReportsOnceOnlyWhatBoxesShow() {
    QFETCH(QList<DWORD>, bits);
    QFETCH(DWORD, before);
    QFETCH(DWORD, options);
    QFETCH(QList<DWORD>, emitted);
    QFETCH(DWORD, after);
    CBitsGroup group({});
    CBitsGroup filled({1, 4, 16});
    // The column is only asked whether it is empty. Every other row runs on the group with boxes
    // 1, 4 and 16, so a row's numbers must suit those bits.
    COptionsCheckBoxGroupBase& target = bits.isEmpty() ? static_cast<COptionsCheckBoxGroupBase&>(group) : filled;
    target.SetOptions(before);
    QCOMPARE(target.GetOptions(), before);
    // The spy is made after the starting value is set, so the signal from that first SetOptions is
    // not counted.
    QSignalSpy spy(&target, &COptionsCheckBoxGroupBase::OptionsChanged);
    target.SetOptions(options);
    QCOMPARE(Emitted(spy), emitted);
    QCOMPARE(target.GetOptions(), after);
  }

  // 2 + 8 + 32 = 42, so the two SelectAll calls report 42 twice and ClearAll reports 0. SetOptions
  // differs: it stays silent when given the value already shown.
  void selectAllAndClearAllAlwaysReportOnce() {
    CBitsGroup group({2, 8, 32});
    QSignalSpy spy(&group, &COptionsCheckBoxGroupBase::OptionsChanged);
    group.SelectAll();
    group.SelectAll();  // nothing changes, still reported
    group.ClearAll();
    QCOMPARE(Emitted(spy), (QList<DWORD>{42, 42, 0}));
  }

  // Qt's isChecked() is also true for a partly checked box, and reading by it would give 1 + 2 =
  // 3. The expected 2 shows that only the full Checked state counts.
  void partlyCheckedBoxCountsAsClear() {
    CBitsGroup group({1, 2});
    group.Box(1)->setTristate(true);
    group.Box(1)->setCheckState(Qt::PartiallyChecked);
    group.Box(2)->setCheckState(Qt::Checked);
    QCOMPARE(group.GetOptions(), DWORD(2));
  }

  void clickReportsTheWholeNewValueOnce() {
    CBitsGroup group({1, 4, 16});
    group.SetOptions(16);
    group.ConnectBoxes(true);  // connecting again must not double the signal
    QSignalSpy spy(&group, &COptionsCheckBoxGroupBase::OptionsChanged);
    // A check box takes clicks only on its indicator and text. The point near the left edge hits
    // the indicator even when the layout has stretched the box wide.
    QTest::mouseClick(group.Box(4), Qt::LeftButton, {}, QPoint(6, group.Box(4)->height() / 2));
    // The signal carries the group's whole value, the 16 already set plus the clicked 4, not just
    // the bit that changed.
    QCOMPARE(Emitted(spy), QList<DWORD>{20});
    // Once disconnected, a click still toggles the box but no longer reaches listeners, so the
    // count stays at the one signal from before.
    group.ConnectBoxes(false);
    group.Box(1)->click();
    QCOMPARE(spy.count(), 1);
  }

  void familyBoxesTitlesAndOrder() {
    // An or-ed mask carries no order, so the order expected below is the group's own. The mask
    // leaves Opera out, and no box is made for it.
    CEraseTracesBrowserSelectionGroup someBrowsers(EraseTracesBrowser_Netscape | EraseTracesBrowser_Firefox |
                                                   EraseTracesBrowser_InternetExplorer);
    CEraseTracesBrowserSelectionGroup noBrowser(0);
    CEraseTracesBrowserOptionsGroup browserOptions;
    CEraseTracesComputerOptionsGroup computerOptions;
    CFreeSpaceOptionsGroup freeSpace;
    for (QWidget* group :
         std::initializer_list<QWidget*>{&someBrowsers, &noBrowser, &browserOptions, &computerOptions, &freeSpace}) {
      // BoxTexts sorts by position, and the boxes have real positions only once the group has been
      // laid out on screen.
      group->show();
      QVERIFY(QTest::qWaitForWindowExposed(group));
    }
    QCOMPARE(BoxTexts(someBrowsers), (QStringList{"Microsoft Internet Explorer", "Firefox", "Netscape Navigator"}));
    QCOMPARE(Title(someBrowsers), QString("Internet Browser"));
    // With no browser in the mask the group has no boxes, yet it keeps its titled frame.
    QCOMPARE(BoxTexts(noBrowser), QStringList{});
    QCOMPARE(Title(noBrowser), QString("Internet Browser"));
    QCOMPARE(BoxTexts(browserOptions),
             (QStringList{"Internet Cache (requires computer reboot)", "Internet Cookies (requires computer reboot)",
                          "Internet Browsing History (requires computer reboot)"}));
    QCOMPARE(Title(browserOptions), QString("Delete in browser"));
    QCOMPARE(BoxTexts(computerOptions),
             (QStringList{"Computer browsing history (requires computer reboot)", "Most Recently Used Files Lists"}));
    QCOMPARE(Title(computerOptions), QString("Clear History"));
    QCOMPARE(BoxTexts(freeSpace), (QStringList{"Recycle Bin", "Temporary Files"}));
    QCOMPARE(Title(freeSpace), QString());
    for (QCheckBox* box : freeSpace.findChildren<QCheckBox*>()) QCOMPARE(box->checkState(), Qt::Unchecked);
  }

  // The first number of a row is an index into the groups array of the test below: 0 computer, 1
  // browser options, 2 Explorer and Opera, 3 no browser, 4 free space. The computer's bits, 24,
  // and the browser options' bits, 7, do not overlap and together make 31.
  void familyKeepsOnlyItsOwnBits_data() {
    QTest::addColumn<int>("group");
    QTest::addColumn<DWORD>("before");
    QTest::addColumn<DWORD>("options");
    QTest::addColumn<QList<DWORD>>("emitted");
    QTest::newRow("computer 31 reports 24") << 0 << DWORD(0) << DWORD(31) << QList<DWORD>{24};
    // The given value is compared with the shown one before foreign bits are dropped: 31 is not
    // 24, so a signal comes although the boxes stay as they were.
    QTest::newRow("computer showing 24 given 31 rewrites") << 0 << DWORD(24) << DWORD(31) << QList<DWORD>{24};
    QTest::newRow("computer showing 24 given 24") << 0 << DWORD(24) << DWORD(24) << QList<DWORD>{};
    QTest::newRow("browser options 31 reports 7") << 1 << DWORD(0) << DWORD(31) << QList<DWORD>{7};
    // Only Explorer (1) and Opera (4) have boxes here, so 15 is cut down to 5.
    QTest::newRow("Explorer and Opera given 15") << 2 << DWORD(0) << DWORD(15) << QList<DWORD>{5};
    QTest::newRow("no browser given 15") << 3 << DWORD(0) << DWORD(15) << QList<DWORD>{0};
    QTest::newRow("free space 7 reports 3") << 4 << DWORD(0) << DWORD(7) << QList<DWORD>{3};
  }
  void familyKeepsOnlyItsOwnBits() {
    QFETCH(int, group);
    QFETCH(DWORD, before);
    QFETCH(DWORD, options);
    QFETCH(QList<DWORD>, emitted);
    CEraseTracesComputerOptionsGroup computer;
    CEraseTracesBrowserOptionsGroup browser;
    CEraseTracesBrowserSelectionGroup explorerAndOpera(EraseTracesBrowser_InternetExplorer | EraseTracesBrowser_Opera);
    CEraseTracesBrowserSelectionGroup none(0);
    CFreeSpaceOptionsGroup freeSpace;
    COptionsCheckBoxGroupBase* groups[] = {&computer, &browser, &explorerAndOpera, &none, &freeSpace};
    COptionsCheckBoxGroupBase* target = groups[group];
    target->SetOptions(before);
    QSignalSpy spy(target, &COptionsCheckBoxGroupBase::OptionsChanged);
    target->SetOptions(options);
    QCOMPARE(Emitted(spy), emitted);
  }

  // Available is the mask of browsers that get a box. Wanted browsers are the given ones cut to
  // that mask, and the browser options are enabled only when at least one browser remains
  // selected.
  void eraseTracesWidgetWritesReportOnce_data() {
    QTest::addColumn<DWORD>("available");
    QTest::addColumn<DWORD>("options");
    QTest::addColumn<DWORD>("browsers");
    QTest::addColumn<int>("signals");
    QTest::addColumn<DWORD>("wantOptions");
    QTest::addColumn<DWORD>("wantBrowsers");
    QTest::addColumn<bool>("browserOptionsEnabled");
    QTest::newRow("already shown") << DWORD(15) << DWORD(0) << DWORD(0) << 0 << DWORD(0) << DWORD(0) << false;
    QTest::newRow("all groups change, one report")
        << DWORD(15) << DWORD(31) << DWORD(3) << 1 << DWORD(31) << DWORD(3) << true;
    // 6 and the available 1 share no bit, so no browser is ticked. The report comes from the
    // options going from 0 to 24.
    QTest::newRow("browsers absent keep out")
        << DWORD(1) << DWORD(24) << DWORD(6) << 1 << DWORD(24) << DWORD(0) << false;
    // No browser available: the selection stays 0 and so unchanged, and
    // the browser options are written into their disabled group.
    QTest::newRow("no browser, options still shown")
        << DWORD(0) << DWORD(7) << DWORD(0) << 1 << DWORD(7) << DWORD(0) << false;
  }
  void eraseTracesWidgetWritesReportOnce() {
    QFETCH(DWORD, available);
    QFETCH(DWORD, options);
    QFETCH(DWORD, browsers);
    CEraseTracesOptionsWidget widget(available);
    QVERIFY(!widget.BrowserOptions()->isEnabled());
    QSignalSpy spy(&widget, &CEraseTracesOptionsWidget::OptionsChanged);
    widget.SetOptions(options, browsers);
    QTEST(int(spy.count()), "signals");
    QTEST(widget.Options(), "wantOptions");
    QTEST(widget.Browsers(), "wantBrowsers");
    QTEST(widget.BrowserOptions()->isEnabled(), "browserOptionsEnabled");
    // The row without a signal has nothing to check here. In the others the last report must carry
    // the same two values as the getters.
    if (!spy.isEmpty()) {
      QCOMPARE(spy.last().at(0).value<DWORD>(), widget.Options());
      QCOMPARE(spy.last().at(1).value<DWORD>(), widget.Browsers());
    }
  }

  void eraseTracesWidgetTiesBrowserOptionsToBrowsers() {
    CEraseTracesOptionsWidget widget(EraseTracesBrowser_Firefox | EraseTracesBrowser_Opera);
    QSignalSpy spy(&widget, &CEraseTracesOptionsWidget::OptionsChanged);
    widget.SelectAll();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(widget.Options(), DWORD(31));
    QCOMPARE(widget.Browsers(), DWORD(6));
    // Leaves Opera as the only ticked browser, so that the single click below removes the last
    // one.
    widget.SetOptions(31, EraseTracesBrowser_Opera);
    spy.clear();
    // Unticking the last browser clears and disables the browser options.
    widget.BrowserSelection()->Box(EraseTracesBrowser_Opera)->click();
    QCOMPARE(widget.Options(), DWORD(24));
    QVERIFY(!widget.BrowserOptions()->isEnabled());
    // Both reports must already carry 24, which is 31 without the browser options' 7. The options
    // therefore have to be cleared before the first signal leaves, or a listener would see browser
    // options with no browser.
    QCOMPARE(spy.count(), 2);
    for (const QList<QVariant>& report : spy) QCOMPARE(report.at(0).value<DWORD>(), DWORD(24));
    spy.clear();
    widget.ClearAll();
    QCOMPARE(spy.count(), 1);
    QCOMPARE(widget.Options(), DWORD(0));
  }
};

CALVORIX_GUI_TEST_MAIN(OptionsCheckBoxGroupTest)
#include "OptionsCheckBoxGroupTest.moc"
