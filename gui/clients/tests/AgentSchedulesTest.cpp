// The program's schedules written to and read from the real agent's
// scheduler: the definition texts as the agent stores them, the periods in
// days, the disabled values, and the update schedule's start in local time.
#include <QTest>
#include <cmath>
#include <cstdlib>
#include <ctime>

#include "gui/clients/AgentSchedules.h"
#include "gui/clients/tests/AgentClientTests.h"
#include "gui/foundation/OleDate.h"
#include "win/atl.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// Drives CAgentSchedules against the scheduler of a test agent, and checks the outcome both
// through the raw scheduler interface and by reading it back through CAgentSchedules. The agent
// and its scheduler are created once for the class, while the three named schedules are deleted
// before every test, so each test builds what it needs from nothing. Dates are compared as day
// numbers in which 1.0 is a day, so this tolerance of one minute is 1/1440.
constexpr double kMinute = 1.0 / 1440;

// A failed read gives a marker text instead of an empty string, because a schedule may exist with
// empty data, as the update schedule does in these tests.
std::u16string StoredData(INQ2SchedulerOp* scheduler, const char16_t* name) {
  CComBSTR data;
  if (FAILED(scheduler->get_data(CComBSTR(name), &data))) return u"<none>";
  return data.str();
}

LONG ItemCount(INQ2SchedulerOp* scheduler, const char16_t* name) {
  // Starts at -1 so that a call that writes nothing cannot pass for a schedule with no items,
  // which is a valid answer for some kinds.
  LONG count = -1;
  scheduler->get_ItemCount(CComBSTR(name), &count);
  return count;
}

// QCOMPARE can print a QString, so a mismatch shows both definition texts.
QString ScheduleText(const std::u16string& text) { return QString::fromUtf16(text.data(), text.size()); }

}  // namespace

class AgentSchedulesTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs once before all tests. If a check fails here Qt Test skips the rest, so the tests can use
  // m_scheduler without testing it.
  void initTestCase() {
    m_agent.Attach(CreateTestAgent().Detach());
    QVERIFY(m_agent);
    QCOMPARE(m_agent->get_SchedulerOp(&m_scheduler), S_OK);
  }

  // Runs before each test and also before each data row. The result of Delete is ignored because
  // the schedule often does not exist. Without this, rows that expect no schedule would find the
  // one left by the row before.
  void init() {
    for (const char16_t* name : {kAnalyzeSchedule, kHelmswaySchedule, kUpdateSchedule})
      m_scheduler->Delete(CComBSTR(name));
  }

  void analysisDefinitionIsWrittenAndReadBack_data() {
    QTest::addColumn<uint>("browsers");
    QTest::addColumn<QString>("text");
    // Only the browser value in front of this differs between the rows. The text is compared
    // character by character, so the order of the keys counts too.
    const QString rest =
        "&eton=1&etoptions=31&fson=1&fsoptions=3&fsvolumes=ALLDRIVES&odmethod=analyze&odon=1&odvolumes=ALLDRIVES&"
        "rcon=1&rcoptions=511";
    QTest::newRow("no browsers") << 0u << "etbrowsers=0" + rest;
    QTest::newRow("two browsers") << 5u << "etbrowsers=5" + rest;
    QTest::newRow("every browser") << 255u << "etbrowsers=255" + rest;
  }
  void analysisDefinitionIsWrittenAndReadBack() {
    QFETCH(uint, browsers);
    QFETCH(QString, text);
    // Checks the builder by itself first, so a later mismatch in the stored text points to the
    // writing and not to the building.
    QCOMPARE(ScheduleText(BuildAnalyzeScheduleData(browsers)), text);

    // Two days ahead, so the item does not fall due during the test: it has no last run, and its
    // next run is the start itself.
    const QDateTime start = QDateTime::currentDateTime().addDays(2);
    CAgentSchedules schedules(m_scheduler);
    QVERIFY(schedules.CreateAnalyzeSchedule(browsers, true, start, 7));
    QCOMPARE(ScheduleText(StoredData(m_scheduler, kAnalyzeSchedule)), text);

    bool disabled = false;
    // A recognisable date that shows whether last_run was written to at all; a null value could
    // not tell "left alone" from "cleared".
    const QDateTime untouched(QDate(2001, 2, 3), QTime(4, 5, 6));
    QDateTime last_run = untouched, next_run;
    int days = 0;
    QVERIFY(schedules.GetAnalyzeScheduleState(disabled, last_run, next_run, days));
    QVERIFY(disabled);
    QCOMPARE(last_run, untouched);  // the item never ran
    QCOMPARE(days, 7);
    QVERIFY(std::fabs(DateTimeToVariantTime(next_run) - DateTimeToVariantTime(start)) < kMinute);
  }

  void periodsAreWholeDays() {
    CAgentSchedules schedules(m_scheduler);
    QVERIFY(schedules.CreateAnalyzeSchedule(0, false, QDateTime::currentDateTime(), 1));
    const CComBSTR schedule(kAnalyzeSchedule), item(kAnalyzeItem);
    // Seconds are cut down to whole days, not rounded: 90000 is 1.04 days and gives 1, while 86399
    // is one second short of a day and gives 0.
    struct Case {
      LONG seconds;
      int days;
    } cases[] = {{90000, 1}, {86399, 0}, {604800, 7}, {0, 0}};
    for (const Case& c : cases) {
      // The item name is the same in every round, so adding it again has to replace the period of
      // the round before.
      QCOMPARE(
          m_scheduler->AddItem(schedule, item, DateTimeToVariantTime(QDateTime::currentDateTime()), c.seconds, 0, 0),
          S_OK);
      // The starting values are the opposite of what is expected, so a read that returned true
      // without filling its outputs would fail.
      bool disabled = true;
      QDateTime last_run, next_run;
      int days = -1;
      QVERIFY(schedules.GetAnalyzeScheduleState(disabled, last_run, next_run, days));
      QVERIFY(!disabled);
      QCOMPARE(days, c.days);
    }
  }

  void helmswaySchedulesAreSavedAndReadBack_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("days");
    QTest::addColumn<int>("flags");
    QTest::addColumn<bool>("enabled");
    // The timed kinds 501 to 503 have one scheduler item that holds start, period and flags. Kinds
    // 504 and 505 have none, so their days and flags are 0.
    QTest::addColumn<int>("items");
    QTest::newRow("every 7 days, shut down") << 502 << 7 << 4 << true << 1;
    QTest::newRow("once, restart, disabled") << 501 << 0 << 1 << false << 1;
    QTest::newRow("weekly") << 503 << 14 << 0 << true << 1;
    QTest::newRow("screen saver") << 504 << 0 << 0 << true << 0;
    QTest::newRow("fully automatic, disabled") << 505 << 0 << 0 << false << 0;
  }
  void helmswaySchedulesAreSavedAndReadBack() {
    QFETCH(int, kind);
    QFETCH(int, days);
    QFETCH(int, flags);
    QFETCH(bool, enabled);
    QFETCH(int, items);
    CScheduleInfo info;
    CNqScheduleBase timed;
    timed.optimize.on = 1;
    timed.optimize.method = ScheduleMethod_Defrag | ScheduleMethod_Stratify;
    timed.optimize.volumes.mode = CVolumeSelection::kListedDrives;
    timed.optimize.volumes.names = {u"C:\\", u"G:\\"};
    // The top bit is set so that the options exceed the range of a signed 32-bit number and must
    // still survive being written as text and read again.
    timed.regCleaner = {1, 0x80000000u | RegistryCleanerOption_BackupBeforeDeletion | 0x1ff};
    CNqScreenSaverScheduleBase screen_saver;
    // Assigning through the base reference copies just the part that all kinds share and leaves
    // the members of the derived type as they are.
    static_cast<CNqScheduleBase&>(screen_saver) = timed;
    screen_saver.interval = 9;
    CNqFullAutoScheduleBase full_auto;
    full_auto.timeout = 12;
    // The second name contains "&" and "=", the characters that separate fields in a definition
    // text, so it comes back whole only if they are escaped.
    full_auto.processNames = {u"game.exe", u"a&b=c.exe"};
    // This comes after the timeout and names were set, which is fine because the assignment
    // touches the base part alone.
    static_cast<CNqScheduleBase&>(full_auto) = timed;
    if (kind == 504)
      info.SetScreenSaver(screen_saver);
    else if (kind == 505)
      info.SetAutomatic(full_auto);
    else
      info.SetTimed(kind, timed);
    const QDateTime start = QDateTime::currentDateTime().addDays(3);
    // Kinds without an item get no timing, and the read at the end expects a null start for them.
    if (items) info.SetTiming(start, days, flags);
    info.SetEnabled(enabled);

    CAgentSchedules schedules(m_scheduler);
    QVERIFY(schedules.SaveHelmswaySchedule(info));
    QCOMPARE(ItemCount(m_scheduler, kHelmswaySchedule), LONG(items));
    std::u16string expected;
    info.Definition()->ToDataText(expected);
    QCOMPARE(ScheduleText(StoredData(m_scheduler, kHelmswaySchedule)), ScheduleText(expected));
    if (items) {
      const CComBSTR schedule(kHelmswaySchedule), item(kHelmswayItem);
      LONG seconds = -1, item_flags = -1;
      QCOMPARE(m_scheduler->get_ItemPeriod(schedule, item, &seconds), S_OK);
      QCOMPARE(m_scheduler->get_ItemFlags(schedule, item, &item_flags), S_OK);
      // The scheduler counts in seconds: 7 days are stored as 604800, and a schedule that runs
      // once as 0.
      QCOMPARE(seconds, LONG(days) * 86400);
      QCOMPARE(item_flags, LONG(flags));
    }

    CScheduleInfo read;
    QVERIFY(schedules.ReadHelmswaySchedule(read));
    QVERIFY(!read.IsEmpty());
    QCOMPARE(read.Kind(), kind);
    QCOMPARE(read.IsEnabled(), enabled);
    std::u16string read_text;
    QVERIFY(read.Definition());
    read.Definition()->ToDataText(read_text);
    QCOMPARE(ScheduleText(read_text), ScheduleText(expected));
    // All three types were given their base part from timed, so this one comparison holds whatever
    // the kind.
    QVERIFY(*read.Definition() == timed);
    // The process names belong to the automatic kind and are not part of timed, so they are
    // compared separately.
    QCOMPARE(read.ToTrigger().ProcessNames(), info.ToTrigger().ProcessNames());
    QCOMPARE(read.Period(), items ? days : 0);
    QCOMPARE(read.Flags(), items ? flags : 0);
    if (items)
      QVERIFY(std::fabs(DateTimeToVariantTime(read.StartTime()) - DateTimeToVariantTime(start)) < kMinute);
    else
      QVERIFY(read.StartTime().isNull());
  }

  void helmswayDisabledWritesOneAndReadsMinusOne() {
    CAgentSchedules schedules(m_scheduler);
    // The schedule must exist before it can be disabled, since init has just deleted it.
    QVERIFY(schedules.SaveHelmswaySchedule(CScheduleInfo(CNqScreenSaverScheduleBase())));
    QVERIFY(schedules.SetHelmswayDisabled(true));
    VARIANT_BOOL disabled = 0;
    QCOMPARE(m_scheduler->get_Disabled(CComBSTR(kHelmswaySchedule), &disabled), S_OK);
    // VARIANT_TRUE is -1, so this compares the exact value: an answer of 1 would count as true in
    // a condition but fail here.
    QCOMPARE(disabled, VARIANT_BOOL(VARIANT_TRUE));
    CScheduleInfo read;
    QVERIFY(schedules.ReadHelmswaySchedule(read));
    QVERIFY(!read.IsEnabled());
    QVERIFY(schedules.SetHelmswayDisabled(false));
    QVERIFY(schedules.ReadHelmswaySchedule(read));
    QVERIFY(read.IsEnabled());
  }

  void helmswayReadsThatLeaveTheInfoAlone_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("result");
    // Having no schedule is a normal state and reads as success; a schedule that exists but cannot
    // be understood reads as failure. The info is left unchanged in all three cases.
    QTest::newRow("no schedule") << 0 << QString() << true;
    QTest::newRow("another kind") << 400 << "odon=0" << false;
    QTest::newRow("unreadable definition") << 503 << "nonsense" << false;
  }
  void helmswayReadsThatLeaveTheInfoAlone() {
    QFETCH(int, kind);
    QFETCH(QString, text);
    QFETCH(bool, result);
    const CComBSTR schedule(kHelmswaySchedule);
    // Kind 0 stands for "create nothing" in the data rows.
    if (kind) {
      QCOMPARE(m_scheduler->Create(schedule, 1, kind, CComBSTR(text.toStdU16String())), S_OK);
      QCOMPARE(m_scheduler->AddItem(schedule, CComBSTR(kHelmswayItem),
                                    DateTimeToVariantTime(QDateTime::currentDateTime().addDays(1)), 86400, 0, 0),
               S_OK);
    }
    // The braces are needed: with round brackets this line would declare a function. A disabled
    // 504 matches none of the rows' kinds, so any write to info would show.
    CScheduleInfo info(CNqScreenSaverScheduleBase{});
    info.SetEnabled(false);
    CAgentSchedules schedules(m_scheduler);
    QCOMPARE(schedules.ReadHelmswaySchedule(info), result);
    QCOMPARE(info.Kind(), 504);
    QVERIFY(!info.IsEnabled());
  }

  void anEmptyScheduleValueIsSavedAsTheDefaultDefinition() {
    CAgentSchedules schedules(m_scheduler);
    CScheduleInfo empty;
    empty.SetTiming(QDateTime::currentDateTime().addDays(1), 2, 0);
    // Not a kind the program keeps: the agent stores it, the program's
    // read refuses it, and nothing reads through a missing definition.
    QVERIFY(schedules.SaveHelmswaySchedule(empty));
    // The expected text comes from a default definition, which is what an info without a
    // definition is saved as.
    std::u16string expected;
    CNqScheduleBase().ToDataText(expected);
    QCOMPARE(ScheduleText(StoredData(m_scheduler, kHelmswaySchedule)), ScheduleText(expected));
    CScheduleInfo read;
    QVERIFY(!schedules.ReadHelmswaySchedule(read));
    QVERIFY(read.IsEmpty());
  }

  void deleteReportsTheAgentsAnswer() {
    CAgentSchedules schedules(m_scheduler);
    // init has removed the schedule, so there is nothing to delete and the agent's failure must
    // come through.
    QVERIFY(FAILED(schedules.DeleteSchedule(kHelmswaySchedule)));
    QVERIFY(schedules.SaveHelmswaySchedule(CScheduleInfo(CNqScreenSaverScheduleBase())));
    QCOMPARE(schedules.DeleteSchedule(kHelmswaySchedule), S_OK);
    QCOMPARE(StoredData(m_scheduler, kHelmswaySchedule), u"<none>");
  }

  void updateScheduleWrites_data() {
    QTest::addColumn<int>("existing");  // 0 none, 1 the program's, 2 two items, 3 another kind
    QTest::addColumn<int>("days");
    QTest::addColumn<bool>("disabled");
    QTest::addColumn<int>("startKind");  // 0 the preset, 1 kept, 2 now in local time
    QTest::newRow("off: disabled, one day") << 0 << 0 << true << 0;
    QTest::newRow("weekly, new: the preset start") << 0 << 7 << false << 0;
    QTest::newRow("weekly, existing: its start kept") << 1 << 7 << false << 1;
    QTest::newRow("two items: starts now") << 2 << 7 << false << 2;
    QTest::newRow("another kind: starts now") << 3 << 3 << false << 2;
  }
  void updateScheduleWrites() {
    QFETCH(int, existing);
    QFETCH(int, days);
    QFETCH(bool, disabled);
    QFETCH(int, startKind);
    const CComBSTR schedule(kUpdateSchedule), item(kUpdateItem);
    // A fixed date, so a start that was kept can be told from one set to the current time.
    const DATE kept = 40000.5;
    if (existing) {
      QCOMPARE(m_scheduler->Create(schedule, 1, existing == 3 ? 401 : 301, CComBSTR(u"")), S_OK);
      QCOMPARE(m_scheduler->AddItem(schedule, item, kept, 86400 * 3, 0, 0), S_OK);
      if (existing == 2) QCOMPARE(m_scheduler->AddItem(schedule, CComBSTR(u"second"), kept, 86400, 0, 0), S_OK);
    }
    CAgentSchedules schedules(m_scheduler);
    // A period is reported only for the program's own kind with exactly one item. Two items or
    // another kind read as 0, although their items carry periods.
    QCOMPARE(schedules.GetAutoUpdatePeriod(), existing == 1 ? 3 : 0);

    // Taken before the write, so it can be compared with the start the program picks during the
    // call.
    const QDateTime utc_before = QDateTime::currentDateTimeUtc();
    QCOMPARE(schedules.SetAutoUpdateSchedule(days), S_OK);
    QCOMPARE(ItemCount(m_scheduler, kUpdateSchedule), 1L);
    DATE start = 0;
    LONG seconds = 0;
    VARIANT_BOOL stored_disabled = 0;
    QCOMPARE(m_scheduler->get_ItemStart(schedule, item, &start), S_OK);
    QCOMPARE(m_scheduler->get_ItemPeriod(schedule, item, &seconds), S_OK);
    QCOMPARE(m_scheduler->get_Disabled(schedule, &stored_disabled), S_OK);
    // Switching updates off does not store a period of 0: the schedule is kept, disabled, with one
    // day, 86400 seconds.
    QCOMPARE(seconds, LONG(days ? days : 1) * 86400);
    QCOMPARE(stored_disabled != 0, disabled);
    if (startKind == 0) QCOMPARE(start, kUpdateStartPreset);
    if (startKind == 1) QCOMPARE(start, kept);
    if (startKind == 2) {
      // The program runs in Europe/Berlin (see the test's main): local time
      // is one or two hours ahead of UTC, and the start is local time.
      QDateTime utc_as_fields = utc_before;
      // setTimeSpec keeps the clock fields and changes just their meaning, so 12:00 UTC becomes
      // 12:00 local. If the start is 13:00 local, the difference is 1/24 of a day, or one hour
      // ahead.
      utc_as_fields.setTimeSpec(Qt::LocalTime);
      const double utc_date = DateTimeToVariantTime(utc_as_fields);
      const double hours_ahead = (start - utc_date) * 24;
      const double offset = QDateTime::currentDateTime().offsetFromUtc() / 3600.0;
      // In a zone equal to UTC a start wrongly stored in UTC would look right, so the check
      // insists on a real offset.
      QVERIFY(offset >= 1.0);
      // A quarter of an hour leaves room for a slow call, yet is far below the one hour by which a
      // UTC start would be off.
      QVERIFY2(std::fabs(hours_ahead - offset) < 0.25, QByteArray::number(hours_ahead));
    }
    // A disabled schedule reads as 0 even though a period of one day is stored.
    QCOMPARE(schedules.GetAutoUpdatePeriod(), disabled ? 0 : days);
  }

  void aPolicyMadeUpdateScheduleReadsAsOff() {
    // The policy import names its item "AutoUpdate"; the program's is "Auto
    // Item 1".
    const CComBSTR schedule(kUpdateSchedule);
    QCOMPARE(m_scheduler->Create(schedule, 2, 301, CComBSTR(u"")), S_OK);
    QCOMPARE(m_scheduler->AddItem(schedule, CComBSTR(u"AutoUpdate"), 40000.0, 86400 * 5, 0, 0), S_OK);
    CAgentSchedules schedules(m_scheduler);
    // The one item's period is read whatever its name.
    QCOMPARE(schedules.GetAutoUpdatePeriod(), 5);
    DATE last_run = 1;
    // Either a failure or a date of 0 means no run is known. The variable starts at 1 so that a
    // success that wrote nothing would be caught.
    QVERIFY(FAILED(schedules.GetAutoUpdateLastRun(last_run)) || last_run == 0);
  }

 private:
  CComPtr<INQ2AgentOp> m_agent;
  CComPtr<INQ2SchedulerOp> m_scheduler;
};

std::unique_ptr<QObject> NewAgentSchedulesTest() { return std::make_unique<AgentSchedulesTest>(); }

#include "AgentSchedulesTest.moc"
