// The space explorer's map pane under X: it scans a FAT image drive of a
// test machine, then shows the map, the legend and the progress bar with
// the folder; the controller's announcements are recorded in order.
#include <QAbstractButton>
#include <QMessageBox>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>

#include "gui/foundation/Numbers.h"
#include "gui/pages/space/FileLightPane.h"
#include "gui/pages/space/FileLightWidget.h"
#include "gui/testsupport/RecordingFreeSpaceController.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"

namespace fs = std::filesystem;

namespace {

// The space explorer's announcements among the controller's calls.
QStringList Announcements(const CRecordingFreeSpaceController& controller) {
  QStringList found;
  for (const QString& call : controller.Calls())
    if (call.startsWith(u"SpaceExplorer"_qs)) found << call;
  return found;
}

// Turns the announcements into the page's calls, as the hosting tab does.
class CPageController : public CRecordingFreeSpaceController {
 public:
  CFileLightWidget* page = nullptr;
  void SpaceExplorerStarted() override {
    CRecordingFreeSpaceController::SpaceExplorerStarted();
    page->StartScan();
  }
  void SpaceExplorerStopped() override {
    CRecordingFreeSpaceController::SpaceExplorerStopped();
    page->StopScan();
  }
  void SpaceExplorerCompleted() override {
    CRecordingFreeSpaceController::SpaceExplorerCompleted();
    page->ResetScanState();
  }
};

}  // namespace

class SpacePaneScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    m_prefix.emplace("space-pane-screen");
    QCOMPARE(win::registry::InitializeMachine(), 0);
    const fs::path source = m_prefix->root() / "source";
    fs::create_directories(source / "Games" / "Saves");
    fs::create_directories(source / "Documents");
    auto write = [](const fs::path& path, size_t bytes) {
      std::ofstream(path, std::ios::binary) << std::string(bytes, 'x');
    };
    write(source / "Games" / "game.dat", 1500000);
    write(source / "Games" / "Saves" / "slot1.sav", 400000);
    write(source / "Documents" / "report.doc", 700000);
    write(source / "movie.avi", 2000000);
    const fs::path image = m_prefix->root() / "g.img";
    QCOMPARE(RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", image.string(), "40000"}), 0);
    QCOMPARE(std::system(
                 ("MTOOLS_SKIP_CHECK=1 mcopy -s -i '" + image.string() + "' '" + source.string() + "'/* ::/").c_str()),
             0);
    QCOMPARE(win::fs::AttachDrive('G', image), DWORD(0));
  }

  void scanShowsMapAndLegend() {
    CRecordingFreeSpaceController controller;
    CFileLightPane pane(controller);
    pane.resize(520, 480);
    pane.show();
    QVERIFY(QTest::qWaitForWindowExposed(&pane));
    QVERIFY(!pane.ProgressBar()->isVisible());
    pane.SetCurrentDir("G:/");
    QCOMPARE(pane.Folder(), QString("G:\\"));
    QSignalSpy updated(&pane, &CFileLightPane::Updated);
    QSignalSpy busy(&pane, &CFileLightPane::Busy);
    pane.OnStartScan();
    QVERIFY(pane.IsBusy());
    pane.OnStartScan();  // ignored while busy
    QVERIFY(QTest::qWaitFor([&] { return updated.size() == 1; }, 60000));
    QCOMPARE(Announcements(controller), QStringList({"SpaceExplorerStarted()", "SpaceExplorerCompleted()"}));
    QCOMPARE(busy.size(), 2);
    QCOMPARE(busy[1][0].toBool(), false);
    QVERIFY(pane.Legend()->isVisible());
    QVERIFY(pane.ProgressBar()->isVisible());
    QCOMPARE(pane.ProgressBar()->text(), QString("G:\\"));

    const QImage picture = Screenshot(&pane, "space-pane", "image-drive");
    QVERIFY(!picture.isNull());
    // movie.avi is the widest segment of ring 0: a file, blue.
    CFileLightControl* control = pane.Control();
    const double w = control->RingWidth();
    QVERIFY(w >= 16);
    const QPointF c = QRectF(control->rect()).center();
    bool foundMovie = false;
    for (double degrees = 0; degrees < 360; degrees += 5) {
      const double radians = degrees * M_PI / 180;
      const QPointF at = c + QPointF(1.5 * w * std::cos(radians), -1.5 * w * std::sin(radians));
      if (control->HitTest(at).segment.Name() != "movie.avi") continue;
      const QColor colour = PixelAt(picture, &pane, control, at.toPoint());
      QVERIFY2(colour.blue() > 200 && colour.red() < 170, qPrintable(ColourText(colour)));
      foundMovie = true;
      break;
    }
    QVERIFY(foundMovie);

    // A folder clicked in the map is reported with "/" separators.
    QSignalSpy selected(&pane, &CFileLightPane::DirSelected);
    pane.OnFolderClicked("G:\\Games");
    QCOMPARE(selected[0][0].toString(), QString("G:/Games"));
  }

  void stopClearsTheMap() {
    CRecordingFreeSpaceController controller;
    CFileLightPane pane(controller);
    pane.resize(400, 400);
    pane.SetCurrentDir("G:\\");
    QSignalSpy updated(&pane, &CFileLightPane::Updated);
    pane.OnStartScan();
    pane.OnStopScan();
    QVERIFY(!pane.IsBusy());
    // Stop after the worker ended still reports Stopped, so the map is
    // empty either way and the stop is announced.
    QVERIFY(Announcements(controller).contains("SpaceExplorerStopped()"));
    QCoreApplication::processEvents();
    QCOMPARE(pane.Control()->MapImage().pixelColor(200, 150).alpha(), 0);
    // A completion that was queued before the stop changes nothing.
    pane.OnScanCompleted();
    QCOMPARE(pane.Control()->MapImage().pixelColor(200, 150).alpha(), 0);
    QVERIFY(!Announcements(controller).contains("SpaceExplorerCompleted()"));
    QCOMPARE(updated.size(), 0);
  }

  void pageScansTheChosenDrive() {
    CPageController controller;
    CFileLightWidget page(controller, nullptr, nullptr, {}, [] { return QStringList{"G:\\"}; });
    controller.page = &page;
    page.resize(900, 520);
    page.ConnectViews();
    QCOMPARE(page.CurrentFolder(), QString("G:/"));
    QSignalSpy updated(page.Pane(), &CFileLightPane::Updated);
    controller.SpaceExplorerStarted();  // the start button
    QVERIFY(QTest::qWaitFor([&] { return updated.size() == 1; }, 60000));
    QCOMPARE(Announcements(controller),
             QStringList({"SpaceExplorerStarted()", "SpaceExplorerStarted()", "SpaceExplorerCompleted()"}));
    QVERIFY(!page.Pane()->IsBusy());
    // The tree's size column shows what the scan found for every folder,
    // the drive itself included; files keep their own sizes.
    CTreePaneModel* model = page.Tree()->Model();
    auto sizeText = [&](const QString& path) {
      return model->index(path).siblingAtColumn(CTreePaneModel::ColumnSize).data().toString();
    };
    QCOMPARE(sizeText("G:/"), FormatSizeText(4600000));
    QCOMPARE(sizeText("G:/Games"), FormatSizeText(1900000));
    QCOMPARE(sizeText("G:/Games/Saves"), FormatSizeText(400000));
    QCOMPARE(sizeText("G:/Documents"), FormatSizeText(700000));
    QCOMPARE(sizeText("G:/movie.avi"), FormatSizeText(2000000));
    page.Tree()->SetCurrentDir("G:/Games");
    QCOMPARE(page.CurrentFolder(), QString("G:/Games"));
    QCOMPARE(page.Pane()->Folder(), QString("G:\\Games"));
    const QImage picture = Screenshot(&page, "space-page", "image-drive");
    QVERIFY(!picture.isNull());
    // The map's centre shows the total; a ring-0 segment is painted.
    CFileLightControl* control = page.Pane()->Control();
    const QPointF c = QRectF(control->rect()).center();
    const QColor ring = PixelAt(picture, &page, control, (c + QPointF(0, 1.5 * control->RingWidth())).toPoint());
    QVERIFY2(ring != page.palette().color(QPalette::Window), qPrintable(ColourText(ring)));

    // A folder clicked in the map becomes current and is scanned at once.
    control->FolderClicked("G:\\Games");
    QCOMPARE(page.CurrentFolder(), QString("G:/Games"));
    QVERIFY(QTest::qWaitFor([&] { return updated.size() == 2; }, 60000));
    QCOMPARE(control->MapImage().isNull(), false);
    // The sizes are those of the last scan.
    QCOMPARE(sizeText("G:/Games"), FormatSizeText(1900000));
    QCOMPARE(sizeText("G:/Documents"), QString());
  }

  void startWithoutAFolderWarns() {
    CPageController controller;
    CFileLightWidget page(controller, nullptr, nullptr, {}, [] { return QStringList{}; });
    controller.page = &page;
    page.ConnectViews();
    QVERIFY(page.CurrentFolder().isEmpty());
    QString text;
    auto* timer = new QTimer(&page);
    connect(timer, &QTimer::timeout, [&] {
      if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
        timer->stop();
        text = box->windowTitle() + ": " + box->text();
        box->button(QMessageBox::Ok)->click();
      }
    });
    timer->start(10);
    QSignalSpy started(&page, &CFileLightWidget::Started);
    controller.SpaceExplorerStarted();
    QCOMPARE(text, QString("Nothing Selected: Please select a drive or folder to analyze."));
    QVERIFY(QTest::qWaitFor([&] { return Announcements(controller).contains("SpaceExplorerStopped()"); }, 60000));
    QCOMPARE(started.size(), 0);
    QVERIFY(!page.Pane()->IsBusy());
  }

 private:
  std::optional<TestPrefix> m_prefix;
};

CALVORIX_SCREEN_TEST_MAIN(SpacePaneScreenTest)
#include "SpacePaneScreenTest.moc"
