// The program's engine client and drive pages as the accounts of a machine
// use them: the console's user, an administrator that is not root
// ("daemon"), and an ordinary account ("nobody"), each running the probe
// of the program's own clients. However the engine ended (stopped, killed,
// idle), the next call starts it as its service, as root, never as the
// caller; the administrator's Defragment Selected Files and Excluded Files
// trees list the image drive, and a chosen file is moved; the ordinary
// account's raw reads of the volume are refused.
#include <QTest>

#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <thread>

#include "gui/pages/drive/tests/DriveSettingsTestMachine.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/ServiceControl.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/process.h"
#include "win/svc.h"

namespace account_drives_test {

constexpr char kAccountDrive = CGuiTestMachine::kImageDrive;
constexpr char kNtfsDrive = 'N';

std::optional<OtherAccount> AccountNamed(const char* name) {
  const passwd* entry = ::getpwnam(name);
  if (::geteuid() != 0 || !entry) return std::nullopt;
  return OtherAccount{entry->pw_uid, entry->pw_gid};
}

SERVICE_STATUS_PROCESS EngineStatus() {
  SERVICE_STATUS_PROCESS status{};
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager ? OpenServiceW(manager, u"Nq2Engine", SERVICE_QUERY_STATUS) : nullptr;
  DWORD needed = 0;
  if (service)
    QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status), sizeof status, &needed);
  if (service) CloseServiceHandle(service);
  if (manager) CloseServiceHandle(manager);
  return status;
}

// The accounts every process of the engine's program runs as.
std::set<uid_t> EngineProcessAccounts() {
  std::set<uid_t> accounts;
  DWORD ids[4096], bytes = 0;
  if (!EnumProcesses(ids, sizeof ids, &bytes)) return accounts;
  for (DWORD i = 0; i < bytes / sizeof(DWORD); ++i) {
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, ids[i]);
    if (!process) continue;
    WCHAR base[260] = {};
    struct stat st {};
    if (GetModuleBaseNameW(process, nullptr, base, 260) && _wcsicmp(base, u"Nq2Engine.exe") == 0 &&
        ::stat(("/proc/" + std::to_string(ids[i])).c_str(), &st) == 0)
      accounts.insert(st.st_uid);
    CloseHandle(process);
  }
  return accounts;
}

bool WaitForEngineState(DWORD state) {
  for (int i = 0; i < 1200; ++i) {
    if (EngineStatus().dwCurrentState == state) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

}  // namespace account_drives_test

using namespace account_drives_test;

class AccountDrivesTest : public QObject {
  Q_OBJECT

 private:
  CGuiTestMachine m_machine{"account-drives"};
  std::optional<OtherAccount> m_administrator, m_ordinary;
  std::optional<StagedProgram> m_probe;

  QString Probe(const OtherAccount& account, const std::vector<std::string>& commands, char drive = kAccountDrive) {
    std::vector<std::string> args{std::string(1, drive)};
    args.insert(args.end(), commands.begin(), commands.end());
    return QString::fromStdString(StagedOutputAs(account, *m_probe, args));
  }

  // The engine runs as its service, as root, and no process of its program
  // runs as anyone else.
  void VerifyEngineRunsAsItsService() {
    QVERIFY(WaitForEngineState(SERVICE_RUNNING));
    QVERIFY(EngineStatus().dwProcessId != 0);
    QCOMPARE(EngineProcessAccounts(), std::set<uid_t>{0});
  }

 private slots:
  void initTestCase() {
    m_administrator = AccountNamed("daemon");
    m_ordinary = AccountNamed("nobody");
    if (!m_administrator || !m_ordinary) QSKIP("needs root and the host accounts daemon and nobody");
    std::string image;
    const std::string failed = StartWithFragmentedFiles(m_machine, &image);
    QVERIFY2(failed.empty(), failed.c_str());
    // An NTFS image beside the FAT one, holding a file.
    const std::filesystem::path ntfs = m_machine.Prefix() / "images" / "n.img", note = m_machine.Prefix() / "note.txt";
    std::ofstream(note) << "note";
    QCOMPARE(RunProgram("/usr/bin/truncate", {"-s", "16M", ntfs.string()}), 0);
    QCOMPARE(RunProgram("/usr/sbin/mkntfs", {"-F", "-Q", "-q", ntfs.string()}), 0);
    QCOMPARE(RunProgram("/usr/sbin/ntfscp", {"-q", ntfs.string(), note.string(), "note.txt"}), 0);
    QCOMPARE(win::fs::AttachDrive(kNtfsDrive, ntfs), 0u);
    // The other accounts reach the machine (not its image, root's alone).
    // Only the folders this test made: never the temporary folder above
    // them, which every account shares.
    const std::filesystem::path shared = std::filesystem::temp_directory_path();
    for (std::filesystem::path folder = m_machine.Prefix(); !folder.empty() && folder != shared && folder != "/";
         folder = folder.parent_path()) {
      if (folder.parent_path() == folder) break;
      ::chmod(folder.c_str(), 0755);
      if (folder.parent_path() == shared) break;
    }
    ::setenv("CVXPREFIX", (qEnvironmentVariable("CALVORIX_BIN_DIR") + "/cvxprefix").toUtf8().constData(), 1);
    QVERIFY(PrefixTool("broker").find("broker: running") != std::string::npos);
    QVERIFY(PrefixTool("user-add --administrator daemon").find("daemon") != std::string::npos ||
            win::IdentityOfUid(m_administrator->uid).is_administrator);
    PrefixTool("console-logon daemon");
    QVERIFY(win::IdentityOfUid(m_administrator->uid).is_administrator);
    m_probe.emplace(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "gui_account_drives_probe");
  }

  void cleanupTestCase() {
    if (m_machine.Prefix().empty()) return;
    PrefixTool("service-stop ElevationBroker");
  }

  // However the engine ended, the administrator's next call finds it
  // started by the service manager as root.
  void theEngineStartsAsItsServiceAfterItEnded_data() {
    QTest::addColumn<QString>("end");
    QTest::newRow("service stop") << "stop";
    QTest::newRow("killed") << "kill";
    QTest::newRow("idle end") << "idle";
  }
  void theEngineStartsAsItsServiceAfterItEnded() {
    QFETCH(QString, end);
    // Running, with a client of this account's and an analysis under way
    // (S_FALSE: the last case's analysis still runs).
    const QString running = Probe(*m_administrator, {"analyze"});
    QVERIFY2(running == "analyze 0x00000000" || running == "analyze 0x00000001", qPrintable(running));
    VerifyEngineRunsAsItsService();
    if (end == "stop") {
      QVERIFY(ControlTestService(u"Nq2Engine", false));
    } else if (end == "kill") {
      QCOMPARE(::kill(static_cast<pid_t>(EngineStatus().dwProcessId), SIGKILL), 0);
    }
    // Without clients the engine ends by itself after its idle time.
    QVERIFY(WaitForEngineState(SERVICE_STOPPED));

    QCOMPARE(Probe(*m_administrator, {"analyze"}), QStringLiteral("analyze 0x00000000"));
    VerifyEngineRunsAsItsService();
  }

  // The administrator's start of the service by its name is an elevated
  // request: refused until the consent is given, then it runs the engine as
  // root too; an ordinary account may not start it.
  void theAdministratorsServiceStartRunsTheEngineAsRoot() {
    QVERIFY(WaitForEngineState(SERVICE_STOPPED));
    QCOMPARE(Probe(*m_ordinary, {"start"}), QStringLiteral("start 5"));
    QCOMPARE(EngineStatus().dwCurrentState, DWORD(SERVICE_STOPPED));
    QVERIFY(PrefixTool("consent deny").find("consent: deny") != std::string::npos);
    QCOMPARE(Probe(*m_administrator, {"start"}), QStringLiteral("start 1223"));
    QCOMPARE(EngineStatus().dwCurrentState, DWORD(SERVICE_STOPPED));
    QVERIFY(PrefixTool("consent approve").find("consent: approve") != std::string::npos);
    QCOMPARE(Probe(*m_administrator, {"start"}), QStringLiteral("start 0"));
    PrefixTool("consent deny");
    VerifyEngineRunsAsItsService();
  }

  // The administrator's trees list the image drive's root; a fragmented
  // file chosen there is moved into one piece.
  void theAdministratorsTreesListTheImageDriveAndAFileIsMoved() {
    // What root's run of the same pages lists.
    const QString roots =
        QString::fromStdString(CommandOutput(m_probe->path().string() + " " + kAccountDrive + " list excluded"))
            .trimmed();
    QVERIFY2(roots.contains(QStringLiteral(",BIG.BIN"), Qt::CaseInsensitive), qPrintable(roots));
    QVERIFY(WaitForEngineState(SERVICE_STOPPED));
    QCOMPARE(Probe(*m_administrator, {"list", "excluded", "raw", "move:BIG.BIN"}),
             roots + QStringLiteral("\nraw 0\nmove 7 0x00000000 1"));
    VerifyEngineRunsAsItsService();
  }

  // An NTFS drive lists for the administrator as for root.
  void theAdministratorListsAnNtfsDrive() {
    const QString roots =
        QString::fromStdString(CommandOutput(m_probe->path().string() + " " + kNtfsDrive + " list")).trimmed();
    QVERIFY2(roots.contains(QStringLiteral("note.txt")), qPrintable(roots));
    QCOMPARE(Probe(*m_administrator, {"list", "raw"}, kNtfsDrive), roots + QStringLiteral("\nraw 0"));
    QCOMPARE(Probe(*m_ordinary, {"list", "raw"}, kNtfsDrive), QStringLiteral("list \nraw 5"));
  }

  // An ordinary account's call starts the engine as its service too; the
  // raw volume stays closed to it, so its trees list nothing.
  void anOrdinaryAccountStartsTheEngineButReadsNoRawVolume() {
    QVERIFY(WaitForEngineState(SERVICE_STOPPED));
    QCOMPARE(Probe(*m_ordinary, {"list", "raw", "excluded"}), QStringLiteral("list \nraw 5\nexcluded "));
    VerifyEngineRunsAsItsService();
  }
};

CALVORIX_GUI_TEST_MAIN(AccountDrivesTest)
#include "AccountDrivesTest.moc"
