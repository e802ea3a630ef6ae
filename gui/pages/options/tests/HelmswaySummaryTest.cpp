// The maintenance schedule's summaries: the option line groups, the method
// and drive groups, and the timing view, read back from their widgets.
#include <QLayout>
#include <QTest>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/options/HelmswayOptionLabel.h"
#include "gui/pages/options/HelmswayOptionLabelGroups.h"
#include "gui/pages/options/HelmswayScheduleTriggerView.h"
#include "gui/pages/options/HelmswayTaskGroups.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/TestMain.h"

namespace {

// The texts of the lines the group shows, in layout order.
QStringList ShownLines(const QWidget& group) {
  // A group without a layout gives an empty list, as the loop below tests `column` before each
  // step.
  QStringList texts;
  const QLayout* column = group.layout();
  for (int i = 0; column && i < column->count(); ++i) {
    QWidget* widget = column->itemAt(i)->widget();
    // isHidden() reads the widget's own hidden flag, not whether it is on screen, so lines can be
    // read before the group is shown. Layout items that hold no widget, such as spacers, are
    // skipped.
    if (!widget || widget->isHidden()) continue;
    if (auto* line = qobject_cast<CHelmswayOptionLabel*>(widget))
      texts << line->Text();
    else if (auto* label = qobject_cast<QLabel*>(widget))
      texts << label->text();
  }
  return texts;
}

// A fixed local moment, so the expected headline can be formatted from the same value the schedule
// gets.
QDateTime Start() { return QDateTime(QDate(2026, 7, 14), QTime(21, 5), Qt::LocalTime); }

// The schedule has to be enabled here, because the trigger view shows a disabled one as "Helmsway
// Disabled" whatever its timing. The period is in days for the weekly kind too: 14 reads as 2
// weeks.
CScheduleInfo Timed(int kind, const QDateTime& start, int period, int flags) {
  CScheduleInfo info;
  info.SetTimed(kind, CNqScheduleBase());
  info.SetTiming(start, period, flags);
  info.SetEnabled(true);
  return info;
}

}  // namespace

class HelmswaySummaryTest : public QObject {
  Q_OBJECT

 private slots:
  // Expected lines are in layout order, which is not bit order: registry bit 1 is "COM/ActiveX",
  // yet it stands fifth when all nine areas are shown.
  void labelGroupsShowTheLinesOfTheMask_data() {
    QTest::addColumn<int>("group");  // 0 registry, 1 trace areas, 2 free space, 3 browsers found 5
    QTest::addColumn<uint>("mask");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("registry COM and backup") << 0 << 0x8000001u << QStringList{"COM/ActiveX", "Backup Before Deletion"};
    QTest::newRow("registry nine areas") << 0 << 0x1FFu
                                         << QStringList{"StartUp",          "Shared DLLs", "Fonts",
                                                        "Application Info", "COM/ActiveX", "File Extensions",
                                                        "Shared Folders",   "Help Files",  "Most Recently Used Lists"};
    // 0x202 is 0x200 + 2. Bit 2 is "StartUp"; 0x200 has no line and must vanish without a trace.
    QTest::newRow("registry bit outside") << 0 << 0x202u << QStringList{"StartUp"};
    QTest::newRow("trace areas") << 1 << 0x18u
                                 << QStringList{"Computer browsing history", "Most Recently Used Files Lists"};
    QTest::newRow("free space") << 2 << 2u << QStringList{"Temporary Files"};
    // The group is built with the browsers found, 5 = 1 + 4, so bits 1 and 4 have lines to show.
    // In the next row bit 2 is asked for but is not among those found, and nothing shows.
    QTest::newRow("browsers found") << 3 << 5u << QStringList{"Microsoft Internet Explorer", "Opera"};
    QTest::newRow("a browser not found") << 3 << 2u << QStringList{};
  }
  void labelGroupsShowTheLinesOfTheMask() {
    QFETCH(int, group);
    QFETCH(uint, mask);
    QFETCH(QStringList, lines);
    // Held by the base class, so the same checks run on each kind of group.
    std::unique_ptr<CHelmswayOptionLabelGroupBase> widget;
    switch (group) {
      case 0:
        widget = std::make_unique<CHelmswayRegCleanerOptionsLabelGroup>();
        break;
      case 1:
        widget = std::make_unique<CHelmswayEraseTracesOptionsLabelGroup>();
        break;
      case 2:
        widget = std::make_unique<CHelmswayFreeSpaceOptionsLabelGroup>();
        break;
      default:
        widget = std::make_unique<CHelmswayEraseTracesBrowsersLabelGroup>(5);
        break;
    }
    // The lines are compared before and after show(): showing the group must not bring back lines
    // that SetOptions hid.
    widget->SetOptions(mask);
    QCOMPARE(ShownLines(*widget), lines);
    widget->show();
    QCOMPARE(ShownLines(*widget), lines);
    // What is shown comes back as the options, bits without a line dropped.
    uint shown = 0;
    // The unsigned bit runs through all 32 positions and ends the loop when the shift drops it to
    // 0, so the high backup bit 0x8000000 is covered. For mask 0x202 `shown` ends as 2, and
    // GetOptions() must give 2 as well.
    for (uint bit = 1; bit; bit <<= 1)
      if (widget->Line(bit) && !widget->Line(bit)->isHidden()) shown |= bit;
    QCOMPARE(uint(widget->GetOptions()), shown);
  }

  // A hidden group keeps its options: SetOptions(0) on it hides its lines.
  void aHiddenGroupTakesNewOptions() {
    QWidget pane;
    auto* group = new CHelmswayFreeSpaceOptionsLabelGroup(&pane);
    pane.show();
    group->SetOptions(3);
    QCOMPARE(ShownLines(*group), (QStringList{"Recycle Bin", "Temporary Files"}));
    group->hide();
    group->SetOptions(0);
    QCOMPARE(group->GetOptions(), 0u);
    // Showing a parent does not show children that were hidden themselves, so the two lines
    // switched off meanwhile must stay away.
    group->show();
    QCOMPARE(ShownLines(*group), QStringList{});
    // The pointer is compared, not the text: setting equal options must leave the line object in
    // place.
    CHelmswayOptionLabel* line = group->Line(1);
    group->SetOptions(0);  // the same options: nothing changes
    QCOMPARE(group->Line(1), line);
  }

  // A label built from a picture is a status line whose text follows SetEnabledText in both
  // directions; one built from a text must bring an icon of its own.
  void statusLines() {
    QPixmap icon(12, 12);
    icon.fill(Qt::red);
    CHelmswayOptionLabel status(icon);
    status.SetEnabledText(true);
    QCOMPARE(status.Text(), QStringLiteral("Enabled"));
    status.SetEnabledText(false);
    QCOMPARE(status.Text(), QStringLiteral("Disabled"));
    CHelmswayOptionLabel info(QStringLiteral("x"));
    QVERIFY(!info.IconLabel()->pixmap().isNull());
  }

  // After a skin switch the information lines and the view's icons show
  // the new skin's picture; a status line keeps its own.
  void iconsFollowTheSkin() {
    QPixmap own(12, 12);
    own.fill(Qt::red);
    CHelmswayOptionLabel status(own);
    CHelmswayOptionLabel info(QStringLiteral("x"));
    CHelmswayScheduleTriggerView view;
    // Ends on type 0, which stays the current skin for the tests that follow.
    for (int type : {1, 2, 0}) {
      SetCurrentSkin(MakeSkin(type));
      // Loaded after the switch, because the picture found under this name depends on the current
      // skin.
      const QImage expected = LoadSkinPixmap(QStringLiteral("icon_info.png")).toImage();
      QVERIFY(!expected.isNull());
      info.SkinChanged();  // as the application's skin-changed signal does
      view.SkinChanged();
      QCOMPARE(info.IconLabel()->pixmap().toImage(), expected);
      for (CAccLabel* icon : view.Icons()) QCOMPARE(icon->pixmap().toImage(), expected);
      QCOMPARE(status.IconLabel()->pixmap().toImage(), own.toImage());
    }
  }

  // The rows fix the bits: 1 analyse, 2 offline, 4 defragment, 8 Stratify, 16 consolidate. Of two
  // competing methods one line is shown: 9 = 1 + 8 gives only "Analyze", 20 = 4 + 16 only "Defrag
  // Only". Offline adds its line beside Stratify, as in 10 = 8 + 2.
  void methodGroup_data() {
    QTest::addColumn<uint>("methods");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("none") << 0u << QStringList{};
    QTest::newRow("offline only") << 2u << QStringList{"Optimize System Files"};
    QTest::newRow("analyse wins over Stratify") << 9u << QStringList{"Analyze"};
    QTest::newRow("Stratify and offline") << 10u << QStringList{"Stratify", "Optimize System Files"};
    QTest::newRow("defragment wins over consolidation") << 20u << QStringList{"Defrag Only"};
    QTest::newRow("consolidation") << 16u << QStringList{"Consolidate Free Space"};
    QTest::newRow("bits outside") << 0x60u << QStringList{};
  }
  void methodGroup() {
    QFETCH(uint, methods);
    QFETCH(QStringList, lines);
    CHelmswayOptionsGroup group;
    group.SetMethods(methods);
    group.SetMethods(methods);  // rebuilt, not added to
    QCOMPARE(ShownLines(group), lines);
    // findChildren also counts lines that left the layout but still exist, so the old ones must be
    // deleted by the time SetMethods returns: methods 10 must leave two lines, not four.
    QCOMPARE(group.findChildren<CHelmswayOptionLabel*>().size(), lines.size());
  }

  void driveGroup() {
    CHelmswayDriveGroup group;
    QCOMPARE(ShownLines(group), (QStringList{"Selected Drives:", "No Drive Selected"}));
    // Kept to check at the end that the minimum width does not depend on what the group lists.
    const int width = group.minimumWidth();
    QVERIFY(width > 0);
    CVolumeSelection selection;
    selection.mode = CVolumeSelection::kListedDrives;
    selection.names = {u"C:", u"D:"};
    group.SetSelection(selection);
    QCOMPARE(ShownLines(group), (QStringList{"Selected Drives:", "C:", "D:"}));
    for (CHelmswayOptionLabel* line : group.Labels()) QVERIFY(!line->IconLabel()->pixmap().isNull());
    // The names C: and D: stay in the selection but must be ignored in these modes; 7 stands for a
    // value outside the usual ones and is treated like 0 and 1.
    for (int mode : {1, 0, 7}) {
      selection.mode = mode;
      group.SetSelection(selection);
      QCOMPARE(ShownLines(group), QStringList{"All Drives"});
      QVERIFY(!group.Heading());
    }
    // Back to the listed drives after three rebuilds: the heading returns, and the counts below
    // prove that no line or heading of an earlier state is left over.
    selection.mode = 2;
    group.SetSelection(selection);
    QVERIFY(group.Heading());
    QCOMPARE(group.findChildren<CHelmswayOptionLabel*>().size(), 2);
    // Direct children only, since the option lines contain labels of their own that a deeper
    // search could count.
    QCOMPARE(group.findChildren<CAccLabel*>(QString(), Qt::FindDirectChildrenOnly).size(), 1);
    QCOMPARE(group.minimumWidth(), width);
  }

  void triggerViewTexts() {
    // Built with the default locale's short formats, so the test does not depend on the machine's
    // regional settings.
    const QString start = QLocale().toString(Start().date(), QLocale::ShortFormat) + ' ' +
                          QLocale().toString(Start().time(), QLocale::ShortFormat);
    CScheduleInfo screen_saver;
    CNqScreenSaverScheduleBase saver;
    saver.interval = 7;
    screen_saver.SetScreenSaver(saver);
    screen_saver.SetEnabled(true);
    CScheduleInfo automatic;
    CNqFullAutoScheduleBase idle;
    idle.interval = 1;
    idle.timeout = 10;
    automatic.SetAutomatic(idle);
    automatic.SetEnabled(true);
    // A copy that differs only in being disabled, to show that this outranks the kind of schedule.
    CScheduleInfo disabled(automatic);
    disabled.SetEnabled(false);
    struct Case {
      const char* what;
      CScheduleInfo schedule;
      int page;
      QStringList texts;  // headline, then the rows; "-" for a hidden text or icon
    };
    const QString reboot = "Reboot the computer after Helmsway schedule finishes";
    const QString shutdown = "Shutdown the computer after Helmsway schedule finishes";
    // Kind 501 runs once, 502 counts days and 503 weeks, with the period divided by 7 and rounded
    // down: 14 gives 2, 10 gives 1. Flag 1 is reboot and 4 shutdown; with 5 reboot wins, and 2
    // shows no row. A one-time schedule without a start still uses page 1, but its headline says
    // disabled and its recurrence row is hidden.
    const Case cases[] = {
        {"empty", CScheduleInfo(), 0, {"Helmsway Disabled"}},
        {"not enabled", disabled, 0, {"Helmsway Disabled"}},
        {"once", Timed(501, Start(), 0, 0), 1, {"Run Helmsway: " + start, "Run just once", "-"}},
        {"once without a start", Timed(501, QDateTime(), 0, 1), 1, {"Helmsway Disabled", "-", reboot}},
        {"every 3 days, both flags",
         Timed(502, Start(), 3, 5),
         1,
         {"Run Helmsway: " + start, "Continue every 3 day(s)", reboot}},
        {"every 2 weeks, shut down",
         Timed(503, Start(), 14, 4),
         1,
         {"Run Helmsway: " + start, "Continue every 2 week(s)", shutdown}},
        {"10 days as weeks, flag 2",
         Timed(503, Start(), 10, 2),
         1,
         {"Run Helmsway: " + start, "Continue every 1 week(s)", "-"}},
        {"screen saver",
         screen_saver,
         2,
         {"Run Helmsway: When Windows screensaver runs", "Minimum period between optimization runs: 7 day(s)"}},
        {"automatic",
         automatic,
         3,
         {"Run Helmsway: Automatic", "Minimum period between optimization runs: 1 day(s)",
          "Wait for low operating system activity: 10 minute(s)"}},
    };
    // One view for all: each schedule after the others, so that rows hidden
    // by one come back with the next.
    CHelmswayScheduleTriggerView view;
    // Before the first SetSchedule the headline is empty, unlike "Helmsway Disabled", which an
    // empty schedule gives.
    QCOMPARE(view.CurrentPage(), 0);
    QVERIFY(view.Headline()->text().isEmpty());
    // The second round also runs the first cases after the last ones.
    for (int round = 0; round < 2; ++round) {
      for (const Case& c : cases) {
        view.SetSchedule(c.schedule);
        QCOMPARE(view.CurrentPage(), c.page);
        QStringList seen{view.Headline()->text()};
        // A row counts as shown only when both its text and its icon are, so an icon left without
        // its text fails the comparison.
        auto row = [](CAccLabel* text, CAccLabel* icon) {
          return text->isHidden() || icon->isHidden() ? QStringLiteral("-") : text->text();
        };
        if (c.page == 1)
          seen << row(view.Recurrence(), view.RecurrenceIcon()) << row(view.AfterRun(), view.AfterRunIcon());
        if (c.page == 2) seen << view.ScreenSaverPeriod()->text();
        if (c.page == 3) seen << view.AutomaticPeriod()->text() << view.AutomaticWait()->text();
        QVERIFY2(seen == c.texts, qPrintable(QString(c.what) + ": " + seen.join(" | ")));
      }
    }
    for (CAccLabel* icon : view.Icons()) QVERIFY(!icon->pixmap().isNull());
  }
};

CALVORIX_GUI_TEST_MAIN(HelmswaySummaryTest)
#include "HelmswaySummaryTest.moc"
