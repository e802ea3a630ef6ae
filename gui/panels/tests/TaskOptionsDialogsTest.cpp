// The drive and free-space choices of the maintenance schedule on a real X
// server, under the program's application object with the real engine and
// agent of a test machine and image drives labelled by their file systems'
// own tools: the drive list, the method, drive and option round trips of
// the two options dialogs, their OK rule, the wizard's optimisation page
// and free-space step, and the dialogs storing the real schedule through
// the agent (and saying so when the agent is gone). Screenshots of the
// dialogs in both modes and of the wizard pages, per skin.
#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <filesystem>
#include <functional>

#include "gui/clients/AgentAccess.h"
#include "gui/clients/AgentSchedules.h"
#include "gui/core/App.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelFreeSpace.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/Translation.h"
#include "gui/panels/CleanSettingsMainWidget.h"
#include "gui/panels/EraseTracesOptionsDialog.h"
#include "gui/panels/EraseTracesOptionsWidget.h"
#include "gui/panels/FreeSpaceOptionsDialog.h"
#include "gui/panels/OptimizeConfigPage.h"
#include "gui/panels/OptimizeDriveOptionsDialog.h"
#include "gui/panels/ProtectCoreWidget.h"
#include "gui/panels/RegCleanerOptionsDialog.h"
#include "gui/panels/SelectFreeSpaceDrivesWidget.h"
#include "gui/panels/SelectOptimizeDrivesWidget.h"
#include "gui/panels/WhenToDoItWizardWidget.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/NextModal.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/ServiceControl.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/fs.h"

namespace {

// The labels set by mkfs.fat and mkntfs; the NTFS one looks like markup,
// which must stay plain text.
constexpr char kFatLabel[] = "DATAVOL";
constexpr char kNtfsLabel[] = "<b>Media</b>";

// The display name of the model's drive on `letter`.
QString DriveName(char letter) {
  // Searches the model's drives for a name starting with the letter in either case. The result is
  // empty when there is none, which is also the case until initTestCase has had the drive list
  // filled.
  for (const auto& [volume, drive] : GetApp()->ModelSet().Defrager()->drives) {
    const QString name = QString::fromStdU16String(drive.Name);
    if (name.startsWith(QChar(letter), Qt::CaseInsensitive)) return name;
  }
  return QString();
}

// A template because the optimisation and the free-space widgets are separate types that both
// offer DriveList(). The result is null when no row carries the drive's name.
template <class DriveWidget>
QTreeWidgetItem* ItemOf(const DriveWidget& widget, char letter) {
  const QString name = DriveName(letter);
  for (int row = 0; row < widget.DriveList()->topLevelItemCount(); ++row) {
    QTreeWidgetItem* item = widget.DriveList()->topLevelItem(row);
    // The bare drive name is kept in the user data. The visible text also has the label in it and
    // would not match.
    if (item->data(0, Qt::UserRole).toString() == name) return item;
  }
  return nullptr;
}

// A task on the listed drives, or on all drives when none is named; `on`
// -1 is an enabled task on an empty list.
COptimizeTask Task(int on, std::vector<std::u16string> names, DWORD method) {
  COptimizeTask task;
  // -1 becomes an enabled task and also forces the listed mode below. An empty list alone would
  // leave the selection at its default, all drives.
  task.on = on < 0 ? 1 : on;
  task.method = method;
  if (!names.empty() || on < 0) {
    task.volumes.mode = CVolumeSelection::kListedDrives;
    task.volumes.names = std::move(names);
  }
  return task;
}

std::u16string Name(char letter) { return DriveName(letter).toStdU16String(); }

// The drives of the program's optimisation area.
CDriveChoiceParts AppDrives() { return {GetApp()->Optimize(), *GetApp()->ModelSet().Defrager()}; }
// The rest of what the pages hand the dialogs, from the test's application.
CFreeSpaceDrivesParts AppFreeSpaceDrives() { return {AppDrives(), *GetApp()->ModelSet().FreeSpace()}; }
CCleanSettingsParts AppRegistry() { return {GetApp()->Registry(), GetApp()->Settings()}; }
CProtectCoreParts AppTraces() {
  return {GetApp()->Traces(), *GetApp()->ModelSet().EraseTraces(), GetApp()->Settings()};
}

// The schedule's dialogs as the program opens them.
bool EditOptimizeOptions() {
  // Runs the dialog modally, so a handler must be set with OnNextModal before the call or nothing
  // would close it. The result is true once the choice is stored and false after Cancel or a
  // failed save.
  CApp& app = *GetApp();
  return EditHelmswayOptimizeOptions(nullptr, app.Schedule(), app.ModelSet(),
                                     {app.Optimize(), *app.ModelSet().Defrager()});
}

bool EditFreeSpaceOptions() {
  CApp& app = *GetApp();
  return EditHelmswayFreeSpaceOptions(nullptr, app.Schedule(), app.ModelSet(),
                                      {{app.Optimize(), *app.ModelSet().Defrager()}, *app.ModelSet().FreeSpace()});
}

// The maintenance schedule as the agent's scheduler has it stored.
bool ReadStoredSchedule(CScheduleInfo& stored) {
  // Sets the shared agent client if there is none yet, because the scheduler below is reached
  // through it.
  if (!ApplicationAgentClient()) SetApplicationAgentClient(&GetApp()->Agent());
  win::atl::CComPtr<INQ2SchedulerOp> scheduler;
  // True needs all three: a scheduler, a successful read and a definition in what was read.
  // Callers may therefore use Definition() without a null check once this has returned true.
  return SUCCEEDED(GetAgentSchedulerOp(&scheduler)) && CAgentSchedules(scheduler.get()).ReadHelmswaySchedule(stored) &&
         stored.Definition() != nullptr;
}

// Gives the service a start type; the type it had, or 0 when it could not.
DWORD SetStartType(const char16_t* name, DWORD type) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  // Without a manager handle no service is opened. The null service then ends the function with 0
  // at the check below.
  win::UniqueServiceHandle service(manager.Get() ? OpenServiceW(manager.Get(), name, SERVICE_ALL_ACCESS) : nullptr);
  // QueryServiceConfigW puts the service's strings behind the structure in the same buffer, so the
  // buffer is far larger than the structure. It is aligned for the structure it is read as.
  alignas(QUERY_SERVICE_CONFIGW) unsigned char buffer[8192];
  auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(buffer);
  DWORD needed = 0;
  if (!service.Get() || !QueryServiceConfigW(service.Get(), config, sizeof buffer, &needed)) return 0;
  const DWORD previous = config->dwStartType;
  // SERVICE_NO_CHANGE and the null pointers leave the rest of the service's configuration alone,
  // so only the start type is replaced.
  const bool changed = ChangeServiceConfigW(service.Get(), SERVICE_NO_CHANGE, type, SERVICE_NO_CHANGE, nullptr, nullptr,
                                            nullptr, nullptr, nullptr, nullptr, nullptr);
  return changed ? previous : 0;
}

}  // namespace

// Qt Test runs the slots in the order they are declared. They share one application, one agent and
// one stored schedule, so a test that changes any of these restores it or leaves it fit for the
// tests that follow.
class TaskOptionsDialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The names come from the model, so it is refreshed first. The tests look up H and N by
    // letter, and stopping here gives one clear failure instead of many.
    GetApp()->Optimize().RefreshOptimizeDrives();
    QVERIFY2(!DriveName('H').isEmpty() && !DriveName('N').isEmpty() && !DriveName('G').isEmpty(),
             "the engine lists the image drives");
  }

  // Runs before each test and each data row. It empties only the program's copy of the schedule;
  // what the agent has stored stays from one test to the next.
  void init() { GetApp()->ModelSet().Schedule().Info() = CScheduleInfo(); }

  void listShowsNamesAndLabelsAsPlainText() {
    CSelectOptimizeDrivesWidget widget(AppDrives());
    QCOMPARE(widget.DriveList()->topLevelItemCount(), int(GetApp()->ModelSet().Defrager()->drives.size()));
    const QString fat = DriveName('H'), ntfs = DriveName('N');
    QCOMPARE(ItemOf(widget, 'H')->text(0), QStringLiteral("(%1) %2").arg(fat, kFatLabel));
    // The label must come back with its tags as written. Were it taken as markup, the text would
    // differ from the name given to mkntfs.
    QCOMPARE(ItemOf(widget, 'N')->text(0), QStringLiteral("(%1) %2").arg(ntfs, kNtfsLabel));
    QVERIFY(widget.DriveList()->isHeaderHidden());
    // Each row is compared with the one above, so the list must be strictly ascending by its
    // visible text.
    for (int row = 1; row < widget.DriveList()->topLevelItemCount(); ++row)
      QVERIFY(widget.DriveList()->topLevelItem(row - 1)->text(0) < widget.DriveList()->topLevelItem(row)->text(0));
    QCOMPARE(widget.MethodBox()->count(), 3);
    QCOMPARE(widget.MethodBox()->itemText(0), QStringLiteral("Stratify"));
    // The item data is the method's bit: 16 for Consolidate here and 4 for Defrag Only below.
    // Stratify, the first entry, has 8.
    QCOMPARE(widget.MethodBox()->itemData(1).toInt(), 16);
    QCOMPARE(widget.MethodBox()->itemData(2).toInt(), 4);
  }

  // A method is one of 4, 8 and 16, plus 2 for the system files: 10 is 8 + 2 and 18 is 16 + 2. The
  // wanted mode is 1 for all drives and 2 for listed ones.
  void dialogRoundTrips_data() {
    QTest::addColumn<int>("on");
    QTest::addColumn<QStringList>("letters");  // "x" names an absent drive, "h" a present one in other case
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("wantOn");
    QTest::addColumn<int>("wantMode");
    QTest::addColumn<QStringList>("wantLetters");
    QTest::addColumn<int>("wantMethod");
    QTest::newRow("method 10 kept") << 1 << QStringList{} << 10 << 1 << 1 << QStringList{} << 10;
    // 1 holds none of the three method bits, so the dialog falls back to Stratify and hands back
    // 8.
    QTest::newRow("default method 1 gives Stratify") << 1 << QStringList{} << 1 << 1 << 1 << QStringList{} << 8;
    QTest::newRow("consolidate with system files") << 0 << QStringList{} << 18 << 0 << 1 << QStringList{} << 18;
    QTest::newRow("listed drives") << 1 << QStringList{"H", "N"} << 4 << 1 << 2 << QStringList{"H", "N"} << 4;
    QTest::newRow("absent drive dropped") << 1 << QStringList{"X", "N"} << 8 << 1 << 2 << QStringList{"N"} << 8;
    QTest::newRow("names without case") << 0 << QStringList{"h"} << 8 << 0 << 2 << QStringList{"H"} << 8;
  }
  void dialogRoundTrips() {
    QFETCH(int, on);
    QFETCH(QStringList, letters);
    QFETCH(int, method);
    std::vector<std::u16string> names;
    for (const QString& letter : letters) {
      const char drive = letter.at(0).toLatin1();
      if (drive == 'X')
        names.push_back(u"X:\\");
      else if (drive == 'h')
        names.push_back(DriveName('H').toLower().toStdU16String());
      else
        names.push_back(Name(drive));
    }
    COptimizeTask task = Task(on, names, method);
    COptimizeDriveOptionsDialog dialog(nullptr, task, AppDrives());
    QCOMPARE(dialog.size(), QSize(511, 380));
    // Nothing is shown or clicked in between, so this is the task after one trip into the controls
    // and out again.
    const COptimizeTask back = dialog.GetOptions();
    QTEST(int(back.on), "wantOn");
    QTEST(int(back.volumes.mode), "wantMode");
    QFETCH(QStringList, wantLetters);
    std::vector<std::u16string> wantNames;
    for (const QString& letter : wantLetters) wantNames.push_back(Name(letter.at(0).toLatin1()));
    // The vectors are compared element by element, so the order of the names counts as well: H
    // before N, as in the list.
    QCOMPARE(back.volumes.names, wantNames);
    QTEST(int(back.method), "wantMethod");
  }

  void allDrivesTaskKeepsNoListAndStartsEmpty() {
    COptimizeTask task = Task(1, {Name('H')}, 8);
    // Makes a task that says all drives but still carries a name. The mode must win and the
    // leftover name must neither tick a row nor come back.
    task.volumes.mode = CVolumeSelection::kAllDrives;
    COptimizeDriveOptionsDialog dialog(nullptr, task, AppDrives());
    CSelectOptimizeDrivesWidget& drives = *dialog.DriveWidget();
    QVERIFY(drives.AllDrivesButton()->isChecked() && !drives.DriveList()->isEnabled());
    // A default selection means all drives with no names, so equality shows that H was dropped.
    QCOMPARE(dialog.GetOptions().volumes, CVolumeSelection());
    drives.ChosenDrivesButton()->click();
    QVERIFY(drives.DriveList()->isEnabled());
    QVERIFY(drives.GetSelection().names.empty());
  }

  void okRefusesAnEnabledEmptyChoice() {
    COptimizeDriveOptionsDialog dialog(nullptr, Task(-1, {}, 8), AppDrives());
    // The dialog is shown because isVisible(), used further down, is false for every child of a
    // hidden window.
    dialog.show();
    CSelectOptimizeDrivesWidget& drives = *dialog.DriveWidget();
    QVERIFY(drives.ChosenDrivesButton()->isChecked());
    // OK is refused in one state only: enabled, with chosen drives and none ticked. The steps
    // below leave that state by each way out, through a ticked drive, all drives and Disabled, and
    // come back to it in between.
    QVERIFY(!dialog.OkButton()->isEnabled());
    ItemOf(drives, 'H')->setCheckState(0, Qt::Checked);
    QVERIFY(dialog.OkButton()->isEnabled());
    ItemOf(drives, 'H')->setCheckState(0, Qt::Unchecked);
    QVERIFY(!dialog.OkButton()->isEnabled());
    drives.AllDrivesButton()->click();
    QVERIFY(dialog.OkButton()->isEnabled());
    drives.ChosenDrivesButton()->click();
    QVERIFY(!dialog.OkButton()->isEnabled());
    dialog.DisabledButton()->click();
    // The list is still empty here. Disabling alone lifts the refusal, because a disabled task
    // needs no drives.
    QVERIFY(dialog.OkButton()->isEnabled());
    QVERIFY(!drives.isEnabled());
    QVERIFY(!drives.LearnMore()->isVisible());
    dialog.EnabledButton()->click();
    QVERIFY(drives.isEnabled() && drives.LearnMore()->isVisible());
  }

  void disabledKeepsDrivesAndMethod() {
    COptimizeDriveOptionsDialog dialog(nullptr, Task(0, {Name('N')}, 4 | 2), AppDrives());
    dialog.show();
    QVERIFY(dialog.DisabledButton()->isChecked());
    QVERIFY(!dialog.DriveWidget()->isEnabled() && !dialog.DriveWidget()->LearnMore()->isVisible());
    QVERIFY(dialog.OkButton()->isEnabled());
    const COptimizeTask back = dialog.GetOptions();
    QCOMPARE(back.on, 0);
    QCOMPARE(back.volumes.names, std::vector<std::u16string>{Name('N')});
    // 4 | 2 is 6: the method and the system files bit both survive while their controls are
    // greyed.
    QCOMPARE(back.method, DWORD(6));
  }

  // The mode depends on the method bit alone. 16 and 18 both give 7, so the added 2 for system
  // files does not count.
  void optimizeModeFollowsTheMethodOnly_data() {
    QTest::addColumn<int>("method");
    QTest::addColumn<int>("mode");
    QTest::newRow("Defrag Only") << 4 << 5;
    QTest::newRow("Stratify") << 8 << 6;
    QTest::newRow("Consolidate") << 16 << 7;
    QTest::newRow("Consolidate, system files") << 18 << 7;
  }
  void optimizeModeFollowsTheMethodOnly() {
    QFETCH(int, method);
    CSelectOptimizeDrivesWidget widget(AppDrives());
    widget.SetOptions(method);
    QTEST(int(widget.GetOptimizeMode()), "mode");
    // Unlike the mode, the options keep the system files bit: 18 goes in and 18 comes out.
    QCOMPARE(widget.GetOptions(), method);
  }

  void configPageValidatesAndPassesChoicesOn() {
    COptimizeConfigPage page(AppDrives(), false);
    QCOMPARE(page.GetWhenToRun(), 2);
    // The page has not been shown, so isVisible() would be false anyway. isHidden() tells whether
    // the box itself was hidden.
    QVERIFY(page.WhenWidget()->RunNowBox()->isHidden());
    page.SetWhenToRun(3);
    // Choosing 3, which is the starting choice of a page with the run-now box, does not bring the
    // box up on a page made without it.
    QCOMPARE(page.GetWhenToRun(), 3);
    QVERIFY(page.WhenWidget()->RunNowBox()->isHidden());

    page.SetOptions(10);
    // 10 is 8 + 2. GetOptimizeMethod gives the whole value, GetOptions only the Stratify part, and
    // the 2 shows as the ticked system files box.
    QCOMPARE(page.GetOptimizeMethod(), 10);
    QCOMPARE(page.GetOptions(), OptimizeStratify);
    QVERIFY(page.DriveWidget()->SystemFilesBox()->isChecked());

    QVERIFY(page.Validate());  // "All Drives" with nothing ticked: no message
    // Listed drives with no names is the one choice that Validate must refuse with a message.
    CVolumeSelection none;
    none.mode = CVolumeSelection::kListedDrives;
    page.SetSelectedDrives(none);
    QString title, text;
    // Set before Validate is called, because that call does not return until its message box is
    // closed.
    OnNextModal([&](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box) {
        title = box->windowTitle();
        text = box->text();
      }
      // Closes whatever window came up, message box or not. Otherwise Validate would wait for ever
      // and the test would hang instead of failing.
      modal->close();
    });
    QVERIFY(!page.Validate());
    QCOMPARE(title, QStringLiteral("Invalid Selection"));
    QCOMPARE(text, QStringLiteral("You must select at least one drive."));

    COptimizeConfigPage withRunNow(AppDrives(), true);
    QCOMPARE(withRunNow.GetWhenToRun(), 3);
    QSignalSpy runNow(&withRunNow, &COptimizeConfigPage::RunNow);
    withRunNow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&withRunNow));
    withRunNow.WhenWidget()->RunNowBox()->click();
    QCOMPARE(runNow.count(), 1);
    QCOMPARE(runNow.at(0).at(0).toBool(), false);
  }

  // OK stores the optimisation part of the real schedule through the
  // agent; read back from the agent, and the dialog opened again shows it.
  void okStoresTheRealScheduleThroughTheAgent() {
    // With the old schedule deleted, whatever is read back below can only have come from this
    // dialog's OK.
    GetApp()->Schedule().DeleteHelmswaySchedule();
    OnNextModal([](QWidget* modal) {
      auto* dialog = qobject_cast<COptimizeDriveOptionsDialog*>(modal);
      QVERIFY(dialog);
      // The order matters, since Qt ignores click() on a disabled button. The drive controls are
      // enabled only after Enabled is chosen, and with chosen drives OK is enabled only after a
      // drive is ticked.
      dialog->EnabledButton()->click();
      dialog->DriveWidget()->ChosenDrivesButton()->click();
      ItemOf(*dialog->DriveWidget(), 'N')->setCheckState(0, Qt::Checked);
      dialog->DriveWidget()->SetOptions(16 | 2);
      dialog->OkButton()->click();
    });
    QVERIFY(EditOptimizeOptions());

    CScheduleInfo stored;
    // Read from the agent and not from the model, so the values below have made the whole way
    // through the store.
    QVERIFY(ReadStoredSchedule(stored));
    QCOMPARE(stored.Definition()->optimize.on, 1);
    QCOMPARE(stored.Definition()->optimize.method, DWORD(18));
    QCOMPARE(stored.Definition()->optimize.volumes.mode, CVolumeSelection::kListedDrives);
    QCOMPARE(stored.Definition()->optimize.volumes.names, std::vector<std::u16string>{Name('N')});

    // A copy taken as the reference: the reopened dialog must show it, and both the store and the
    // model must still equal it after Cancel.
    const COptimizeTask task = stored.Definition()->optimize;
    COptimizeTask shown;
    OnNextModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<COptimizeDriveOptionsDialog*>(modal);
      // Taken before the controls are changed, so it is what the dialog showed on opening. The
      // method 4 and Disabled set next must be lost with Cancel.
      shown = dialog->GetOptions();
      dialog->DriveWidget()->SetOptions(4);
      dialog->DisabledButton()->click();
      dialog->CancelButton()->click();
    });
    QVERIFY(!EditOptimizeOptions());
    QCOMPARE(shown, task);
    // Cancel leaves the stored schedule and the program's copy as they were.
    CScheduleInfo after;
    QVERIFY(ReadStoredSchedule(after));
    QCOMPARE(after.Definition()->optimize, task);
    QCOMPARE(GetApp()->ModelSet().Schedule().Info().Definition()->optimize, task);
  }

  // Each character of the letters is one drive, and none means all drives. The options are 1 for
  // the recycle bin and 2 for the temporary files, so 3 is both.
  void freeSpaceDialogRoundTrips_data() {
    QTest::addColumn<int>("on");
    QTest::addColumn<QString>("letters");  // "x" an absent drive, "h" a present one in other case
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("wantMode");
    QTest::addColumn<QString>("wantLetters");
    QTest::addColumn<int>("wantOptions");
    QTest::newRow("all drives, both") << 1 << "" << 3 << 1 << "" << 3;
    QTest::newRow("disabled, recycle bin only") << 0 << "" << 1 << 1 << "" << 1;
    QTest::newRow("listed") << 1 << "HN" << 2 << 2 << "HN" << 2;
    // X is not a drive of this machine and is dropped; the lower-case name is found and returned
    // in the model's spelling. Two names in, one out.
    QTest::newRow("absent dropped, case ignored") << 1 << "Xh" << 3 << 2 << "H" << 3;
  }
  void freeSpaceDialogRoundTrips() {
    QFETCH(int, on);
    QFETCH(QString, letters);
    QFETCH(int, options);
    CFreeSpaceTask task;
    task.on = on;
    task.options = DWORD(options);
    // Without letters the task keeps its default selection, which is all drives.
    if (!letters.isEmpty()) task.volumes.mode = CVolumeSelection::kListedDrives;
    for (QChar letter : letters) {
      if (letter == 'X')
        task.volumes.names.push_back(u"X:\\");
      else if (letter == 'h')
        task.volumes.names.push_back(DriveName('H').toLower().toStdU16String());
      else
        task.volumes.names.push_back(Name(letter.toLatin1()));
    }
    CFreeSpaceOptionsDialog dialog(nullptr, task, AppFreeSpaceDrives());
    QCOMPARE(dialog.size(), QSize(540, 450));
    const CFreeSpaceTask back = dialog.GetTask();
    QCOMPARE(back.on, on);
    QTEST(int(back.volumes.mode), "wantMode");
    QFETCH(QString, wantLetters);
    std::vector<std::u16string> wantNames;
    for (QChar letter : wantLetters) wantNames.push_back(Name(letter.toLatin1()));
    QCOMPARE(back.volumes.names, wantNames);
    QTEST(int(back.options), "wantOptions");
  }

  void freeSpaceOkRuleAndDisabledState() {
    CFreeSpaceTask task;
    task.on = 1;
    // Enabled with an empty list, the state in which OK is refused, as in the optimisation dialog.
    task.volumes.mode = CVolumeSelection::kListedDrives;
    CFreeSpaceOptionsDialog dialog(nullptr, task, AppFreeSpaceDrives());
    QVERIFY(!dialog.OkButton()->isEnabled());
    ItemOf(*dialog.DriveWidget(), 'N')->setCheckState(0, Qt::Checked);
    QVERIFY(dialog.OkButton()->isEnabled());
    ItemOf(*dialog.DriveWidget(), 'N')->setCheckState(0, Qt::Unchecked);
    QVERIFY(!dialog.OkButton()->isEnabled());
    dialog.DisabledButton()->click();
    QVERIFY(dialog.OkButton()->isEnabled());
    QVERIFY(!dialog.DriveWidget()->isEnabled());
    QCOMPARE(dialog.GetTask().on, 0);
    // The test never set the options, so 3 is the task's default. Disabling keeps it, and it keeps
    // the listed mode too, although no drive is ticked.
    QCOMPARE(dialog.GetTask().options, DWORD(3));
    QCOMPARE(dialog.GetTask().volumes.mode, CVolumeSelection::kListedDrives);
  }

  void freeSpaceWizardModeAndModelOptions() {
    // The second argument decides on the wizard parts. Without it there is no choice of when to
    // run, so WhenWidget() is null.
    CSelectFreeSpaceDrivesWidget plain(AppFreeSpaceDrives(), false, true);
    QVERIFY(!plain.WhenWidget());
    QVERIFY(plain.ValidateSelection());  // "All Drives": no message
    CSelectFreeSpaceDrivesWidget wizard(AppFreeSpaceDrives(), true, true);
    QCOMPARE(wizard.GetWhenChoice(), 3);
    wizard.SetWhenChoice(2);
    QCOMPARE(wizard.GetWhenChoice(), 2);
    QSignalSpy runNow(&wizard, &CSelectFreeSpaceDrivesWidget::RunNow);
    wizard.show();
    QVERIFY(QTest::qWaitForWindowExposed(&wizard));
    wizard.WhenWidget()->RunNowBox()->click();
    QCOMPARE(runNow.count(), 1);

    CModelFreeSpace& model = *GetApp()->ModelSet().FreeSpace();
    // The model belongs to the application and serves the later tests as well, so its options are
    // put back after the two syncs.
    const auto saved = model.options;
    model.options = CModelFreeSpace::kTempFiles;
    wizard.SetOptions(1);
    wizard.SyncOptionsFromModel(0x200000);  // only the temporary-files box follows
    // The mask picks which boxes follow the model. The temporary files box takes the model's set
    // bit while the recycle bin keeps its tick: 1 + 2 = 3.
    QCOMPARE(wizard.GetOptions(), DWORD(3));
    wizard.SyncOptionsFromModel(-1);
    // With -1 every bit of the mask is set, so both boxes follow. The model has only the temporary
    // files, the recycle bin is cleared and 2 remains.
    QCOMPARE(wizard.GetOptions(), DWORD(2));
    model.options = saved;

    // No drive was ticked before, so switching to chosen drives gives the empty choice that
    // ValidateSelection refuses.
    wizard.ChosenDrivesButton()->click();
    QString title;
    OnNextModal([&](QWidget* modal) {
      title = modal->windowTitle();
      modal->close();
    });
    QVERIFY(!wizard.ValidateSelection());
    QCOMPARE(title, QStringLiteral("Invalid Selection"));
  }

  void freeSpaceOkStoresTheRealSchedule() {
    OnNextModal([](QWidget* modal) {
      auto* dialog = qobject_cast<CFreeSpaceOptionsDialog*>(modal);
      QVERIFY(dialog);
      // Enabled comes first and the tick before OK: a greyed control ignores click(), and OK stays
      // greyed while the list is empty.
      dialog->EnabledButton()->click();
      dialog->DriveWidget()->ChosenDrivesButton()->click();
      ItemOf(*dialog->DriveWidget(), 'H')->setCheckState(0, Qt::Checked);
      dialog->DriveWidget()->SetOptions(2);
      dialog->OkButton()->click();
    });
    QVERIFY(EditFreeSpaceOptions());
    CScheduleInfo stored;
    QVERIFY(ReadStoredSchedule(stored));
    // A reference into the schedule just read, so that schedule has to live as long as the checks
    // below use it.
    const CFreeSpaceTask& task = stored.Definition()->freeSpace;
    QCOMPARE(task.on, 1);
    QCOMPARE(task.options, DWORD(2));
    QCOMPARE(task.volumes.names, std::vector<std::u16string>{Name('H')});
  }

  void screenshotsPerSkin() {
    for (uint skin : {0u, 1u, 2u}) {
      GetApp()->SetSkin(skin);
      // Each dialog is taken enabled and disabled, because the greyed controls are drawn
      // differently by each skin.
      for (int on : {1, 0}) {
        COptimizeDriveOptionsDialog dialog(nullptr, Task(on, {Name('H'), Name('N')}, 8 | 2), AppDrives());
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        const QImage picture =
            Screenshot(&dialog, u"panels"_qs,
                       QStringLiteral("optimize-options-%1-skin%2").arg(on ? "enabled" : "disabled").arg(skin));
        QVERIFY(!picture.isNull());
      }
      COptimizeConfigPage page(AppDrives(), true);
      page.resize(600, 520);
      page.show();
      QVERIFY(QTest::qWaitForWindowExposed(&page));
      QVERIFY(!Screenshot(&page, u"panels"_qs, QStringLiteral("optimize-config-page-skin%1").arg(skin)).isNull());
      CFreeSpaceTask task;
      task.on = 1;
      CFreeSpaceOptionsDialog freeSpace(nullptr, task, AppFreeSpaceDrives());
      freeSpace.show();
      QVERIFY(QTest::qWaitForWindowExposed(&freeSpace));
      QVERIFY(!Screenshot(&freeSpace, u"panels"_qs, QStringLiteral("free-space-options-skin%1").arg(skin)).isNull());
      for (int on : {1, 0}) {
        const QString state = QString::fromLatin1(on ? "enabled" : "disabled");
        // Returns a result instead of checking inside: QVERIFY leaves only the function it stands
        // in, so a failure within the lambda would not end the test.
        const auto shoot = [&](QDialog& dialog, const char* name) {
          dialog.show();
          return QTest::qWaitForWindowExposed(&dialog) &&
                 !Screenshot(&dialog, u"panels"_qs, QStringLiteral("%1-%2-skin%3").arg(name, state).arg(skin)).isNull();
        };
        CRegistryTask registryTask;
        registryTask.on = on;
        registryTask.options = 0x8000000 | 0x3F;
        CRegCleanerOptionsDialog registry(nullptr, registryTask, AppRegistry());
        QVERIFY(shoot(registry, "registry-options"));
        CEraseTracesTask tracesTask;
        tracesTask.on = on;
        tracesTask.options = 31;
        // Only browsers this machine offers are ticked, since the widget gives no box to the
        // others.
        tracesTask.browsers = GetApp()->ModelSet().EraseTraces()->AvailableBrowsers();
        CEraseTracesOptionsDialog traces(nullptr, tracesTask, AppTraces());
        QVERIFY(shoot(traces, "traces-options"));
      }
      CSelectFreeSpaceDrivesWidget step(AppFreeSpaceDrives(), true, true);
      step.resize(600, 480);
      step.show();
      QVERIFY(QTest::qWaitForWindowExposed(&step));
      QVERIFY(!Screenshot(&step, u"panels"_qs, QStringLiteral("free-space-step-skin%1").arg(skin)).isNull());
    }
    // The skin belongs to the shared application, so the later tests get the first one back.
    GetApp()->SetSkin(0);
  }

  // Both dialogs show the task they are given, in either state, and hand
  // it back as shown; "Disabled (Manual Mode)" only greys the settings.
  void registryAndTracesDialogsRoundTrip_data() {
    QTest::addColumn<int>("on");
    QTest::addColumn<int>("options");
    QTest::addColumn<int>("browsers");
    QTest::newRow("enabled") << 1 << 0x8000101 << 1;
    QTest::newRow("disabled keeps the masks") << 0 << 0x1FF << 0;
    QTest::newRow("never set") << 0 << 0 << 0;
  }
  void registryAndTracesDialogsRoundTrip() {
    QFETCH(int, on);
    QFETCH(int, options);
    QFETCH(int, browsers);
    CRegistryTask registryTask;
    registryTask.on = on;
    registryTask.options = DWORD(options);
    CRegCleanerOptionsDialog registry(nullptr, registryTask, AppRegistry());
    QCOMPARE(registry.GetTask(), registryTask);
    QCOMPARE(registry.SettingsWidget()->isEnabled(), on != 0);
    QVERIFY(registry.OkButton()->isEnabled());  // an empty mask can be confirmed
    // Equal minimum and maximum sizes mean that the user cannot resize the dialog.
    QCOMPARE(registry.minimumSize(), registry.maximumSize());
    // In the disabled rows the settings are greyed and the restore button would ignore its click,
    // so the dialog is enabled first.
    registry.EnabledButton()->click();
    QVERIFY(registry.SettingsWidget()->isEnabled());
    registry.SettingsWidget()->RestoreDefaultsButton()->click();
    // The defaults are 0x8000000 with the nine low bits, 0x1FF, whichever mask the row began with.
    QCOMPARE(registry.GetTask().options, DWORD(0x80001FF));

    // Trace areas of the computer only, so that the mask shows whatever
    // browsers this machine has.
    CEraseTracesTask tracesTask;
    tracesTask.on = on;
    // 0x18 is 8 + 16, the two computer options. Of the rows only 0x1FF keeps them and gives 0x18;
    // 0x8000101 and 0 both give 0.
    tracesTask.options = DWORD(options) & 0x18;
    // The widget drops browsers that are not available. The wanted mask is cut the same way, or
    // the comparison would depend on the machine.
    tracesTask.browsers = DWORD(browsers) & GetApp()->ModelSet().EraseTraces()->AvailableBrowsers();
    CEraseTracesOptionsDialog traces(nullptr, tracesTask, AppTraces());
    QCOMPARE(traces.width(), CEraseTracesOptionsDialog::kWidth);
    QCOMPARE(traces.GetTask(), tracesTask);
    QCOMPARE(traces.SettingsWidget()->isEnabled(), on != 0);
    // The dialog is not shown, so isVisible() would be false in any case. isVisibleTo asks whether
    // the link would appear once the dialog does.
    QVERIFY(!traces.SettingsWidget()->LearnMore()->isVisibleTo(&traces));
    traces.EnabledButton()->click();
    QVERIFY(traces.SettingsWidget()->isEnabled());
    QCOMPARE(traces.GetTask().options, tracesTask.options);
  }

  // Last: the agent is stopped on the way.
  // With the agent stopped and not allowed to start again, the save fails:
  // a message says so and the dialog comes back with the choice on screen.
  void aRefusedSaveKeepsTheChoiceOnScreen() {
    QVERIFY(ControlTestService(u"Nq2Agent", false));
    // Stopping the service is not enough, because it could be started again on demand. A disabled
    // service cannot be started, so the save has to fail.
    const DWORD startType = SetStartType(u"Nq2Agent", SERVICE_DISABLED);
    QVERIFY(startType != 0);
    QString message;
    COptimizeTask again;
    // Three windows follow one another: the dialog, the message and the dialog again. Each handler
    // sets the next one before the step that opens the next window, so none of them is left
    // waiting without a handler.
    OnNextModal([&](QWidget* modal) {
      auto* dialog = qobject_cast<COptimizeDriveOptionsDialog*>(modal);
      QVERIFY(dialog);
      dialog->DriveWidget()->SetOptions(4);
      OnNextModal([&](QWidget* box) {
        message = qobject_cast<QMessageBox*>(box) ? qobject_cast<QMessageBox*>(box)->text() : QString();
        box->close();
        OnNextModal([&](QWidget* reopened) {
          auto* same = qobject_cast<COptimizeDriveOptionsDialog*>(reopened);
          if (same) {
            again = same->GetOptions();
            // Cancel ends the second round. Pressing OK again would only fail once more and bring
            // up another message.
            same->CancelButton()->click();
          } else {
            reopened->close();
          }
        });
      });
      dialog->OkButton()->click();
    });
    // The result is kept and checked only after the service has been restored. A failing QVERIFY
    // leaves the test at once and would leave the agent stopped and disabled.
    const bool saved = EditOptimizeOptions();
    // The start type has to be put back before the start below, since a disabled service refuses
    // to start. The returned former type also confirms that it was still disabled.
    QVERIFY(SetStartType(u"Nq2Agent", startType) == SERVICE_DISABLED);
    QVERIFY(ControlTestService(u"Nq2Agent", true));
    QVERIFY(!saved);
    QVERIFY2(message.contains(QStringLiteral("could not be saved")), qPrintable(message));
    // 4 was set on screen only and never stored, so finding it in the reopened dialog shows that
    // the user's choice was carried over the failure.
    QCOMPARE(again.method, DWORD(4));
  }
};

namespace {

// An image drive made and labelled by its file system's own tool.
bool AttachLabelledImage(const std::filesystem::path& folder, char letter, bool ntfs) {
  const std::filesystem::path image = folder / (std::string(1, letter) + ".img");
  int made;
  if (ntfs) {
    // mkntfs needs an existing target, so truncate first makes a 16 MiB file, and -F lets it
    // format a plain file. The label stands in single quotes because the shell would take its <
    // and > for redirections.
    made = RunProgram("/bin/sh", {"-c", "truncate -s 16M '" + image.string() + "' && /usr/sbin/mkntfs -q -Q -F -L '" +
                                            kNtfsLabel + "' '" + image.string() + "'"});
  } else {
    // -C makes the file itself, with 65536 blocks of 1 KiB, or 64 MiB. One 512-byte sector per
    // cluster gives about 130,000 clusters, above the 65,525 that FAT32 needs; larger clusters
    // could fall below that.
    made = RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", "-s", "1", "-n", kFatLabel, image.string(), "65536"});
  }
  // The image is attached only when its tool ended with 0, so a half-made file system never
  // becomes a drive.
  return made == 0 && win::fs::AttachDrive(letter, image) == 0;
}

}  // namespace

// The order is fixed: the screen server first, as the application needs a display, then the
// machine, whose prefix holds the images, then the drives, and only then the application. Being
// locals, they are destroyed in reverse, so the application goes before the machine and the screen
// it uses.
CALVORIX_TEST_CLASS_MAIN(TaskOptionsDialogsTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("task-options");
  const std::string failed = machine.Start();
  // Start returns the reason for a failure as text, so an empty string means that the machine is
  // up.
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  const std::filesystem::path images = machine.Prefix() / "images";
  std::filesystem::create_directories(images);
  if (!AttachLabelledImage(images, 'H', false) || !AttachLabelledImage(images, 'N', true)) {
    std::fprintf(stderr, "FAIL: the labelled images\n");
    return 1;
  }
  CApp app(argc, argv);
  TaskOptionsDialogsTest test;
  // The result is the number of failed tests, so the process ends with 0 only when all of them
  // passed.
  return QTest::qExec(&test, argc, argv);
}

#include "TaskOptionsDialogsTest.moc"
