// The controller's rules that need no server: the main window's first
// placement, the optimisation status texts and tooltip, map blocks from
// the engine, the final-action queue, and a reboot asked of the test
// machine's platform.
#include <QProcess>
#include <QTest>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "gui/core/DeviceChangeFilter.h"
#include "gui/core/FinalActions.h"
#include "gui/core/MainWindowPlacement.h"
#include "gui/core/OptimizeStatus.h"
#include "gui/core/ProgramStart.h"
#include "gui/core/UpdateLauncher.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/logon.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/winuser.h"

// Checks the helper functions around the main controller one by one, each with its own input and
// no running server. Pure rules, such as window geometry, status texts, map blocks and start
// switches, are compared with tables of values. The reboot and update tests need more: each makes
// its own TestPrefix, then initialises the registry and the drives in that order before calling
// the code. Both start work that finishes later, so they poll for a file to vanish or appear. The
// device filter gets its time from the messages, which lets that test run without waiting.
class ControllerPartsTest : public QObject {
  Q_OBJECT

 private slots:
  void theMainWindowsFirstPlacement_data() {
    QTest::addColumn<QRect>("screen");
    QTest::addColumn<QRect>("wanted");
    QTest::addColumn<QSize>("minimum");
    QTest::addColumn<QRect>("placed");
    // The size is capped at 916 x 755 and the left edge is (1024 - 916) / 2 = 54.
    QTest::newRow("1024 x 768, a large window")
        << QRect(0, 0, 1024, 768) << QRect(0, 0, 1000, 800) << QSize() << QRect(54, 20, 916, 755);
    // The left edge is worked out from the cap, not from the window's own width: (1920 - 916) / 2
    // = 502, even for a window 600 wide. The wanted position 10, 10 is ignored.
    QTest::newRow("1920 x 1080, a small window")
        << QRect(0, 0, 1920, 1080) << QRect(10, 10, 600, 400) << QSize() << QRect(502, 147, 600, 400);
    // The screen's origin is added after centring, so 182 becomes 1920 + 182.
    QTest::newRow("a second screen's origin")
        << QRect(1920, 0, 1280, 1024) << QRect(0, 0, 916, 755) << QSize() << QRect(1920 + 182, 119, 916, 755);
    // On this screen the window goes to 5, 30 without centring, and a height of 500 is raised to
    // 540.
    QTest::newRow("800 x 600, short window")
        << QRect(0, 0, 800, 600) << QRect(0, 0, 700, 500) << QSize() << QRect(5, 30, 700, 540);
    // Here 540 is a lower limit only: a height of 650 is kept, and so is the width.
    QTest::newRow("800 x 600, tall window")
        << QRect(0, 0, 800, 600) << QRect(0, 0, 760, 650) << QSize() << QRect(5, 30, 760, 650);
    // Contents that cannot be as narrow as the cap keep the window whole
    // on the screen, not hanging past its right edge.
    QTest::newRow("1024 x 768, contents wider than the cap")
        << QRect(0, 0, 1024, 768) << QRect(0, 0, 1068, 710) << QSize(1012, 700) << QRect(12, 20, 1012, 710);
    // The minimum width of 1012 beats the cap of 916, but 182 + 1012 = 1194 still fits in 1280, so
    // the left edge stays. On a width of 1024, 54 + 1012 would not fit, and the edge moves back to
    // 1024 - 1012 = 12.
    QTest::newRow("1280 x 1024, contents wider than the cap")
        << QRect(0, 0, 1280, 1024) << QRect(0, 0, 1068, 710) << QSize(1012, 700) << QRect(182, 119, 1012, 710);
    // The same rule for height: the minimum of 760 beats the cap of 755, and the top moves up to
    // 768 - 760 = 8.
    QTest::newRow("a second screen, contents taller than the cap")
        << QRect(1024, 0, 1024, 768) << QRect(0, 0, 900, 800) << QSize(900, 760) << QRect(1024 + 54, 8, 900, 760);
  }
  void theMainWindowsFirstPlacement() {
    QFETCH(QRect, screen);
    QFETCH(QRect, wanted);
    QFETCH(QSize, minimum);
    QTEST(InitialMainWindowGeometry(screen, wanted, minimum), "placed");
  }

  void aSmallScreenScrollsWithAMinimumSize() {
    QVERIFY(!IsSmallScreen(QSize(1024, 738)));
    QVERIFY(!IsSmallScreen(QSize(800, 600)));
    // Either direction is enough: 570 is too low at a width of 800, and 640 is too narrow at a
    // height of 900.
    QVERIFY(IsSmallScreen(QSize(800, 570)));
    QVERIFY(IsSmallScreen(QSize(640, 900)));
    // The minimum is 95% of the width and 90% of the height: 800 gives 760 and 570 gives 513.
    QCOMPARE(SmallScreenMinimumSize(QSize(800, 570)), QSize(760, 513));
    QCOMPARE(SmallScreenMinimumSize(QSize(640, 480)), QSize(608, 432));
  }

  // A window that (nearly) fills the screen, as one that scrolls, leaves no
  // room; one well inside it does.
  void aWindowWellInsideTheScreenLeavesRoom() {
    QVERIFY(LeavesRoomOnScreen(QSize(1280, 1024), QSize(1068, 682)));
    QVERIFY(!LeavesRoomOnScreen(QSize(1024, 768), QSize(1024, 768)));
    QVERIFY(!LeavesRoomOnScreen(QSize(1040, 768), QSize(1068, 682)));
    QVERIFY(!LeavesRoomOnScreen(QSize(1280, 1024), QSize(1230, 682)));
    QVERIFY(!LeavesRoomOnScreen(QSize(1280, 768), QSize(1068, 700)));
  }

  void statusTextsShowThePercentOnlyWhileRunning_data() {
    QTest::addColumn<double>("percent");
    QTest::addColumn<QString>("text");
    QTest::newRow("45") << 45.0 << u"Analyzing G: 45%"_qs;
    QTest::newRow("12.5") << 12.5 << u"Analyzing G: 12.5%"_qs;
    // Eight significant digits: a format limited to six would show 99.
    QTest::newRow("a sixth decimal") << 99.000001 << u"Analyzing G: 99.000001%"_qs;
    // At 0, at 100 and below 0 the drive name goes along with the percent, leaving the bare
    // status.
    QTest::newRow("0") << 0.0 << u"Analyzing"_qs;
    QTest::newRow("100") << 100.0 << u"Analyzing"_qs;
    QTest::newRow("negative") << -3.0 << u"Analyzing"_qs;
  }
  void statusTextsShowThePercentOnlyWhileRunning() {
    QFETCH(double, percent);
    QTEST(OptimizeStatusText(u"%1 %2 %3%"_qs, u"Analyzing"_qs, u"G:"_qs, percent), "text");
  }

  void theTooltipHasOneLinePerDriveName() {
    CModelDefrager model;
    // The first argument is the map key, which sets the order of the drives; the name is only
    // shown.
    auto add = [&](const std::u16string& guid, const std::u16string& name, int activity) {
      DriveEntry drive;
      drive.Name = name;
      drive.activity = activity;
      model.drives.emplace(guid, std::move(drive));
    };
    add(u"{3}", u"G:", ActivityIdle);
    add(u"{1}", u"D:", ActivityAnalyzing);
    add(u"{2}", u"D:", ActivityDefragmenting);  // later in map order: replaces {1}'s line
    // The caller supplies the activity texts, so the tooltip function is tested without any
    // translation.
    const auto status = [](int activity) {
      return activity == 0 ? u"Idle"_qs : activity == 1 ? u"Analyzing"_qs : u"Defragmenting"_qs;
    };
    QCOMPARE(OptimizeTrayTooltip(model, status), u"D: Defragmenting\nG: Idle"_qs);
    QCOMPARE(OptimizeTrayTooltip(CModelDefrager(), status), QString());
  }

  void mapBlocksOutsideTheMapAreIgnored_data() {
    QTest::addColumn<uint>("first");
    QTest::addColumn<uint>("count");
    QTest::addColumn<QString>("map");
    // True when at least one block was written, even if the rest of the range was cut off.
    QTest::addColumn<bool>("stored");
    QTest::newRow("inside") << 2u << 3u << u"0077700000"_qs << true;
    // Blocks 8 to 12 are asked for, and the map of ten keeps 8 and 9.
    QTest::newRow("past the end") << 8u << 5u << u"0000000077"_qs << true;
    QTest::newRow("beyond") << 10u << 1u << u"0000000000"_qs << false;
    QTest::newRow("none") << 4u << 0u << u"0000000000"_qs << false;
    // In 32 bits 9 + 0xFFFFFFFF is 8, an end before the start. The range must still be cut at the
    // map's end and store block 9.
    QTest::newRow("a count that wraps around") << 9u << 0xFFFFFFFFu << u"0000000007"_qs << true;
    // The sum wraps to 16 here, yet the first block lies far outside the map, so nothing may be
    // written.
    QTest::newRow("a first that wraps around") << 0xFFFFFFF0u << 0x20u << u"0000000000"_qs << false;
  }
  void mapBlocksOutsideTheMapAreIgnored() {
    QFETCH(uint, first);
    QFETCH(uint, count);
    std::vector<std::uint32_t> blocks(10, 0);
    QTEST(StoreMapBlocks(blocks, 7, first, count), "stored");
    QString map;
    // One digit for each block, so a position in the text is a block number.
    for (std::uint32_t block : blocks) map += QString::number(block);
    QTEST(map, "map");
  }

  void theMostDrasticFinalActionIsOffered() {
    std::list<FinalAction> queue;
    // An empty queue gives null, which a caller must check before reading the kind.
    QVERIFY(MostDrasticFinalAction(queue) == nullptr);
    AddFinalAction(queue, FinalAction::CloseWebBrowser, u"close");
    AddFinalAction(queue, FinalAction::LogOff, u"log off");
    QCOMPARE(MostDrasticFinalAction(queue)->kind, int(FinalAction::LogOff));
    AddFinalAction(queue, FinalAction::Reboot, u"first");
    AddFinalAction(queue, FinalAction::Reboot, u"second");
    // Four calls leave three entries: a second action of the same kind replaces the first, and its
    // message wins.
    QCOMPARE(queue.size(), size_t{3});
    const FinalAction* chosen = MostDrasticFinalAction(queue);
    QCOMPARE(chosen->kind, int(FinalAction::Reboot));
    QVERIFY(chosen->message == u"second");
  }

  // A reboot for a final action on a real test machine: recorded as a
  // restart that asks every program rather than forcing them, then the
  // machine boots (and does what waited for the restart).
  void aFinalRebootAsksProgramsToClose() {
    TestPrefix prefix("final-reboot");
    QCOMPARE(win::registry::InitializeMachine(), 0);
    QCOMPARE(win::fs::InitializeDrives(), 0u);
    // The same file seen from the host side; the drive C: is the prefix's drive_c folder.
    const std::filesystem::path marker = prefix.path() / "drive_c" / "until-restart.tmp";
    std::ofstream(marker) << "x";
    // A null target with this flag asks for deletion at the next restart, so the file's
    // disappearance shows that the machine booted.
    QVERIFY(MoveFileExW(u"C:\\until-restart.tmp", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));

    // Closing a browser does not end a session: it is refused, and no shutdown request may be
    // recorded.
    QCOMPARE(EndSessionForFinalAction(FinalAction::CloseWebBrowser), E_INVALIDARG);
    QVERIFY(win::RecordedShutdownRequests().empty());
    QCOMPARE(EndSessionForFinalAction(FinalAction::Reboot), S_OK);
    const std::string account = win::ToUtf8(win::CurrentUser().name);
    QCOMPARE(win::RecordedShutdownRequests(), std::vector<std::string>{account + "|0|0|1|2147745793|"});
    // The boot runs on its own after the call returns, hence the wait of up to 60 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(!std::filesystem::exists(marker), 60000);
  }
  // The update program in the engine's folder (a folder with a blank in
  // its name) gets the settings key and the engine's code digest, checked
  // against objcopy's .text and md5sum.
  void theUpdateProgramGetsTheKeyAndTheEnginesDigest() {
    TestPrefix prefix("update-launch");
    QCOMPARE(win::registry::InitializeMachine(), 0);
    QCOMPARE(win::fs::InitializeDrives(), 0u);
    const std::filesystem::path folder = prefix.root() / "Calvorix Engine";
    std::filesystem::create_directories(folder);
    // The running test binary is copied under the engine's name, which gives a real executable
    // with a .text section to digest.
    std::filesystem::copy_file("/proc/self/exe", folder / "Nq2Engine.exe");
    const std::filesystem::path stub = folder / "Nq2AutoUpdGui.exe";
    // The script writes its arguments to a temporary file, one a line, and then renames it.
    // argv.txt therefore appears complete, and the test may read it as soon as it exists.
    std::ofstream(stub) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.tmp\"\n"
                           "mv \"$0.tmp\" \"$(dirname \"$0\")/argv.txt\"\n";
    std::filesystem::permissions(stub, std::filesystem::perms::owner_all);
    QCOMPARE(win::fs::AttachDrive('U', prefix.root().string()), 0u);

    const std::u16string key = u"SOFTWARE\\Classes\\CLSID\\{420EF7C6-E981-41D0-80BA-CA0BF3C1A2DE}\\LocalServer32";
    // The engine is not registered yet, so its folder is unknown: the program beside it is not
    // found, and the command line has the bare name and no digest.
    QCOMPARE(StartUpdateProgram(), DWORD(ERROR_FILE_NOT_FOUND));
    QVERIFY(UpdateProgramLaunch().program.empty());
    QVERIFY(UpdateProgramLaunch().commandLine ==
            u"Nq2AutoUpdGui.exe \" HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\ \" ");

    // The path is stored in quotes with a blank after it, and the folder has a blank too. The
    // launcher must take the quoted part whole to find the folder.
    QCOMPARE(win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"", u"\"U:\\Calvorix Engine\\Nq2Engine.exe\" "), 0);
    QProcess objcopy;
    const QString text = QString::fromStdString((prefix.root() / "text.bin").string());
    objcopy.start(u"objcopy"_qs, {u"-O"_qs, u"binary"_qs, u"--only-section=.text"_qs,
                                  QString::fromStdString((folder / "Nq2Engine.exe").string()), text});
    QVERIFY(objcopy.waitForFinished(60000) && objcopy.exitCode() == 0);
    QProcess md5sum;
    md5sum.start(u"md5sum"_qs, {text});
    QVERIFY(md5sum.waitForFinished(60000) && md5sum.exitCode() == 0);
    // md5sum prints 32 hex digits and then the file name; only the digits are wanted.
    const QString digest = QString::fromLatin1(md5sum.readAllStandardOutput().left(32));
    QCOMPARE(digest.size(), 32);

    const UpdateLaunch launch = UpdateProgramLaunch();
    QVERIFY(launch.program == u"U:\\Calvorix Engine\\Nq2AutoUpdGui.exe");
    QCOMPARE(
        QString::fromStdU16String(launch.commandLine),
        u"\"U:\\Calvorix Engine\\Nq2AutoUpdGui.exe\" \" HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\ \"  /s:"_qs +
            digest);
    // Success means that the program was started, not that it has finished, so its output is
    // waited for below.
    QCOMPARE(StartUpdateProgram(), DWORD(ERROR_SUCCESS));
    const QString argv = QString::fromStdString((folder / "argv.txt").string());
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(argv), 60000);
    QFile written(argv);
    QVERIFY(written.open(QIODevice::ReadOnly));
    // The quotes are gone, but the blanks just inside them belong to the argument and must arrive.
    QCOMPARE(QString::fromUtf8(written.readAll()).split(u'\n', Qt::SkipEmptyParts),
             (QStringList{u" HKLM\\Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings\\ "_qs, u"/s:"_qs + digest}));
  }
  void aBurstOfDeviceChangesCallsBackOnce() {
    int calls = 0;
    CDeviceChangeFilter filter([&] { ++calls; });
    auto send = [&](const char* type, UINT message, WPARAM wparam, DWORD time) {
      MSG msg{nullptr, message, wparam, 0, time, {0, 0}};
      qintptr result = 0;
      // A failed QVERIFY returns from the lambda only; the test is marked as failed but carries on
      // with the next message.
      QVERIFY(!filter.nativeEventFilter(type, &msg, &result));  // never consumed
    };
    send("windows_generic_MSG", WM_DEVICECHANGE, 0x8000, 100000);  // an arrival notice: no
    // The right message under another platform's event type must be ignored.
    send("xcb_generic_event_t", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 100000);
    QCOMPARE(calls, 0);
    for (DWORD time : {100000u, 100300u, 100900u, 104999u})
      send("windows_generic_MSG", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, time);
    // The first message calls back, and the next three fall within 5000 ms of it and are dropped.
    QCOMPARE(calls, 1);
    // Exactly 5000 ms after the first call and only 1 ms after the last dropped message: the
    // interval runs from the last callback, so a steady stream cannot hold it off for ever.
    send("windows_generic_MSG", WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 105000);
    QCOMPARE(calls, 2);
    // Across the clock's wrap.
    CDeviceChangeFilter wrapping([&] { ++calls; });
    // Both filters count in the same variable, so it starts again from 0.
    calls = 0;
    // Measured from the first time, the others are 3840, 4352 and 8192 ms later, the last two past
    // the wrap. Unsigned subtraction keeps these differences right, so only the first and the last
    // call back.
    for (DWORD time : {0xFFFFF000u, 0xFFFFFF00u, 0x00000100u, 0x00001000u}) {
      MSG msg{nullptr, WM_DEVICECHANGE, DBT_DEVNODES_CHANGED, 0, time, {0, 0}};
      // The result pointer may be null, as the filter is called without one here.
      wrapping.nativeEventFilter("windows_generic_MSG", &msg, nullptr);
    }
    QCOMPARE(calls, 2);
  }
  void switchesAreWholeArgumentsInAnyCase_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("terminate");
    QTest::addColumn<bool>("startRun");
    QTest::addColumn<bool>("tray");
    QTest::newRow("none") << QStringList{u"Calvorix.exe"_qs} << false << false << false;
    QTest::newRow("upper and mixed case")
        << QStringList{u"Calvorix.exe"_qs, u"/TRAY"_qs, u"/StartRun"_qs} << false << true << true;
    QTest::newRow("terminate") << QStringList{u"Calvorix.exe"_qs, u"/terminate"_qs} << true << false << false;
    // An extra letter, a dash for the slash or a trailing blank each makes a different argument,
    // so none of the three counts as the tray switch.
    QTest::newRow("a prefix only, another mark")
        << QStringList{u"Calvorix.exe"_qs, u"/trayx"_qs, u"-tray"_qs, u"/tray "_qs} << false << false << false;
  }
  void switchesAreWholeArgumentsInAnyCase() {
    QFETCH(QStringList, arguments);
    // The list begins with the program's name, as on a real command line.
    const StartSwitches switches = ParseStartSwitches(arguments);
    QTEST(switches.terminate, "terminate");
    QTEST(switches.startRun, "startRun");
    QTEST(switches.tray, "tray");
  }
};

CALVORIX_GUI_TEST_MAIN(ControllerPartsTest)
#include "ControllerPartsTest.moc"
