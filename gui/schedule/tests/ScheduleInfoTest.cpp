// The schedule value and its trigger: copies own their task sets, the kind
// changes carry the four tasks over, and the timing goes where each kind
// keeps it.
#include <QTest>

#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/TestMain.h"

namespace {

// Each private slot is a separate Qt test that builds its own values, so no slot depends on
// another. The helpers supply the common input: one start time, one task set and triggers made
// through the real setters. Within a slot the steps build on each other, and several of them only
// prove something because of the state the step before left. Results are compared as whole records
// where possible, and by dynamic_cast where the class of the task set matters.
const QDateTime kStart(QDate(2026, 3, 1), QTime(22, 30), Qt::LocalTime);

// Returned by value, so every comparison is made against a fresh set that the value under test
// cannot have changed.
CNqScheduleBase SomeTasks() {
  CNqScheduleBase tasks;
  tasks.regCleaner = {1, RegistryCleanerOption_ComActiveX | RegistryCleanerOption_BackupBeforeDeletion};
  tasks.freeSpace.on = 1;
  tasks.freeSpace.volumes.mode = CVolumeSelection::kListedDrives;
  tasks.freeSpace.volumes.names = {u"C:\\", u"D:\\"};
  tasks.eraseTraces = {1, 3, 31};
  tasks.optimize.on = 1;
  tasks.optimize.method = ScheduleMethod_Analyze | ScheduleMethod_ConsolidateFreeSpace;
  return tasks;
}

// Goes through SetTimed, so a period given for 501 is already 0 in the result. A test that needs
// 501 with a period left in the record has to write the kind field afterwards.
CScheduleTrigger Timed(std::int32_t kind, std::int32_t period, std::int32_t flags) {
  CScheduleTrigger trigger;
  trigger.SetTimed(kind, kStart, period, flags);
  return trigger;
}

CScheduleTrigger Automatic(std::int32_t interval, std::int32_t timeout, std::vector<std::u16string> names) {
  CScheduleTrigger trigger;
  trigger.SetAutomatic(interval, timeout, names);
  return trigger;
}

}  // namespace

// A Q_OBJECT class declared in a .cpp file needs moc's output included after it, which is why the
// last line of the file must stay.
class ScheduleInfoTest : public QObject {
  Q_OBJECT

 private slots:
  void aNewValueIsEmpty() {
    const CScheduleInfo info;
    QVERIFY(info.IsEmpty());
    QVERIFY(!info.IsEnabled());
    QVERIFY(!info.Definition());
    QVERIFY(info.StartTime().isNull());
    // The value starts with period 0, unlike a new trigger, whose stored period is 7.
    QCOMPARE(info.Period(), 0);
    QCOMPARE(info.Flags(), 0);
  }

  void eachKindGetsItsDefinitionClass() {
    for (std::int32_t kind : {501, 502, 503}) {
      // The factory passes ownership to its caller, so each result goes straight into a
      // unique_ptr.
      std::unique_ptr<CNqScheduleBase> definition(CreateScheduleDefinition(kind));
      QVERIFY(definition && !dynamic_cast<CNqScreenSaverScheduleBase*>(definition.get()));
    }
    std::unique_ptr<CNqScheduleBase> screen_saver(CreateScheduleDefinition(504));
    QVERIFY(dynamic_cast<CNqScreenSaverScheduleBase*>(screen_saver.get()));
    // Two casts pin the class down: the one above shows what the object is, this one that 504 did
    // not get the class meant for 505.
    QVERIFY(!dynamic_cast<CNqFullAutoScheduleBase*>(screen_saver.get()));
    std::unique_ptr<CNqScheduleBase> automatic(CreateScheduleDefinition(505));
    QVERIFY(dynamic_cast<CNqFullAutoScheduleBase*>(automatic.get()));
    // 500 and 506 lie one step outside the range on either side. The result is null, so there is
    // nothing to delete.
    for (std::int32_t kind : {0, 500, 506}) QVERIFY(!CreateScheduleDefinition(kind));
  }

  void setTimedKeepsTheTimingTheOthersResetIt() {
    CScheduleInfo info;
    info.SetEnabled(true);
    // Set while the value is still empty, so the checks after SetTimed show that it keeps a timing
    // and an enabled flag it did not set itself.
    info.SetTiming(kStart, 14, 4);
    // A derived task set given to a timed kind is kept as the base class.
    CNqFullAutoScheduleBase automatic;
    // The cast selects the base class's assignment, which fills in the tasks of an object that is
    // still of the derived class.
    static_cast<CNqScheduleBase&>(automatic) = SomeTasks();
    info.SetTimed(502, automatic);
    QCOMPARE(info.Kind(), 502);
    QVERIFY(!info.IsEmpty() && info.IsEnabled());
    QVERIFY(!dynamic_cast<const CNqScreenSaverScheduleBase*>(info.Definition()));
    QVERIFY(*info.Definition() == SomeTasks());
    QCOMPARE(info.StartTime(), kStart);
    QCOMPARE(info.Period(), 14);
    QCOMPARE(info.Flags(), 4);

    info.SetScreenSaver(CNqScreenSaverScheduleBase());
    QCOMPARE(info.Kind(), 504);
    QVERIFY(info.StartTime().isNull());
    QCOMPARE(info.Period(), 0);
    QCOMPARE(info.Flags(), 0);
    QVERIFY(info.IsEnabled());

    // The timing is put back first: SetScreenSaver has just reset it, and without this line the
    // period check below would pass even if SetAutomatic reset nothing.
    info.SetTiming(kStart, 7, 1);
    info.SetAutomatic(CNqFullAutoScheduleBase());
    QCOMPARE(info.Kind(), 505);
    QCOMPARE(info.Period(), 0);
    QVERIFY(info.IsEnabled());

    info.Clear();
    QVERIFY(info.IsEmpty() && !info.IsEnabled() && !info.Definition());
  }

  void copiesOwnTheirDefinition() {
    CNqFullAutoScheduleBase automatic;
    automatic.interval = 3;
    automatic.processNames = {u"game.exe"};
    CScheduleInfo first(automatic);
    first.SetEnabled(true);
    CScheduleInfo copy(first);
    // Each value holds its task set in a unique_ptr, so two values with the same pointer would
    // delete it twice.
    QVERIFY(copy.Definition() != first.Definition());
    auto* copied = dynamic_cast<CNqFullAutoScheduleBase*>(copy.Definition());
    QVERIFY(copied);
    QVERIFY(*copied == automatic);
    QVERIFY(copy.IsEnabled());
    // The copy is changed through its own pointer; the first value must still show one process
    // name and optimize off.
    copied->processNames.push_back(u"other.exe");
    copied->optimize.on = 1;
    const auto* original = dynamic_cast<const CNqFullAutoScheduleBase*>(first.Definition());
    QCOMPARE(original->processNames.size(), std::size_t{1});
    QCOMPARE(original->optimize.on, 0);

    // Assigning an empty value drops the definition but takes the timing.
    CScheduleInfo empty;
    empty.SetTiming(kStart, 5, 1);
    copy = empty;
    QVERIFY(copy.IsEmpty() && !copy.Definition() && !copy.IsEnabled());
    QCOMPARE(copy.StartTime(), kStart);
    QCOMPARE(copy.Period(), 5);
    copy = copy;  // self-assignment keeps the value
    QCOMPARE(copy.Period(), 5);
  }

  void triggerRecords() {
    CScheduleTrigger trigger;
    QCOMPARE(trigger.Kind(), 501);
    QCOMPARE(trigger.period, 7);
    QCOMPARE(trigger.Period(), 0);  // a single run has no period
    trigger.SetTimed(501, kStart, 9, 1);
    // Reads the field, not Period(), which would give 0 for 501 anyway: the 9 must not even be
    // stored.
    QCOMPARE(trigger.period, 0);
    // 21 days are three weeks, and flags 5 is Reboot (1) plus ShutDown (4).
    trigger.SetTimed(503, kStart, 21, 5);
    QCOMPARE(trigger.Period(), 21);
    QCOMPARE(trigger.Flags(), 5);
    trigger.SetScreenSaver(4);
    QCOMPARE(trigger.Kind(), 504);
    QVERIFY(trigger.StartTime().isNull());
    QCOMPARE(trigger.Period(), 0);
    QCOMPARE(trigger.Flags(), 0);
    QCOMPARE(trigger.Interval(), 4);
    trigger.SetAutomatic(2, 10, {u"a.exe"});
    QCOMPARE(trigger.Timeout(), 10);
    QCOMPARE(trigger.ProcessNames().size(), std::size_t{1});
    trigger.Reset();
    QCOMPARE(trigger.Kind(), 505);
    QCOMPARE(trigger.Interval(), 0);
    QVERIFY(trigger.ProcessNames().empty());
  }

  void toTriggerByKind() {
    CScheduleInfo info;
    info.SetTimed(501, SomeTasks());
    info.SetTiming(kStart, 7, 1);
    // Equality compares the stored fields, so this passes only if ToTrigger itself turns the
    // period 7 into 0. The accessor on the next line would hide a 7 left in the record.
    QCOMPARE(info.ToTrigger(), Timed(501, 0, 1));
    QCOMPARE(info.ToTrigger().Period(), 0);
    info.SetTimed(503, SomeTasks());
    info.SetTiming(kStart, 21, 4);
    QCOMPARE(info.ToTrigger(), Timed(503, 21, 4));

    CNqScreenSaverScheduleBase screen_saver;
    screen_saver.interval = 6;
    info.SetScreenSaver(screen_saver);
    CScheduleTrigger expected;
    // A new trigger stores period 7; the setter's Reset makes it 0, so the trigger made from the
    // value must hold 0 too.
    expected.SetScreenSaver(6);
    QCOMPARE(info.ToTrigger(), expected);

    CNqFullAutoScheduleBase automatic;
    automatic.interval = 2;
    automatic.timeout = 15;
    automatic.processNames = {u"a.exe", u"b.exe"};
    info.SetAutomatic(automatic);
    QCOMPARE(info.ToTrigger(), Automatic(2, 15, {u"a.exe", u"b.exe"}));
  }

  // The kind changes of FromTrigger: the tasks travel, the fields of the
  // old class stay behind, the enabled flag is kept.
  void fromTriggerChangesOfKind() {
    // 505 on an empty value: all tasks off, the trigger's settings.
    CScheduleInfo info;
    info.FromTrigger(Automatic(3, 20, {u"x.exe"}));
    QVERIFY(!info.IsEmpty());
    QCOMPARE(info.Kind(), 505);
    QVERIFY(!info.IsEnabled());
    auto* automatic = dynamic_cast<const CNqFullAutoScheduleBase*>(info.Definition());
    QVERIFY(automatic);
    QVERIFY(automatic->SameTasks(CNqScheduleBase()));
    QCOMPARE(automatic->interval, 3);
    QCOMPARE(automatic->timeout, 20);
    QCOMPARE(automatic->processNames, std::vector<std::u16string>{u"x.exe"});

    // The same kind: only the timing; the object and its tasks stay.
    info.Clear();
    info.SetTimed(502, SomeTasks());
    info.SetEnabled(true);
    // Kept to compare addresses: with the kind unchanged, FromTrigger must not replace the object,
    // so a pointer taken earlier stays good.
    const CNqScheduleBase* before = info.Definition();
    info.FromTrigger(Timed(502, 14, 5));
    QCOMPARE(info.Definition(), before);
    QVERIFY(*info.Definition() == SomeTasks());
    QCOMPARE(info.StartTime(), kStart);
    QCOMPARE(info.Period(), 14);
    QCOMPARE(info.Flags(), 5);

    // 502 to 504: the tasks come along, the timing goes.
    CScheduleTrigger screen_saver;
    screen_saver.SetScreenSaver(8);
    info.FromTrigger(screen_saver);
    QCOMPARE(info.Kind(), 504);
    QVERIFY(info.IsEnabled());
    // Asked for again because the change of kind put a new object in place; the pointer in before
    // must not be used from here on.
    auto* saver = dynamic_cast<const CNqScreenSaverScheduleBase*>(info.Definition());
    QVERIFY(saver && saver->SameTasks(SomeTasks()));
    QCOMPARE(saver->interval, 8);
    QVERIFY(info.StartTime().isNull());
    QCOMPARE(info.Period(), 0);
    QCOMPARE(info.Flags(), 0);

    // 505 to 502: interval, timeout and names go with the old object.
    info.FromTrigger(Automatic(2, 9, {u"a.exe"}));
    info.FromTrigger(Timed(502, 3, 1));
    QCOMPARE(info.Kind(), 502);
    QVERIFY(!dynamic_cast<const CNqScreenSaverScheduleBase*>(info.Definition()));
    QVERIFY(info.Definition()->SameTasks(SomeTasks()));
    QCOMPARE(info.Period(), 3);
    QCOMPARE(info.Flags(), 1);
    QVERIFY(info.IsEnabled());

    // A single run has no period, whatever the trigger was given.
    CScheduleTrigger once = Timed(502, 10, 0);
    // Written directly, because SetTimed with 501 would have dropped the period. The record now
    // really holds 501 with 10 days, and FromTrigger has to store 0.
    once.kind = 501;
    info.FromTrigger(once);
    QCOMPARE(info.Kind(), 501);
    QCOMPARE(info.Period(), 0);

    // A kind outside the list changes nothing.
    CScheduleTrigger unknown = Timed(502, 10, 0);
    unknown.kind = 600;
    info.FromTrigger(unknown);
    // The checks below cover both refused calls, 600 through FromTrigger and 0 here: kind 501 and
    // the tasks must have survived.
    info.ChangeKind(0);
    QCOMPARE(info.Kind(), 501);
    QVERIFY(info.Definition()->SameTasks(SomeTasks()));
  }
};

CALVORIX_GUILESS_TEST_MAIN(ScheduleInfoTest)
#include "ScheduleInfoTest.moc"
