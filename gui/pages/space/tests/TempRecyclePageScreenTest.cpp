// The temporary-file page on a real X server against the real cleaner in
// the agent of a test machine: two drives with temporary files and
// recycle bins are analysed, one of them is cleaned from the page, and what
// the page says was freed is what du saw go. Stopping a run and a refused
// clean-up end the run for the page. Screenshots: the run, the advice and
// the results.
#include <QProcess>
#include <QTest>

#include <filesystem>

#include "gui/core/App.h"
#include "gui/foundation/Numbers.h"
#include "gui/pages/space/TempRecycleWidget.h"
#include "gui/pages/space/tests/BoxAnswer.h"
#include "gui/pages/space/tests/SpacePartsOfApp.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/RecordingFreeSpaceController.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "gui/testsupport/ToolTestFiles.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace {

constexpr int kTempWaitMs = 120000;
const std::u16string kBin = u"$Recycle.Bin\\S-1-5-21-7-7-7-1001\\";

// Bytes of the files below a machine folder as du counts them.
long long DuBytes(const std::u16string& folder) {
  QProcess du;
  du.start(QStringLiteral("sh"),
           {QStringLiteral("-c"),
            QStringLiteral("find \"$0\" -type f -print0 | du -cb --apparent-size --files0-from=- | tail -n1"),
            QString::fromStdString(Host(folder).string())});
  if (!du.waitForFinished(kTempWaitMs)) return -1;
  return du.readAllStandardOutput().trimmed().split('\t').value(0).toLongLong();
}

// What the pane does with the free-space notifications of the temporary-file
// section: running while a run goes on, then its advice or its results.
class PaneView : public IView {
 public:
  explicit PaneView(CTempRecycleWidget* page) : m_page(page) { GetApp()->RegisterView(this); }
  ~PaneView() override { GetApp()->UnregisterView(this); }

  void UpdateSpace(int section, unsigned flags) override {
    if (section == SectionTempFiles) m_page->OnModelChanged(flags);
  }
  void SpaceStarted(int section) override {
    if (section != 1) return;
    heard << QStringLiteral("started");
    m_page->EnableInput(false);
    m_page->SetRunning(true);
    m_page->OnModelChanged(4);
  }
  void SpaceStopped(int section) override { Ended(section, "stopped", false); }
  void SpaceResultsReady(int section) override { Ended(section, "results", false); }
  void SpaceAdviceReady(int section) override { Ended(section, "advice", true); }

  QStringList heard;

 private:
  void Ended(int section, const char* what, bool advice) {
    if (section != 1) return;
    heard << QString::fromLatin1(what);
    m_page->EnableInput(true);
    m_page->SetRunning(false);
    m_page->OnModelChanged(4);
    if (advice) {
      m_page->ShowAdvice();
      return;
    }
    m_page->OnModelChanged(0xFFFFFFFF);
    m_page->ShowResults();
  }

  CTempRecycleWidget* m_page;
};

}  // namespace

class TempRecyclePageScreenTest : public QObject {
  Q_OBJECT

  CModelFreeSpace& FreeSpace() { return *GetApp()->ModelSet().FreeSpace(); }

  // Both drives listed by the optimiser, so that the free-space map takes
  // them; both start selected.
  void ListDrives() {
    CModelDefrager& defrager = *GetApp()->ModelSet().Defrager();
    defrager.drives.clear();
    for (const char16_t* root : {u"C:\\", u"E:\\"}) {
      DriveEntry entry;
      entry.Name = root;
      defrager.drives[u"{" + std::u16string(root, 1) + u"}"] = entry;
    }
    FreeSpace().drives.clear();
    FreeSpace().selectedDrives.clear();
    GetApp()->FreeSpace().RefreshFreeSpaceDrives();
  }

 private slots:
  void analyseBothDrivesAndCleanOneFromThePage() {
    MakeFile(u"C:\\PageTemp\\a.tmp", std::string(3000, 'a'));
    MakeFile(u"C:\\PageTemp\\Sub\\b.tmp", std::string(700, 'b'));
    MakeFile(u"C:\\" + kBin + u"$RPAGE01.txt", std::string(9000, 'r'));
    MakeFile(u"E:\\PageTemp\\c.tmp", std::string(1234, 'c'));
    MakeFile(u"E:\\PageTemp\\Deep\\d.tmp", std::string(4321, 'd'));
    MakeFile(u"E:\\" + kBin + u"$RPAGE02.dat", std::string(6000, 'r'));
    MakeFile(u"E:\\" + kBin + u"desktop.ini", std::string(129, 'i'));
    QCOMPARE(GetApp()->FreeSpace().Cleaner().SetTempDirectories({u"C:\\PageTemp", u"E:\\PageTemp"}), S_OK);
    ListDrives();
    QCOMPARE(FreeSpace().selectedDrives, (std::list<std::u16string>{u"C:\\", u"E:\\"}));

    QWidget window;
    window.resize(900, 640);
    CTempRecycleWidget page(SpacePartsOfApp(), &window);
    page.resize(window.size());
    page.ConnectOptionUpdates(true);
    PaneView pane(&page);
    GetApp()->FreeSpace().SetFreeSpaceOptions(3);
    QVERIFY(page.RecycleBinBox()->isChecked() && page.TempFilesBox()->isChecked());
    QCOMPARE(page.DriveTable()->selectionModel()->selectedRows().size(), 2);

    QVERIFY(GetApp()->FreeSpace().AnalyzeFreeSpace());
    QCOMPARE(pane.heard, QStringList{"started"});
    QVERIFY(!page.DriveTable()->isEnabled());
    QCOMPARE(page.Progress()->Pages()->currentIndex(), 0);
    QVERIFY(!Screenshot(&window, QStringLiteral("temp-recycle-page"), QStringLiteral("running")).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(pane.heard.contains("advice"), kTempWaitMs);
    QVERIFY(page.DriveTable()->isEnabled());
    QCOMPARE(page.Progress()->Pages()->currentIndex(), 1);

    CTempRecycleAdviceModel& advice = *FreeSpace().AdviceModel();
    CTempRecycleResultsWidget& results = *page.Results();
    QCOMPARE(results.Table()->model(), static_cast<QAbstractItemModel*>(&advice));
    QCOMPARE(advice.rowCount(), 2);
    const uint64_t c_gain = 3000 + 700 + 9000;
    const uint64_t e_gain = 1234 + 4321 + 6000;
    QCOMPARE(advice.index(0, 0).data().toString(), QStringLiteral("C:\\"));
    QCOMPARE(advice.index(0, 4).data().toInt(), 2);
    QCOMPARE(advice.index(1, 2).data().toInt(), 1);
    QCOMPARE(results.ToReclaimLabel()->text(),
             QStringLiteral("Free Space To Reclaim: ") + FormatSizeText(double(c_gain + e_gain)));
    QVERIFY(results.ReclaimButton()->isEnabled());
    QVERIFY(!Screenshot(&window, QStringLiteral("temp-recycle-page"), QStringLiteral("advice")).isNull());

    // The user unticks C: and reclaims E: only.
    const QRect check = results.Table()->visualRect(advice.index(0, 0));
    QTest::mouseClick(results.Table()->viewport(), Qt::LeftButton, {},
                      QPoint(check.left() + results.Table()->style()->pixelMetric(QStyle::PM_IndicatorWidth) / 2 + 3,
                             check.center().y()));
    QCOMPARE(advice.index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    QCOMPARE(results.SelectionLabel()->text(), QStringLiteral("Selected: ") + FormatSizeText(double(e_gain)));
    std::list<TempDriveAdvice> selection;
    advice.CollectSelection(selection);
    QCOMPARE(selection.size(), size_t(1));
    const long long before = DuBytes(u"E:\\PageTemp") + DuBytes(u"E:\\" + kBin);
    QTest::mouseClick(results.ReclaimButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(pane.heard.contains("results"), kTempWaitMs);
    const long long gone = before - (DuBytes(u"E:\\PageTemp") + DuBytes(u"E:\\" + kBin));

    QCOMPARE(results.Table()->model(), static_cast<QAbstractItemModel*>(results.ResultsModel()));
    QCOMPARE(results.ResultsModel()->rowCount(), 1);
    QCOMPARE(results.ResultsModel()->index(0, 0).data().toString(), QStringLiteral("E:\\"));
    QCOMPARE(gone, static_cast<long long>(e_gain));
    QCOMPARE(results.ResultsModel()->TotalFreed(), double(gone));
    QCOMPARE(results.SelectionLabel()->text(), QStringLiteral("Free Space Reclaimed: ") + FormatSizeText(double(gone)));
    QVERIFY(!results.ReclaimButton()->isEnabled());
    QVERIFY(std::filesystem::exists(Host(u"C:\\PageTemp\\a.tmp")));
    QVERIFY(std::filesystem::exists(Host(u"C:\\" + kBin + u"$RPAGE01.txt")));
    QVERIFY(std::filesystem::exists(Host(u"E:\\" + kBin + u"desktop.ini")));
    QVERIFY(!FreeSpace().IsBusy());
    QVERIFY(!Screenshot(&window, QStringLiteral("temp-recycle-page"), QStringLiteral("results")).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(Idle(GetApp()->FreeSpace().Cleaner()), kTempWaitMs);
  }

  // What a clean-up could not remove, as the results tab shows it.
  void theResultsTellWhatStayedAndWhy() {
    class CAnsweringController : public CRecordingFreeSpaceController {
     public:
      HRESULT GetResults(std::list<TempDriveResult>* out) override {
        TempDriveResult result;
        result.drive = u"C:\\";
        result.deletedFiles = {{u"C:\\Users\\demo\\AppData\\Local\\Temp\\setup.log", 4096, 0},
                               {u"C:\\Windows\\Temp\\service.tmp", 2048, 5}};
        result.recycleBinHandled = 1;
        result.recycleBinResult = S_OK;
        result.recycleBinBytesRemoved = 9000;
        result.recycleBinFilesRemoved = 1;
        *out = {result};
        return S_OK;
      }
    } controller;
    QWidget window;
    window.resize(900, 400);
    CTempRecycleResultsWidget results(controller, GetApp()->ModelSet(), GetApp()->Settings(), false, &window);
    results.resize(window.size());
    results.ShowResults();
    QVERIFY(!Screenshot(&window, QStringLiteral("temp-recycle-page"), QStringLiteral("results-left-behind")).isNull());
    QVERIFY(results.LeftList()->isVisible());
    QCOMPARE(results.LeftList()->count(), 1);
  }

  void stoppingOrARefusedCleanUpEndsTheRunForThePage() {
    ListDrives();
    QWidget window;
    window.resize(900, 640);
    CTempRecycleWidget page(SpacePartsOfApp(), &window);
    PaneView pane(&page);
    // The stopped run's own notices (its start, progress and end) reach the
    // program only after the stop: the end is awaited as the program hears
    // it, after the application's own handlers of the same notice.
    int ends = 0;
    QObject heardEnd;
    for (auto signal : {&CNqStateBaseInterface::Stopped, &CNqStateBaseInterface::Finished})
      connect(
          &GetApp()->FreeSpace().Cleaner(), signal, &heardEnd, [&ends] { ++ends; }, Qt::QueuedConnection);
    QVERIFY(GetApp()->FreeSpace().AnalyzeFreeSpace());
    GetApp()->FreeSpace().StopFreeSpace();
    QVERIFY(!FreeSpace().IsBusy());
    QCOMPARE(pane.heard, (QStringList{"started", "stopped"}));
    // The stop stays on show, through the stopped run's own end notice,
    // until the next run.
    const auto stopped_shown = [this] {
      return FreeSpace().progress.IsPresent() && FreeSpace().progress.Text() == "Operation was stopped." &&
             FreeSpace().progress.Percent() == 0;
    };
    QVERIFY(stopped_shown());
    QTRY_VERIFY_WITH_TIMEOUT(ends == 1, kTempWaitMs);
    QCOMPARE(pane.heard, (QStringList{"started", "stopped"}));
    QVERIFY(!FreeSpace().IsBusy());
    QVERIFY(stopped_shown());
    QCOMPARE(page.Progress()->Pages()->currentIndex(), 1);
    QVERIFY(page.DriveTable()->isEnabled());
    for (const auto& [root, drive] : FreeSpace().drives) QCOMPARE(drive.status, 0u);
    QTRY_VERIFY_WITH_TIMEOUT(Idle(GetApp()->FreeSpace().Cleaner()), kTempWaitMs);

    // An advice naming a file outside the temporary folders: the cleaner
    // refuses it and the user is told so.
    TempDriveAdvice outside;
    outside.drive = u"C:\\";
    outside.files = {{u"C:\\Keep\\important.doc", 10}};
    MakeFile(u"C:\\Keep\\important.doc", "0123456789");
    FreeSpace().AdviceModel()->SetAdvice({outside});
    CBoxAnswer answer(QMessageBox::Ok);
    QVERIFY(!GetApp()->FreeSpace().CleanFreeSpace());
    QCOMPARE(answer.seen, QStringList{"Reclaim Free Space Error|An error occured trying to reclaim free space."});
    QVERIFY(!FreeSpace().IsBusy());
    QVERIFY2(!FreeSpace().progress.IsPresent(), "the next run's start did not replace the stop");
    QVERIFY(std::filesystem::exists(Host(u"C:\\Keep\\important.doc")));
  }
};

CALVORIX_TEST_CLASS_MAIN(TempRecyclePageScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("temp-recycle-page");
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    std::fprintf(stderr, "FAIL: %s\n", failed.c_str());
    return 1;
  }
  // A second folder drive beside C:, with its own temporary files and bin.
  const std::filesystem::path e = machine.Prefix() / "drive_e";
  std::filesystem::create_directories(e);
  if (win::fs::AttachDrive('E', e) != 0) {
    std::fprintf(stderr, "FAIL: drive E:\n");
    return 1;
  }
  CApp app(argc, argv);
  TempRecyclePageScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "TempRecyclePageScreenTest.moc"
