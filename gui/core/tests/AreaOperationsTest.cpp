// The controller's registry, free-space, duplicates, trace, shredder and
// health operations on the application object, against the real engine,
// agent and tools of a test machine. A view records what it is told; the
// controller's message boxes are answered as a user would.
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>

#include "common/settings/ProductKey.h"
#include "gui/core/App.h"
#include "gui/testsupport/BoxAnswers.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "tests/support/include/ServiceControl.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/registry.h"

namespace fs = std::filesystem;

namespace {

// In milliseconds, so two minutes. It is only an upper limit: the QTRY macros and process waits
// that use it go on as soon as their condition holds, and a quick machine loses no time by it.
constexpr int kWait = 120000;  // a loaded machine may take long

// Records the notifications it receives, in order.
class AreaRecordingView : public IView {
 public:
  // Each override turns into one string, the name and then its arguments in decimal, so
  // HealthChanged(9) is kept as "HealthChanged 9". A bool is written as 0 or 1, and a mask with
  // all bits set as 4294967295, which is why the tests build that text from 0xFFFFFFFFu.
  void HealthChanged(unsigned areas) override { Add("HealthChanged", areas); }
  void UpdateRegistry(unsigned flags) override { Add("UpdateRegistry", flags); }
  void RegistryCleanStarted() override { Add("RegistryCleanStarted"); }
  void RegistryRestoreStarted() override { Add("RegistryRestoreStarted"); }
  void RegistryAnalysisStarted() override { Add("RegistryAnalysisStarted"); }
  void RegistryStopped() override { Add("RegistryStopped"); }
  void RegistryCompleted() override { Add("RegistryCompleted"); }
  void RegistryOptionsChanged(unsigned flags) override { Add("RegistryOptionsChanged", flags); }
  void EnableRegistryFix(bool enable) override { Add("EnableRegistryFix", enable); }
  void UpdateSpace(int section, unsigned flags) override { Add("UpdateSpace", section, flags); }
  void SpaceStarted(int section) override { Add("SpaceStarted", section); }
  void SpaceStopped(int section) override { Add("SpaceStopped", section); }
  void SpaceAdviceReady(int section) override { Add("SpaceAdviceReady", section); }
  void SpaceResultsReady(int section) override { Add("SpaceResultsReady", section); }
  void DisableSpaceFix(int section) override { Add("DisableSpaceFix", section); }
  void UpdateProtect(unsigned flags, int section) override { Add("UpdateProtect", flags, section); }
  void ProtectStarted(int mode, int section) override { Add("ProtectStarted", mode, section); }
  void ProtectStopped(int section) override { Add("ProtectStopped", section); }
  void ProtectCompleted(int section) override { Add("ProtectCompleted", section); }
  void TraceAdviceReady() override { Add("TraceAdviceReady"); }
  void EnableTraceErase(bool enable) override { Add("EnableTraceErase", enable); }

  // Holds what arrived since the last clear. init() empties it before a test, and a test that
  // looks at a second run empties it again so that contains() cannot be satisfied by the first.
  QStringList calls;
  // Compares the whole string, arguments included: "ProtectCompleted 15" is counted,
  // "ProtectCompleted" alone would find nothing. Of() is the one that takes a bare name.
  int Count(const QString& call) const { return static_cast<int>(calls.count(call)); }
  // The calls that begin with `name`, in order.
  QStringList Of(const QString& name) const {
    QStringList found;
    // The space after the name keeps out a longer name that merely begins the same way, while a
    // call without arguments is still found by the equality.
    for (const QString& call : calls)
      if (call == name || call.startsWith(name + ' ')) found << call;
    return found;
  }

 private:
  template <typename... Values>
  void Add(const char* name, Values... values) {
    // The fold over the comma operator appends the values from left to right, so
    // Add("ProtectStarted", 1, 8) gives "ProtectStarted 1 8". With no values it expands to nothing
    // and the bare name is stored.
    QString call = QString::fromLatin1(name);
    ((call += ' ' + QString::number(values)), ...);
    calls << call;
  }
};

// A program of the machine running (a copy of sleep at `path`) while it
// lives, as a browser the trace operations look for.
class CRunningProgram {
 public:
  // What matters is the image's path, since the trace operations look for a browser by its running
  // program. The argument 600 makes the copy end by itself after ten minutes, should the
  // destructor never run.
  explicit CRunningProgram(const std::u16string& path) {
    fs::create_directories(Host(path).parent_path());
    fs::copy_file("/bin/sleep", Host(path), fs::copy_options::overwrite_existing);
    // The path is quoted because the tests use folders such as "Program Files", whose space would
    // otherwise end the program's name. The string is not const, as CreateProcessW takes a
    // writable command line.
    std::u16string line = u"\"" + path + u"\" 600";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    m_started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, DETACHED_PROCESS, nullptr, nullptr,
                               &startup, &m_process);
  }
  // Termination is only requested by TerminateProcess, so the wait is needed before the handles
  // are closed: a following test must not find this browser still running. If the start failed
  // there are no handles to release.
  ~CRunningProgram() {
    if (!m_started) return;
    TerminateProcess(m_process.hProcess, 0);
    WaitForSingleObject(m_process.hProcess, kWait);
    CloseHandle(m_process.hProcess);
    CloseHandle(m_process.hThread);
  }
  // A copy would terminate the same process and close the same two handles a second time.
  CRunningProgram(const CRunningProgram&) = delete;
  CRunningProgram& operator=(const CRunningProgram&) = delete;
  bool Started() const { return m_started; }

 private:
  PROCESS_INFORMATION m_process{};
  bool m_started = false;
};

}  // namespace

// Qt Test runs the slots in the order they are declared, all on the one application object and
// machine. Models, tool settings and files therefore carry over from one test to the next, and the
// last test must stay last because it disables the agent. A new test should set whatever model
// state it relies on.
class AreaOperationsTest : public QObject {
  Q_OBJECT

  CApp* m_app = nullptr;
  AreaRecordingView m_view;
  int m_supportDialogs = 0;
  // The tray signals as text: "busy <pane> <0 or 1>" and "tip <pane> <text>". The tests below see
  // pane 2 for registry work, 4 for free space and 8 for traces.
  QStringList m_tray;

 public:
  // Set by the main function before the tests run. The last test opens this file with sqlite3 to
  // add a row behind the agent's back.
  std::string database;  // the agent's

 private:
  CModelCleanRegistry& Registry() { return *m_app->ModelSet().CleanRegistry(); }
  CModelFreeSpace& FreeSpace() { return *m_app->ModelSet().FreeSpace(); }
  CModelDuplicatesFreeSpace& Duplicates() { return *m_app->ModelSet().DuplicatesFreeSpace(); }
  CModelEraseTraces& Traces() { return *m_app->ModelSet().EraseTraces(); }

  // The drives the engine lists, as the optimisation model holds them; the
  // two maps are then refreshed from it (the optimisation refresh would
  // read the engine's real list again).
  void RefreshSpaceDriveLists() {
    // Both controllers read the same optimisation model, so they must be refreshed together for
    // their maps to agree. Free space comes first, and the drive test expects its notification
    // before that of the duplicates.
    m_app->FreeSpace().RefreshFreeSpaceDrives();
    m_app->Duplicates().RefreshDuplicatesDrives();
  }
  // Replaces the model's whole drive map, so a drive left out of the list counts as unknown to the
  // engine. The key is a made-up volume name built from the first character of the root: "F:\" is
  // stored under "\\?\Volume{F}\". Only the entry's name is filled in.
  void ListInEngine(std::initializer_list<const char16_t*> roots) {
    CModelDefrager& defrager = *m_app->ModelSet().Defrager();
    defrager.drives.clear();
    for (const char16_t* root : roots) {
      DriveEntry entry;
      entry.Name = root;
      defrager.drives[u"\\\\?\\Volume{" + std::u16string(root, 1) + u"}\\"] = entry;
    }
  }

 private slots:
  // Runs once, before the other slots. The application object already exists by then, because the
  // main function builds it before it starts the tests.
  void initTestCase() {
    m_app = GetApp();
    m_app->RegisterView(&m_view);
    CApp::SetSupportDialogHook([this](QWidget*) { ++m_supportDialogs; });
    connect(m_app, &CApp::SystemTrayProgressBusy, this,
            [this](CModelCommon::TPaneType pane, bool busy) { m_tray << QString("busy %1 %2").arg(pane).arg(busy); });
    connect(m_app, &CApp::SystemTrayProgressTooltip, this,
            [this](CModelCommon::TPaneType pane, QString text) { m_tray << QString("tip %1 %2").arg(pane).arg(text); });
  }
  // Runs before every test and every data row, and clears only what was recorded. Selected drives,
  // option masks and schedules in the models stay as the previous test left them.
  void init() {
    m_view.calls.clear();
    m_tray.clear();
    m_supportDialogs = 0;
  }

  // ---- Health ------------------------------------------------------------

  void updateAllHealthRatesEachAreaInOrder() {
    m_app->Health().UpdateAllHealth();
    // The comparison covers the whole list, so a fifth call or another order fails. Each value is
    // bit 1 together with one further bit: 1+2, 1+4, 1+8 and 1+16. The 9 appears again by itself
    // at the end of a free-space analysis.
    QCOMPARE(m_view.calls, (QStringList{"HealthChanged 3", "HealthChanged 5", "HealthChanged 9", "HealthChanged 17"}));
    // A fresh machine's agent has no statistics of traces yet... whatever it
    // knows, each area has a text and the overall rating follows the four.
    const CModelHome& home = *m_app->ModelSet().Home();
    for (const PaneStatus* area :
         {&home.registryStatus, &home.freeSpaceStatus, &home.tracesStatus, &home.optimizeStatus})
      QVERIFY(!area->text.isEmpty());
    QCOMPARE(CHealthController::FormatByteSize(1536), QStringLiteral("1.5 KB"));
    // The steps are by 1024, and 1536 / 1024 gives 1.5. The switch of unit differs at the top:
    // exactly 1024 MB is still written in MB, while 1024 times 1024 MB is written as 1 TB.
    QCOMPARE(CHealthController::FormatByteSize(1073741824.0), QStringLiteral("1024 MB"));
    QCOMPARE(CHealthController::FormatByteSize(1099511627776.0), QStringLiteral("1 TB"));
  }

  // ---- Registry ----------------------------------------------------------

  void aBackupOnlyMaskAsksForAnAreaAndSendsNothing() {
    // Gives the cleaner a known mask that differs from the model's. Reading back 0x1 after the
    // refusal shows that CleanRegistry() stopped before it sent its own options.
    QCOMPARE(m_app->Registry().Cleaner().SetCleanOptions(0x1), S_OK);
    m_app->Registry().SetRegistryOptions(0x8000000);
    CBoxAnswers answers({QMessageBox::Ok});
    QVERIFY(!m_app->Registry().CleanRegistry());
    QCOMPARE(answers.seen, QStringList{"Not enough data|Please check at least one item to be cleaned"});
    LONG options = 0;
    QCOMPARE(m_app->Registry().Cleaner().GetCleanOptions(&options), S_OK);
    QCOMPARE(options, LONG{0x1});
    // This one call comes from SetRegistryOptions() above; the refused cleaning adds none, neither
    // a start nor a stop.
    QCOMPARE(m_view.calls, QStringList{QString("RegistryOptionsChanged %1").arg(0xFFFFFFFFu)});
    QVERIFY(!Registry().IsBusy());
  }

  // The model's mask is set to 0, yet the cleaner must receive 0x80001FF, which is the nine low
  // bits (0x1FF) plus the backup bit 0x8000000. The model must still read 0 afterwards, so the
  // user's own choice survives an analysis of everything.
  void analyzeAllUsesEveryAreaAndKeepsTheModelsMask() {
    m_app->Registry().SetRegistryOptions(0);
    m_app->Registry().AnalyzeAllRegistry();
    LONG options = 0;
    QCOMPARE(m_app->Registry().Cleaner().GetCleanOptions(&options), S_OK);
    QCOMPARE(options, LONG{0x80001FF});
    QCOMPARE(Registry().Options(), 0u);
    QVERIFY(m_view.calls.contains("RegistryAnalysisStarted"));
    QTRY_VERIFY_WITH_TIMEOUT(m_view.calls.contains("RegistryCompleted"), kWait);
    QCOMPARE(Registry().State(), 0);
    QVERIFY(!Registry().IsBusy());
    QCOMPARE(m_tray.first(), QString("busy 2 1"));
    QCOMPARE(m_tray.last(), QString("busy 2 0"));
    // The total's kind tells which run produced the tree: 2 after an analysis here, 1 after a
    // cleaning and 3 after a rollback in the test further down.
    QVERIFY(Registry().AdviceTree() && Registry().AdviceTree()->Total().kind == 2);
    // The home page rates what this analysis found, as soon as it ends.
    const int found = Registry().AdviceTree()->Total().count;
    const PaneStatus& rated = m_app->ModelSet().Home()->registryStatus;
    QVERIFY2(rated.health != HealthUndefined, qPrintable(rated.text));
    // The text compared stops at "error", so that the singular and the plural both match. Zero has
    // a sentence of its own.
    QVERIFY2(found == 0 ? rated.text == "No registry errors found."
                        : rated.text.startsWith(QString::number(found) + " registry error"),
             qPrintable(QString::number(found) + ": " + rated.text));
  }

  void aStatusFromAScheduledRunTurnsTheTrayBusy() {
    // The signal is emitted by hand with no run started through the controller, which is how a run
    // begun elsewhere looks to it. The first status alone has to set the state, the progress and
    // the tray.
    emit m_app->Registry().Cleaner().StatusChanged(3, 40.0);
    QCOMPARE(Registry().State(), 3);
    QCOMPARE(Registry().progress.Text(), QStringLiteral("Backing up registry"));
    QCOMPARE(Registry().progress.Percent(), 40.0);
    QCOMPARE(m_tray, (QStringList{"busy 2 1", "tip 2 Backing up registry"}));
    QCOMPARE(m_view.calls, QStringList{"UpdateRegistry 8192"});
    // The pane is already busy, so this status must not announce it again; the count of "busy 2 1"
    // stays at one. Only the completion below turns it off.
    emit m_app->Registry().Cleaner().StatusChanged(3, 60.0);  // the next only updates
    QCOMPARE(m_tray.count("busy 2 1"), 1);
    emit m_app->Registry().Cleaner().OpCompleted();
    QVERIFY(!Registry().IsBusy());
    QCOMPARE(m_tray.last(), QString("busy 2 0"));
  }

  // A cleaning with a backup, its rollback, and the question after it: No
  // leaves it to be asked at the next completion, Yes analyses everything.
  void aCleaningRolledBackAsksToReanalyseUntilYes() {
    // A class registration whose server is a DLL in a folder that does not exist, which gives the
    // cleaner at least one certain problem to remove and the rollback a key to bring back.
    const std::u16string broken = u"SOFTWARE\\Classes\\CLSID\\{C1EA0000-0000-4000-8000-0000000000C2}";
    QVERIFY(win::registry::SetString(HKEY_LOCAL_MACHINE, broken + u"\\InprocServer32", u"",
                                     u"C:\\Program Files\\Gone\\gone.dll") == 0);
    // 0x8000000 asks for the backup and 0x1 for the single area. Without the backup bit the
    // rollback below would have nothing from this run to restore.
    m_app->Registry().SetRegistryOptions(0x8000001);  // class registrations, with a backup
    QVERIFY(m_app->Registry().CleanRegistry());
    QCOMPARE(Registry().State(), 2);
    QTRY_VERIFY_WITH_TIMEOUT(m_view.calls.contains("RegistryCompleted"), kWait);
    QVERIFY(!win::registry::KeyExists(HKEY_LOCAL_MACHINE, broken + u"\\InprocServer32"));
    QCOMPARE(Registry().AdviceTree()->Total().kind, 1);
    // At least one and not exactly one, as the machine's registry may hold other broken class
    // registrations besides the planted one.
    QVERIFY(Registry().AdviceTree()->Total().count >= 1);
    QVERIFY(!Registry().history.empty());  // a cleaning's completion reads the agent's history
    QVERIFY(!Registry().askReanalyse);

    const QString question = "Registry Cleaner|Would you like to analyse a registry to update status?";
    m_view.calls.clear();
    {
      // The answers are in force only inside this block. The rollback's completion arrives while
      // the wait runs the event loop, so the block must not end before the question has been seen.
      CBoxAnswers answers({QMessageBox::No});
      m_app->Registry().RollBackRegistry();
      QVERIFY(m_view.calls.contains("RegistryRestoreStarted"));
      // Set as soon as the rollback starts, not when it ends: the completion handler finds the
      // flag and asks. The answer No leaves it set, as checked after the block, and Yes clears it.
      QVERIFY(Registry().askReanalyse);
      QTRY_VERIFY_WITH_TIMEOUT(answers.seen == QStringList{question}, kWait);
    }
    QVERIFY(Registry().askReanalyse);
    QCOMPARE(Registry().AdviceTree()->Total().kind, 3);
    QTRY_VERIFY_WITH_TIMEOUT(win::registry::KeyExists(HKEY_LOCAL_MACHINE, broken + u"\\InprocServer32"), kWait);
    m_view.calls.clear();
    {
      CBoxAnswers answers({QMessageBox::Yes});
      // The box is opened and answered within the emit, so the result can be compared at once
      // without a wait.
      emit m_app->Registry().Cleaner().OpCompleted();  // the next completion asks again
      QCOMPARE(answers.seen, QStringList{question});
    }
    QVERIFY(!Registry().askReanalyse);
    QVERIFY(m_view.calls.contains("RegistryAnalysisStarted"));
    // Two completions are expected since the last clear: the one emitted by hand, and the one that
    // ends the analysis started by the answer Yes.
    QTRY_VERIFY_WITH_TIMEOUT(m_view.Count("RegistryCompleted") == 2, kWait);
  }

  // ---- Free space and duplicates -------------------------------------------

  void bothDriveMapsFollowTheDriveLetters() {
    // The process id in the name keeps runs going on at the same time out of each other's folders.
    const fs::path root = fs::temp_directory_path() / ("area-drives-" + std::to_string(::getpid()));
    for (const char* name : {"a", "d", "e", "f"}) fs::create_directories(root / name);
    QCOMPARE(win::fs::AttachDrive('A', root / "a", DRIVE_REMOVABLE), 0u);
    QCOMPARE(win::fs::AttachDrive('D', root / "d", DRIVE_CDROM), 0u);
    QCOMPARE(win::fs::AttachDrive('E', root / "e", DRIVE_FIXED), 0u);
    QCOMPARE(win::fs::AttachDrive('F', root / "f", DRIVE_REMOVABLE), 0u);
    // Each letter tests one rule. A: is listed but removable and is left out; F: is removable too
    // and stays, so the type alone does not decide. D: is left out as a CD-ROM. E: is a fixed
    // drive but is not listed here, so it must not appear. What remains is C: and F:.
    ListInEngine({u"A:\\", u"C:\\", u"D:\\", u"F:\\"});
    // With maps and selections empty, the refresh meets every drive as a new one, so the
    // selections checked below come from it and not from an earlier test.
    FreeSpace().drives.clear();
    FreeSpace().selectedDrives.clear();
    Duplicates().drives.clear();
    Duplicates().selectedDrives.clear();

    RefreshSpaceDriveLists();
    const std::list<std::u16string> expected{u"C:\\", u"F:\\"};
    QCOMPARE(FreeSpace().selectedDrives, expected);
    QCOMPARE(Duplicates().selectedDrives, expected);
    QCOMPARE(FreeSpace().drives.size(), size_t(2));
    QCOMPARE(Duplicates().drives.size(), size_t(2));
    const QStringList changed{QString("UpdateSpace 1 %1").arg(0xFFFFFFFFu),
                              QString("UpdateSpace 2 %1").arg(0xFFFFFFFFu)};
    QCOMPARE(m_view.calls, changed);

    // Nothing new, nothing gone: only a drive's figures read again can
    // change (these folder drives share the busy host disk).
    const auto figures = [this] {
      std::vector<double> megabytes;
      // Rounded down to whole megabytes, so that small writes on the host disk between two
      // readings do not count as a change.
      for (const auto& [root, drive] : FreeSpace().drives) megabytes.push_back(std::floor(drive.FreeSpaceMB));
      return megabytes;
    };
    const std::vector<double> before = figures();
    m_view.calls.clear();
    RefreshSpaceDriveLists();
    QCOMPARE(FreeSpace().selectedDrives, expected);
    // Silence is required only if the figures stayed equal. When the host disk moved by a megabyte
    // between the readings, a notification is legitimate and nothing is checked.
    if (figures() == before) QVERIFY(m_view.calls.filter(u"UpdateSpace 1"_qs).isEmpty());
    m_view.calls.clear();

    // The engine's list is left alone and still names F:, so its removal from both maps has to
    // come from the drive letter being gone.
    QCOMPARE(win::fs::DetachDrive('F'), 0u);
    RefreshSpaceDriveLists();
    QCOMPARE(FreeSpace().selectedDrives, std::list<std::u16string>{u"C:\\"});
    QCOMPARE(Duplicates().selectedDrives, std::list<std::u16string>{u"C:\\"});
    QVERIFY(!FreeSpace().drives.count(u"F:\\") && !Duplicates().drives.count(u"F:\\"));
    QCOMPARE(m_view.calls, changed);
    // The drives are detached before their folders are deleted; F: was detached above.
    for (char letter : {'A', 'D', 'E'}) win::fs::DetachDrive(letter);
    fs::remove_all(root);
  }

  void aFreeSpaceAnalysisEndsInTheOrderTheViewsExpect() {
    MakeFile(u"C:\\AreaTemp\\a.tmp", "12345");
    QCOMPARE(m_app->FreeSpace().Cleaner().SetTempDirectories({u"C:\\AreaTemp"}), S_OK);
    FreeSpace().selectedDrives = {u"C:\\"};
    // No option is chosen, and the analysis of everything must start all the same and leave the
    // model's options at 0, as its registry counterpart does.
    FreeSpace().SetOptions(0);
    QVERIFY(m_app->FreeSpace().AnalyzeAllFreeSpace());
    QCOMPARE(FreeSpace().Options(), 0u);
    QVERIFY(FreeSpace().IsBusy());
    QCOMPARE(m_view.calls.first(), QString("SpaceStarted 1"));
    QTRY_VERIFY_WITH_TIMEOUT(m_view.calls.contains("SpaceAdviceReady 1"), kWait);
    // The drive tables' figures (free space and duplicates) read again at
    // the run's end may be sent between; the order of the rest is what the
    // views rely on.
    QStringList ending = m_view.calls.mid(m_view.calls.indexOf("DisableSpaceFix 1"));
    ending.removeAll(QString("UpdateSpace 1 %1").arg(0xFFFFFFFFu));
    ending.removeAll(QString("UpdateSpace 2 %1").arg(0xFFFFFFFFu));
    QCOMPARE(ending, (QStringList{"DisableSpaceFix 1", "HealthChanged 9", "SpaceAdviceReady 1"}));
    QVERIFY(!FreeSpace().IsBusy());
    QCOMPARE(m_tray.last(), QString("busy 4 0"));
    // The advice can be announced before the cleaner itself is idle. Waiting here keeps the next
    // start from meeting a tool that is still finishing.
    QTRY_VERIFY_WITH_TIMEOUT(Idle(m_app->FreeSpace().Cleaner()), kWait);
  }

  void aDuplicatesScanOfTheSelectedDrivesEndsWithItsAdvice() {
    MakeFile(u"C:\\Dup\\one.txt", "the same words");
    MakeFile(u"C:\\Dup\\Sub\\two.txt", "the same words");
    // Indexing creates the entry if the model has none for C:. The status starts at 0 so that the
    // change to 1 during the scan, and back to 0 after it, can be seen.
    Duplicates().drives[u"C:\\"].status = 0;
    Duplicates().selectedDrives = {u"C:\\"};
    MakeFile(u"C:\\Skip\\three.txt", "the same words");
    // The finder keeps its folder lists under the product's key, which the
    // installer makes.
    QVERIFY(win::registry::CreateKey(HKEY_CURRENT_USER, kProductKey) == 0);
    QCOMPARE(m_app->Duplicates().Scanner().SetAvoidDirectories({}), S_OK);
    // StartDuplicatesScan() takes its search folders from the selected drives but must pass on the
    // avoided folders that the finder already holds. This list is set directly on the finder so
    // that the check below can tell whether the start overwrote it.
    QCOMPARE(m_app->Duplicates().Scanner().SetAvoidDirectoriesRecursive({u"C:\\Skip"}), S_OK);
    QVERIFY(m_app->Duplicates().StartDuplicatesScan());
    QCOMPARE(Duplicates().drives[u"C:\\"].status, 1u);
    QVERIFY(Duplicates().IsBusy());
    std::list<std::u16string> searched;
    QCOMPARE(m_app->Duplicates().Scanner().GetSearchDirectories(&searched), S_OK);
    QCOMPARE(searched, std::list<std::u16string>{u"C:\\"});
    std::list<std::u16string> avoided;
    QCOMPARE(m_app->Duplicates().Scanner().GetAvoidDirectoriesRecursive(&avoided), S_OK);
    QCOMPARE(avoided, std::list<std::u16string>{u"C:\\Skip"});  // as the finder held them
    QTRY_VERIFY_WITH_TIMEOUT(m_view.calls.contains("SpaceAdviceReady 2"), kWait);
    QStringList ending = m_view.calls.mid(m_view.calls.indexOf("DisableSpaceFix 2"));
    ending.removeAll(QString("UpdateSpace 2 %1").arg(0xFFFFFFFFu));
    // The free-space table's drives, read again as the run left them.
    ending.removeAll(QString("UpdateSpace 1 %1").arg(0xFFFFFFFFu));
    // Unlike a free-space analysis, a duplicates scan ends without a change of health between the
    // two steps.
    QCOMPARE(ending, (QStringList{"DisableSpaceFix 2", "SpaceAdviceReady 2"}));
    QCOMPARE(Duplicates().drives[u"C:\\"].status, 0u);
    QVERIFY(!Duplicates().IsBusy());
    QTRY_VERIFY_WITH_TIMEOUT(Idle(m_app->Duplicates().Scanner()), kWait);
  }

  void startsTheToolRefusesLeaveNothingBusy() {
    // The cleaner refuses a drive list whose root holds its separator.
    FreeSpace().selectedDrives = {u"C:\\|C:\\"};
    {
      // Each refusal is said, with the cleaner's reason.
      CBoxAnswers answers({QMessageBox::Ok});
      QVERIFY(!m_app->FreeSpace().AnalyzeFreeSpace());
      QVERIFY(!m_app->FreeSpace().CleanFreeSpaceNow());
      QCOMPARE(answers.seen.size(), 2);
      QVERIFY2(answers.seen[0].startsWith(
                   "Reclaim Free Space|The drives could not be searched for free space to reclaim.\n\n"),
               qPrintable(answers.seen[0]));
      QVERIFY2(answers.seen[1].startsWith("Reclaim Free Space|The drives could not be searched and cleaned.\n\n"),
               qPrintable(answers.seen[1]));
    }
    QVERIFY(!FreeSpace().IsBusy());
    // The pane is made busy before the cleaner is asked and released when it refuses, once for the
    // analysis and once for the cleaning. The view is told of a start only after the tool has
    // accepted it, hence no "SpaceStarted 1".
    QCOMPARE(m_tray, (QStringList{"busy 4 1", "busy 4 0", "busy 4 1", "busy 4 0"}));
    QVERIFY(!m_view.calls.contains("SpaceStarted 1"));

    // The finder refuses a search folder that holds its separator.
    Duplicates().selectedDrives = {u"C:\\"};
    Duplicates().drives[u"C:\\"].status = 0;
    QVERIFY(!m_app->Duplicates().ScanDuplicates({u"C:\\A|B"}, {}, {}));
    QVERIFY(!Duplicates().IsBusy());
    QCOMPARE(Duplicates().drives[u"C:\\"].status, 0u);
    QVERIFY(!m_view.calls.contains("SpaceStarted 2"));
    // Puts a valid selection back, because init() does not reset the models and the refused list
    // would stay for the tests that follow.
    FreeSpace().selectedDrives = {u"C:\\"};
  }

  void savingFreeSpaceChoicesIntoAnEmptySchedule() {
    CScheduleInfo& info = m_app->ModelSet().Schedule().Info();
    // Leaves the model without a definition, so the save has no existing task to alter.
    info.Clear();
    CFreeSpaceTask task;
    task.on = 1;
    task.options = 1;
    m_app->Schedule().SaveHelmswayFreeSpaceOptions(task);  // no task set to change: the default one is used
    // Stored with the agent and read back into the model.
    const CScheduleInfo& stored = m_app->ModelSet().Schedule().Info();
    QVERIFY(!stored.IsEmpty());
    QVERIFY(stored.Definition() != nullptr);
    QVERIFY(stored.Definition()->freeSpace == task);
    // Only the free-space part was saved: the registry part must equal that of a
    // default-constructed schedule.
    QVERIFY(stored.Definition()->regCleaner == CNqScheduleBase().regCleaner);
  }

  // ---- Traces and the shredder ------------------------------------------------

  void aRunningFirefoxStopsTraceWorkThatInvolvesIt() {
    const std::u16string firefox = u"C:\\Program Files\\Mozilla Firefox\\FIREFOX.EXE";
    const CRunningProgram running(firefox);
    QVERIFY(running.Started());
    // All five kinds of trace (1+2+4+8+16 = 31) in all four browsers (1+2+4+8 = 15), so Firefox is
    // among those chosen.
    m_app->Traces().SetTraceOptions(31, 15);
    {
      CBoxAnswers answers({QMessageBox::Ok});
      QVERIFY(!m_app->Traces().EraseTraces());
      QVERIFY(!m_app->Traces().AnalyzeTraces());
      QCOMPARE(answers.seen,
               (QStringList{"Please Close Firefox|Calvorix can not erase traces while Firefox is running. Please close "
                            "Firefox and try again.",
                            "Please Close Firefox|Calvorix can not analyze traces while Firefox is running. Please "
                            "close Firefox and try again."}));
    }
    QVERIFY(m_view.Of("ProtectStarted").isEmpty());
    // The running browser is looked for before the pane is made busy, so a refusal here leaves no
    // trace in the tray, unlike a refused free-space start.
    QVERIFY(m_tray.isEmpty());

    // Firefox not chosen: no question about it, the analysis starts.
    m_app->Traces().SetTraceOptions(31, 1);
    // Stays in place to record any question during the analysis; the list must still be empty at
    // its end.
    CBoxAnswers none({QMessageBox::Ok});
    QVERIFY(m_app->Traces().AnalyzeTraces());
    QCOMPARE(m_view.Of("ProtectStarted"), QStringList{"ProtectStarted 1 8"});
    // Either ending is accepted, advice or a stop. What this test is about is that the run started
    // without a question and released the pane.
    QTRY_VERIFY_WITH_TIMEOUT(m_view.calls.contains("TraceAdviceReady") || m_view.calls.contains("ProtectStopped 8"),
                             kWait);
    QVERIFY(none.seen.isEmpty());
    QCOMPARE(m_tray.first(), QString("busy 8 1"));
    QVERIFY(m_tray.contains("busy 8 0"));
    QVERIFY(!Traces().IsBusy());
    QTRY_VERIFY_WITH_TIMEOUT(Idle(m_app->Traces().TraceEraser()), kWait);
  }

  // Erasing asks every browser it touches to be closed; analysing asks
  // only Firefox, which keeps its databases locked.
  void aRunningBrowserStopsErasingItsTraces_data() {
    QTest::addColumn<QString>("image");
    QTest::addColumn<unsigned>("browser");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("asCookies");  // the request names the browser only in its cookie list
    QTest::newRow("Internet Explorer") << "C:\\Program Files\\Internet Explorer\\IEXPLORE.EXE" << 1u
                                       << "Internet Explorer" << false;
    // Here the request mentions the browser in its cookie list and in no item count, so a check
    // that looked only at the counts would let the erase start.
    QTest::newRow("Opera, its cookies kept") << "C:\\Program Files\\Opera\\opera.exe" << 4u << "Opera" << true;
    QTest::newRow("Netscape Navigator") << "C:\\Program Files\\Netscape\\navigator.exe" << 8u << "Netscape" << false;
  }
  void aRunningBrowserStopsErasingItsTraces() {
    QFETCH(QString, image);
    QFETCH(unsigned, browser);
    QFETCH(QString, name);
    QFETCH(bool, asCookies);
    const CRunningProgram running(image.toStdU16String());
    QVERIFY(running.Started());
    CAllUsersBrowserAdvice request;
    UserBrowserAdvice user;
    user.user = u"S-1-5-21-1-2-3-1001";
    user.itemCounts.push_back({1, 0, 3, S_OK});  // computer traces name no browser
    if (asCookies)
      user.cookieLists.push_back({static_cast<int32_t>(browser), S_OK, {}});
    else
      user.itemCounts.push_back({4, static_cast<int32_t>(browser), 2, S_OK});
    request.users.push_back(user);
    // arg() replaces all three places marked %1 with the browser's name.
    const QString refusal = QString(
                                "Please Close %1|Calvorix can not erase traces while %1 is running. Please close %1 "
                                "and try again.")
                                .arg(name);
    {
      CBoxAnswers answers({QMessageBox::Ok});
      // The mask serves EraseTraces(), which goes by the chosen options. FixTraceAdvice() has to
      // find the browser in the request it is given, and both must refuse with the same words.
      m_app->Traces().SetTraceOptions(31, browser);
      QVERIFY(!m_app->Traces().EraseTraces());
      QVERIFY(!m_app->Traces().FixTraceAdvice(request));
      QCOMPARE(answers.seen, (QStringList{refusal, refusal}));
    }
    QVERIFY(m_view.Of("ProtectStarted").isEmpty());
    QVERIFY(m_tray.isEmpty());
    QVERIFY(!Traces().IsBusy());
  }

  void aRescanLooksForEveryKindInTheBrowsersFound() {
    m_app->Traces().SetTraceOptions(1, 2);  // the chosen ones play no part
    // Available browsers are 1 and 4, while the choice above is kind 1 and browser 2. All five
    // kinds must then be on and browser 2 off, which neither value of the choice would give.
    Traces().SetAvailableBrowsers(1 | 4);
    QVERIFY(m_app->Traces().RescanTraces());
    for (unsigned kind : {1u, 2u, 4u, 8u, 16u}) {
      // Starts as the opposite of what is expected, here and in the loop below, so a query that
      // left it untouched would fail the check.
      bool on = false;
      QCOMPARE(m_app->Traces().TraceEraser().IsCleaningFlagSet(kind, &on), S_OK);
      QVERIFY2(on, qPrintable(QString::number(kind)));
    }
    for (unsigned browser : {2u, 8u}) {
      bool on = true;
      QCOMPARE(m_app->Traces().TraceEraser().IsBrowserSelected(browser, &on), S_OK);
      QVERIFY2(!on, qPrintable(QString::number(browser)));
    }
    QTRY_VERIFY_WITH_TIMEOUT(m_view.calls.contains("TraceAdviceReady") || m_view.calls.contains("ProtectStopped 8"),
                             kWait);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(m_app->Traces().TraceEraser()), kWait);
  }

  void shreddingNothingStillAsks() {
    Traces().shredFiles.clear();
    CBoxAnswers answers({QMessageBox::No});
    // An empty list is not turned away early: the question names 0 files, and No ends the matter
    // before any view is told.
    QVERIFY(!m_app->Traces().ShredFiles());
    QCOMPARE(answers.seen, QStringList{"Calvorix|Do you want to permanently delete 0 file(s)?"});
    QVERIFY(m_view.calls.isEmpty());
  }

  // A run's completion handled inside the next question's event loop: the
  // next run is followed once, and shreds the files it asked about.
  void aCompletionDuringTheShredQuestionLeavesTheModelsConsistent() {
    MakeFile(u"C:\\Shred\\first.txt", "first");
    MakeFile(u"C:\\Shred\\second.txt", "second");
    MakeFile(u"C:\\Shred\\late.txt", "added while asking");
    Traces().shredFiles = {u"C:\\Shred\\first.txt"};
    {
      CBoxAnswers answers({QMessageBox::Yes});
      QVERIFY(m_app->Traces().ShredFiles());
    }
    // The first run has only been started, not waited for, so its completion is still to come when
    // the second question opens.
    Traces().shredFiles = {u"C:\\Shred\\second.txt"};
    // This function runs while the question is open. It lets the first run complete inside the
    // box's event loop, then adds a file to the model's list. The question speaks of 1 file, so
    // the run must shred just that one, and late.txt has to survive.
    CBoxAnswers answers({QMessageBox::Yes}, [this] {
      QTRY_VERIFY_WITH_TIMEOUT(m_view.Count("ProtectCompleted 15") == 1, kWait);
      Traces().shredFiles.push_back(u"C:\\Shred\\late.txt");
    });
    QVERIFY(m_app->Traces().ShredFiles());
    QCOMPARE(answers.seen, QStringList{"Calvorix|Do you want to permanently delete 1 file(s)?"});
    // One completion for each run. If the second run were connected to the tool twice, its end
    // would be reported twice.
    QTRY_VERIFY_WITH_TIMEOUT(m_view.Count("ProtectCompleted 15") == 2, kWait);
    QVERIFY(!fs::exists(Host(u"C:\\Shred\\first.txt")));
    QVERIFY(!fs::exists(Host(u"C:\\Shred\\second.txt")));
    QVERIFY(fs::exists(Host(u"C:\\Shred\\late.txt")));
    QVERIFY(!Traces().shredProgress.IsPresent());
    // Only a prepared run is followed: a stray completion changes nothing.
    m_view.calls.clear();
    emit m_app->Traces().FileShredder().Finished();
    QVERIFY(m_view.calls.isEmpty());
  }

  // Last: it stops the agent.
  void anUnreachableAgentLeavesEveryTotalUnknown() {
    int totals[9];
    auto read = [&] {
      m_app->Health().GetRegistryCleanerTotals(totals[0], totals[1], totals[2], totals[3], totals[4], totals[5],
                                               totals[6], totals[7], totals[8]);
    };
    // The agent's newest registry analysis: 12 problems over the nine areas.
    QProcess sqlite;
    // The database belongs to the running agent, so sqlite3 is told to wait up to ten seconds for
    // a lock instead of failing at once. The planted row adds up to 4 + 8 × 1 = 12.
    sqlite.start("sqlite3", {"-cmd", ".timeout 10000", QString::fromStdString(database),
                             "INSERT INTO StatsRegCleanerAnalyze(StatsRegCleanerAnalyzeId, StatsDate, COMErrors,"
                             " StartupErrors, SharedDLLsErrors, FontsErrors, AppInfoErrors, FileExtensionsErrors,"
                             " SharedFoldersErrors, HelpErrors, MRUKeysErrors)"
                             " VALUES('planted', 90000, 4, 1, 1, 1, 1, 1, 1, 1, 1);"});
    QVERIFY(sqlite.waitForFinished(kWait) && sqlite.exitCode() == 0);
    read();
    QCOMPARE(std::accumulate(std::begin(totals), std::end(totals), 0), 12);
    m_app->Health().UpdateRegistryHealth();
    QCOMPARE(m_app->ModelSet().Home()->registryStatus.health, HealthPoor);
    QVERIFY(m_app->ModelSet().Home()->registryStatus.text.startsWith("12 registry errors found."));
    // Stopped, and disabled so that no request starts it again.
    QVERIFY(ControlTestService(u"Nq2Agent", false));
    {
      win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
      win::UniqueServiceHandle agent(OpenServiceW(manager.Get(), u"Nq2Agent", SERVICE_ALL_ACCESS));
      QVERIFY(ChangeServiceConfigW(agent.Get(), SERVICE_NO_CHANGE, SERVICE_DISABLED, SERVICE_NO_CHANGE, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr, nullptr));
    }
    // The array still holds the planted counts from the read before, so finding -1 in all nine
    // places shows that the failed call overwrites each of them and leaves no old figure behind.
    read();
    for (int total : totals) QCOMPARE(total, -1);
    m_app->Health().UpdateRegistryHealth();
    // The nine -1 values must be taken as unknown, not added up as a number of errors, so the
    // rating becomes undefined.
    QCOMPARE(m_app->ModelSet().Home()->registryStatus.health, HealthUndefined);
  }
};

// The order matters: the machine must be running before the application object is built, and being
// declared first it is also destroyed last. The database path is handed over before the tests
// start. If the machine fails to start, no test runs and the exit code is 1.
CALVORIX_TEST_CLASS_MAIN(AreaOperationsTest) {
  CGuiTestMachine machine("area-operations");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  AreaOperationsTest test;
  test.database = machine.DatabasePath();
  return QTest::qExec(&test, argc, argv);
}

#include "AreaOperationsTest.moc"
