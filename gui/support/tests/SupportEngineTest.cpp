// The self-diagnostics engine against a real installation: the suite's
// files in the program folder of a test machine whose engine and agent run
// as services, with the libraries, the services and the support driver
// registered. Each test breaks one thing for real (a file deleted, a class
// key removed, a service deleted), checks that the scan sees it, repairs
// it and checks again.
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "gui/support/SupportEngine.h"
#include "gui/support/SupportEntries.h"
#include "gui/support/tests/SupportInstallation.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/ServiceControl.h"
#include "tests/support/include/TestSupport.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/registry.h"
#include "win/svc.h"

namespace fs = std::filesystem;

namespace {

// The service manager keeps a service's settings under this key, so the tests can read what the
// repair really stored.
const char16_t kDriverKey[] = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";

// The full log of a successful driver repair. Tests compare it exactly, so a change to the texts
// in FixDriver must be made here too.
const char kDriverInstalled[] = "Installing TrevFS.sys driver...\nInstallation SUCCEEDED\n\n";

// Registers a service that is never started here: demand start keeps it idle, so its image file
// need not exist. Closing the handles leaves it registered, and the test that calls this must
// delete it again.
bool CreateKernelService(const char16_t* name) {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return false;
  SC_HANDLE service =
      CreateServiceW(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                     SERVICE_ERROR_NORMAL, u"System32\\drivers\\none.sys", nullptr, nullptr, nullptr, nullptr, nullptr);
  if (service) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return service != nullptr;
}

QString Text(const char* text) { return QString::fromLatin1(text); }

}  // namespace

// One installed machine and one engine serve the whole class, so damage left by one test would
// reach the next. Qt's check macros return from the test function on failure. For that reason the
// tests that move files or change settings store their results in variables, undo the change, and
// compare afterwards.
class SupportEngineTest : public QObject {
  Q_OBJECT

 private slots:
  // The engine is built after the installation has succeeded, and a failure here makes Qt skip the
  // tests. `m_folder` is the path the test uses for its own file operations, while the engine gets
  // the installation folder as a machine path.
  void initTestCase() {
    const std::string installed = InstallSuiteForSupport(m_machine, &m_folder);
    QVERIFY2(installed.empty(), installed.c_str());
    m_engine.emplace(kSupportInstallFolder);
  }

  void cleanupTestCase() { m_engine.reset(); }

  // Positions 0 to 6 hold the generic entries and 7 to 11 the conflicting drivers. Identifier 8
  // comes before 7 in the list, so position 6 is Nq2State. Code that needs a certain entry should
  // go by its identifier rather than assume that positions follow the numbers.
  void theEntriesAndTheirIdentifiers() {
    const CSupportEngine::EntryList entries = m_engine->GetEntries();
    QCOMPARE(entries.size(), 12);
    // Twelve entries give seven identifiers, because the five driver entries have none and are
    // left out.
    QCOMPARE(m_engine->IdsFromEntries(entries), (QList<SupportEntryId>{2, 3, 4, 5, 6, 8, 7}));
    QCOMPARE(entries[6]->GetName(), Text("NQ2State COM server registration"));
    QCOMPARE(entries[11]->GetName(), Text("Presence of the driver IBMFILTER.SYS, possibly incompatible with Calvorix"));
    QCOMPARE(entries[1]->GetDescription(),
             Text("TrevFS not registered correctly.  Calvorix PC Optimizer may not run correctly.  Please repair or "
                  "re-install Calvorix PC Optimizer."));
    QVERIFY(!entries[0]->CanFix());
    QVERIFY(entries[7]->CanFix() && entries[7]->HasLink() && !entries[7]->NeedsElevation());
    QVERIFY(!entries[1]->HasLink() && entries[1]->GetLink().isEmpty());
    QCOMPARE(m_engine->CreateEntry(1), nullptr);
    QCOMPARE(m_engine->CreateEntry(9), nullptr);
    // The unknown 99 is dropped without an error, while the repeated 3 gives the same entry twice.
    QCOMPARE(m_engine->EntriesFromIds({3, 99, 3}), (CSupportEngine::EntryList{entries[1], entries[1]}));
    QVERIFY(m_engine->IdsFromEntries({entries[8]}).isEmpty());
  }

  void identifierTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QList<SupportEntryId>>("ids");
    QTest::newRow("blanks around and between") << QString("  3   8 ") << QList<SupportEntryId>{3, 8};
    QTest::newRow("nothing") << QString("") << QList<SupportEntryId>{};
    // A piece without digits still yields an identifier, 0, which belongs to no entry. The list
    // therefore keeps one number per piece of text.
    QTest::newRow("no digits read as 0") << QString("abc 99 -1") << QList<SupportEntryId>{0, 99, -1};
    QTest::newRow("digits up to the first other character") << QString("07 3x +5") << QList<SupportEntryId>{7, 3, 5};
    // Both ends of the 32-bit range are covered: the large positive text becomes 2147483647 and
    // the large negative one -2147483648.
    QTest::newRow("beyond 32 bits saturates")
        << QString("99999999999 -99999999999") << QList<SupportEntryId>{2147483647, -2147483647 - 1};
  }

  void identifierTexts() {
    QFETCH(QString, text);
    QFETCH(QList<SupportEntryId>, ids);
    QCOMPARE(ParseIds(text.toStdU16String()), ids);
    // Joining is checked on one row, where the extra blanks of the input must come back as a
    // single blank between the numbers.
    if (text == "  3   8 ") QCOMPARE(QString::fromStdU16String(JoinIds(ids)), QString("3 8"));
  }

  void onlyTheDriverRepairNeedsElevationFromWindows6On() {
    const CSupportEngine::EntryList entries = m_engine->GetEntries();
    // Collects list positions, not identifiers: the 1 expected below is the second entry, the
    // driver with identifier 3.
    auto elevated = [&] {
      QList<int> rows;
      for (int i = 0; i < entries.size(); ++i)
        if (entries[i]->NeedsElevation()) rows.append(i);
      return rows;
    };
    // This holds when the test process has the administrator's rights. Without them the other
    // repairable generic entries would ask for elevation as well.
    QCOMPARE(elevated(), QList<int>{1});
    const std::u16string key = u"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
    // The version query is expected to follow this registry value. With 5.1 the major version is
    // 5, below the limit of 6, so even the driver entry must answer false. The value is set back
    // before the result is checked, because later tests depend on it.
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"CurrentVersion", u"5.1"), 0);
    const QList<int> on_xp = elevated();
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"CurrentVersion", u"6.1"), 0);
    QVERIFY(on_xp.isEmpty());
  }

  void aCompleteInstallationScansClean() {
    // One log collects the whole scan, so the checks below also prove that the entries append to
    // it in list order and do not clear it.
    QString log;
    for (CSupportEngine::CEntry* entry : m_engine->GetEntries()) QVERIFY2(!entry->Check(log), qPrintable(log));
    QVERIFY(log.startsWith("Checking to see if required files are present ...\nNq2AutoUpd.exe...Present\n"));
    QVERIFY(
        log.contains("sqlite3.dll...Present\nCompleted checking to see if required files are present...PASSED\n\n"
                     "Checking TrevFS.sys driver...\nTest PASSED\n\nChecking NQ2Utils COM dll...\nTest PASSED\n\n"));
    QVERIFY(log.endsWith("IBMFILTER.SYS\nThe driver is not found. Test SUCCEEDED\n\n"));
  }

  void aMissingFileIsReportedAndNotRepaired() {
    // The file is moved aside rather than deleted, so the same file can be put back. Check and Fix
    // both run while it is gone, and their results are compared after it has returned.
    fs::rename(m_folder / "sqlite3.dll", m_folder / "sqlite3.dll.away");
    CSupportEngine::CEntry* files = m_engine->GetEntries()[0];
    QString log;
    const bool present = files->Check(log);
    QString fix_log;
    // Starts as true to prove that Fix clears the flag itself, even when it repairs nothing.
    bool restart = true;
    const bool fixed = files->Fix(fix_log, restart);
    fs::rename(m_folder / "sqlite3.dll.away", m_folder / "sqlite3.dll");
    QVERIFY(present);
    QVERIFY(
        log.contains("Calvorix.exe...Present\nsqlite3.dll...NOT present\n"
                     "Completed checking to see if required files are present...FAILED\n\n"));
    QVERIFY(!fixed && !restart && fix_log.isEmpty());
  }

  // Each row removes one class key. For Nq2State that is one of the two classes its check needs,
  // which is enough to make the check fail.
  void aRemovedRegistrationIsRepaired_data() {
    QTest::addColumn<SupportEntryId>("id");
    QTest::addColumn<QString>("clsid");
    QTest::addColumn<QString>("header");
    QTest::newRow("Nq2Utils") << 4 << "{47CE8472-F01B-4669-A704-71C0CBD4F478}"
                              << "Registering NQ2Utils COM dll...\n";
    QTest::newRow("Nq2State") << 7 << "{5E922985-7C4C-48CB-852C-5B965C022E28}"
                              << "Registering NQ2State COM server...\n";
    QTest::newRow("Nq2Cleaner") << 8 << "{E044B55C-0AC6-43AE-97B2-A068FB95F0B0}"
                                << "Registering NQ2Cleaner COM dll...\n";
  }

  void aRemovedRegistrationIsRepaired() {
    QFETCH(SupportEntryId, id);
    QFETCH(QString, clsid);
    QFETCH(QString, header);
    CSupportEngine::CEntry* entry = m_engine->EntriesFromIds({id}).value(0);
    QVERIFY(entry);
    // Deleting the key leaves the library file in place, so registering it again can succeed. The
    // repair is also what restores the machine for the tests that follow.
    QCOMPARE(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Classes\\CLSID\\" + clsid.toStdU16String()), 0);
    QString log;
    QVERIFY(entry->Check(log));
    QVERIFY(log.endsWith("Test FAILED\n\n"));
    log.clear();
    bool restart = false;
    QVERIFY2(entry->Fix(log, restart), qPrintable(log));
    // The exact comparison shows that the check made inside the repair adds none of its own text
    // to the log.
    QCOMPARE(log, header + "Registration SUCCEEDED\n\n");
    QVERIFY(restart);
    log.clear();
    QVERIFY2(!entry->Check(log), qPrintable(log));
  }

  // A registration program that starts but fails is a failed repair.
  void aRegistrationThatFailsIsNotReportedAsDone() {
    CSupportEngine::CEntry* cleaner = m_engine->EntriesFromIds({8}).value(0);
    // Two things are broken: the class key is removed, so the entry's check cannot pass, and the
    // library is moved away, so there is nothing to register.
    const std::u16string key = u"SOFTWARE\\Classes\\CLSID\\{E044B55C-0AC6-43AE-97B2-A068FB95F0B0}";
    QCOMPARE(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, key), 0);
    fs::rename(m_folder / "Nq2Cleaner.dll", m_folder / "Nq2Cleaner.dll.away");
    QString log;
    bool restart = true;
    const bool fixed = cleaner->Fix(log, restart);
    fs::rename(m_folder / "Nq2Cleaner.dll.away", m_folder / "Nq2Cleaner.dll");
    QVERIFY(!fixed);
    QVERIFY(!restart);
    QCOMPARE(log, QString("Registering NQ2Cleaner COM dll...\nRegistration FAILED\n\n"));
    // With the library back in its folder the same repair must succeed. This also restores the
    // registration for later tests.
    QVERIFY(cleaner->Fix(log, restart));
  }

  void aConflictingDriverIsFoundByItsServiceName() {
    // The service is created in lower case and deleted in upper case below, as service names are
    // compared without regard to case. The entry for ALFAFM.SYS must find it too.
    QVERIFY(CreateKernelService(u"alfafm"));
    const CSupportEngine::EntryList entries = m_engine->GetEntries();
    QString log;
    QList<bool> present;
    // Positions 7 to 11 are the five driver entries. Checking them all shows that one registered
    // service is reported by its own entry alone.
    for (int i = 7; i < 12; ++i) present.append(entries[i]->Check(log));
    bool restart = true;
    QString fix_log;
    // No program opens web addresses on this machine: the article cannot
    // be shown, so the repair fails; it never asks for a restart.
    const bool fixed = entries[7]->Fix(fix_log, restart);
    QVERIFY(DeleteTestService(u"ALFAFM"));
    QCOMPARE(present, (QList<bool>{true, false, false, false, false}));
    QVERIFY(
        log.startsWith("Checking the presence of the driver, possibly incompatible with the Calvorix : ALFAFM.SYS\n"
                       "The driver is present. Test FAILED\n\n"
                       "Checking the presence of the driver, possibly incompatible with the Calvorix : "
                       "AFPANSI.SYS\nThe driver is not found. Test SUCCEEDED\n\n"));
    QVERIFY(!fixed && !restart && fix_log.isEmpty());
  }

  // The worker, started as the main program starts it, creates the driver's
  // service complete.
  void theDriverServiceIsRepairedInTheWorker() {
    CSupportEngine::CEntry* driver = m_engine->EntriesFromIds({3}).value(0);
    QVERIFY(DeleteTestService(u"TrevFS"));
    QString log;
    QVERIFY(driver->Check(log));
    QVERIFY(log.endsWith("The TrevFS.sys driver does not exist in the Service Control Manager. Test FAILED\n\n"));
    log.clear();
    bool restart = false;
    CSupportEngine::EntryList failed;
    // Called directly rather than through Repair, so the log and the flags can have come only from
    // the worker's results.
    m_engine->RunElevated({driver}, restart, failed, log);
    QCOMPARE(log, QString(kDriverInstalled));
    QVERIFY(failed.isEmpty());
    QVERIFY(restart);
    QVERIFY(!driver->Check(log));
    // Complete: started with Windows, in its group, from the file the
    // installation put in the drivers folder.
    DWORD start = 0;
    // `image` is stored relative to the Windows folder, so the folder is put in front of it below
    // before the file is looked for.
    std::u16string image, group;
    QCOMPARE(win::registry::GetDword(HKEY_LOCAL_MACHINE, kDriverKey, u"Start", &start), 0);
    QCOMPARE(win::registry::GetString(HKEY_LOCAL_MACHINE, kDriverKey, u"ImagePath", &image), 0);
    QCOMPARE(win::registry::GetString(HKEY_LOCAL_MACHINE, kDriverKey, u"Group", &group), 0);
    QCOMPARE(start, SERVICE_AUTO_START);
    QCOMPARE(group, std::u16string(u"file system"));
    QVERIFY(GetFileAttributesW((u"C:\\Windows\\" + image).c_str()) != INVALID_FILE_ATTRIBUTES);
  }

  // An earlier run's results are never taken for this run's: without a
  // worker the run fails, whatever file lies there.
  void anEarlierResultsFileIsNeverRead() {
    CSupportEngine::CEntry* driver = m_engine->EntriesFromIds({3}).value(0);
    // These lines would mean a restart, no failed entries and a success text. If they were read,
    // each of the checks on `failed`, `restart` and `log` below would fail. The stream is a
    // temporary and closes at the end of the statement, so the file is complete before the run.
    std::ofstream(m_folder / "Nq2ElevationWorkerResults.txt", std::ios::binary | std::ios::trunc)
        << "1\n\nInstallation SUCCEEDED\n\n";
    fs::rename(m_folder / "Nq2ElevationWorker.exe", m_folder / "Nq2ElevationWorker.exe.away");
    QString log;
    bool restart = false;
    CSupportEngine::EntryList failed;
    m_engine->RunElevated({driver}, restart, failed, log);
    fs::rename(m_folder / "Nq2ElevationWorker.exe.away", m_folder / "Nq2ElevationWorker.exe");
    QCOMPARE(failed, CSupportEngine::EntryList{driver});
    QVERIFY(!restart);
    QCOMPARE(log, QString("The repair program could not be started. Repair FAILED\n\n"));
    // The old file must also be gone, so that a later run cannot come upon it.
    QVERIFY(!fs::exists(m_folder / "Nq2ElevationWorkerResults.txt"));
  }

  // Another account starts the worker only with the machine's consent:
  // declined, the repair is reported as not made and nothing changes,
  // whatever results file of the administrator's lies there.
  void aDeclinedPromptRepairsNothing() {
    const std::optional<OtherAccount> nobody = UnprivilegedAccount();
    if (!nobody) QSKIP("needs an account \"nobody\" to play an ordinary user");
    // The probe is expected beside the test program itself, found through the link to the running
    // executable.
    StagedProgram probe(fs::read_symlink("/proc/self/exe").parent_path() / "support_engine_probe");
    QVERIFY(DeleteTestService(u"TrevFS"));
    std::ofstream(m_folder / "Nq2ElevationWorkerResults.txt", std::ios::binary | std::ios::trunc) << "1\n\nold\n";
    const std::string folder = QString::fromStdU16String(kSupportInstallFolder).toStdString();
    // The first run has no consent. The second has it, but the account is still not an
    // administrator, so the repair must fail again with a different message. Both print "3|0|":
    // entry 3 failed and no restart is asked for.
    const std::string declined = StagedOutputAs(*nobody, probe, {folder, "3"});
    QCOMPARE(win::process::SetElevationConsent(true), 0u);
    const std::string approved = StagedOutputAs(*nobody, probe, {folder, "3"});
    QCOMPARE(win::process::SetElevationConsent(false), 0u);
    QString log;
    // Checked after both runs, so it shows that neither created the service.
    const bool still_missing = m_engine->EntriesFromIds({3}).value(0)->Check(log);
    bool restart = false;
    CSupportEngine::EntryList failed;
    log.clear();
    // The same repair from the test's own account succeeds, which proves that the account made the
    // difference. It also restores the service for the next tests.
    m_engine->RunElevated(m_engine->EntriesFromIds({3}), restart, failed, log);
    // (The probe's output without its trailing line feeds.)
    QCOMPARE(declined, std::string("3|0|Administrator rights were not granted. The problems were NOT repaired"));
    QCOMPARE(approved, std::string("3|0|These repairs need the rights of an administrator of this computer. The "
                                   "problems were NOT repaired"));
    QVERIFY(still_missing);
    QCOMPARE(log, QString(kDriverInstalled));
  }

  // The person at the screen is one of the machine's administrators but no
  // root: the repairs that register the driver's service and a library go
  // to the worker, which the machine's broker starts with the
  // administrator's rights once the consent is given; declined, nothing
  // changes. Either prompt is recorded.
  void anAdministratorsRepairsAreMadeThroughTheBroker() {
    const std::optional<OtherAccount> nobody = UnprivilegedAccount();
    if (!nobody) QSKIP("needs an account \"nobody\" to play the console's administrator");
    StagedProgram probe(fs::read_symlink("/proc/self/exe").parent_path() / "support_engine_probe");
    // CALVORIX_BIN_DIR must be set in the environment, because a string cannot be built from a
    // null pointer.
    const std::string tool = std::string(std::getenv("CALVORIX_BIN_DIR")) + "/cvxprefix";
    const std::string folder = QString::fromStdU16String(kSupportInstallFolder).toStdString();
    const std::u16string cleaner_key = u"SOFTWARE\\Classes\\CLSID\\{E044B55C-0AC6-43AE-97B2-A068FB95F0B0}";
    QCOMPARE(win::AddAdministrator("nobody"), 0u);
    QVERIFY(DeleteTestService(u"TrevFS"));
    QCOMPARE(win::registry::DeleteTree(HKEY_LOCAL_MACHINE, cleaner_key), 0);
    CSupportEngine::EntryList entries = m_engine->EntriesFromIds({3, 8});
    // These answers are for the test's own process, which has the administrator's rights. In the
    // probe, which runs as the other account, entry 8 asks for elevation too, so both repairs go
    // to the worker together.
    QVERIFY(entries[0]->NeedsElevation() && !entries[1]->NeedsElevation());

    // (Each answer starts the machine's broker when it is not running.)
    QCOMPARE(RunProgram(tool, {"consent", "deny"}), 0);
    const std::string declined = StagedOutputAs(*nobody, probe, {folder, "3", "8"});
    QString log;
    // Each check returns true while its fault is present, so this is true only if the declined run
    // repaired neither.
    const bool unchanged = entries[0]->Check(log) && entries[1]->Check(log);
    QCOMPARE(RunProgram(tool, {"consent", "approve"}), 0);
    const std::string approved = StagedOutputAs(*nobody, probe, {folder, "3", "8"});
    // Consent is withdrawn and the list of administrators emptied before the comparisons, so a
    // failed comparison cannot leave the account with its rights.
    QCOMPARE(RunProgram(tool, {"consent", "deny"}), 0);
    std::ofstream(win::AdministratorsFile(), std::ios::trunc).close();

    QCOMPARE(declined, std::string("3 8|0|Administrator rights were not granted. The problems were NOT repaired"));
    QVERIFY(unchanged);
    // The empty part before the first bar means that no entry failed, and the 1 asks for a
    // restart. The two logs follow in the order of the request, without the line feeds at the end.
    QCOMPARE(approved,
             std::string("|1|") + kDriverInstalled + "Registering NQ2Cleaner COM dll...\nRegistration SUCCEEDED");
    log.clear();
    QVERIFY2(!entries[0]->Check(log) && !entries[1]->Check(log), qPrintable(log));
    const std::vector<std::string> prompts = win::com::ElevationPrompts();
    const std::string worker = folder + "Nq2ElevationWorker.exe";
    QVERIFY(std::find(prompts.begin(), prompts.end(), "nobody|" + worker + "|declined") != prompts.end());
    QVERIFY(std::find(prompts.begin(), prompts.end(), "nobody|" + worker + "|approved") != prompts.end());
  }

  // Results name only entries of the run; a flag of 0 leaves a restart
  // asked for earlier in the run.
  void resultsAreTakenForTheRunOnly() {
    const CSupportEngine::EntryList entries = m_engine->GetEntries();
    // Three rules are tried at once. The flag 0 must not clear the restart already set, and of "3
    // 4 3" just the asked-for 3 is taken, both times. The text is read as UTF-8 and appended after
    // "before".
    std::ofstream(m_folder / "Nq2ElevationWorkerResults.txt", std::ios::binary | std::ios::trunc)
        << "0\n3 4 3\nR\xC3\xA9paration\n";
    bool restart = true;
    CSupportEngine::EntryList failed, asked{entries[1]};
    QString log = "before\n";
    QVERIFY(m_engine->ReadResults(restart, failed, log, &asked));
    QVERIFY(restart);
    QCOMPARE(failed, (CSupportEngine::EntryList{entries[1], entries[1]}));
    QCOMPARE(log, QString::fromUtf8("before\nR\xC3\xA9paration\n"));
  }

 private:
  // Declared before the engine, so it is destroyed after it: members go in reverse order.
  CGuiTestMachine m_machine{"gui-support-engine"};
  fs::path m_folder;
  // Optional because the engine is built in initTestCase, once the installation exists, and not
  // together with the test object.
  std::optional<CSupportEngine> m_engine;
};

CALVORIX_GUI_TEST_MAIN(SupportEngineTest)
#include "SupportEngineTest.moc"
