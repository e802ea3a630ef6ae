// The main window with the home page and the upper panel in a real X
// server, over the real engine, agent and tools of a test machine with
// four image drives (FAT16, FAT32, NTFS and a fragmented FAT32):
// "Check PC Performance" runs the
// real registry, temporary-file, trace and drive analyses; the bar fills,
// the rating view comes back and the dial sweeps to the new rating. A check
// whose trace eraser is gone still ends. Pictures before, during and after
// go to the screenshot folder.
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <memory>

#include "gui/core/App.h"
#include "gui/core/MainWindow.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelHome.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/AccLabel.h"
#include "gui/pages/home/AnimatedGauge.h"
#include "gui/pages/home/HealthCheckWidget.h"
#include "gui/pages/home/HealthStatusTab.h"
#include "gui/pages/home/HomeWidget.h"
#include "gui/pages/home/RatingBoxWidget.h"
#include "gui/pages/home/StatusDetailsWidget.h"
#include "gui/pages/home/UpperPanel.h"
#include "gui/program/MainWindowParts.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "gui/testsupport/Screenshot.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"

namespace {

constexpr int kCheckWait = 120000;  // every analysis of a loaded machine

std::filesystem::path g_prefix;

bool IsImageDrive(const DriveEntry& drive) {
  return drive.Name == u"G:\\" || drive.Name == u"H:\\" || drive.Name == u"I:\\" || drive.Name == u"J:\\";
}

// The .reg text of the program's settings key, as the prefix tool exports
// it.
QString ExportedSettings() {
  const QString file = QString::fromStdString((g_prefix / "settings.reg").string());
  QProcess tool;
  tool.start(qEnvironmentVariable("CALVORIX_BIN_DIR") + u"/cvxprefix"_qs,
             {u"reg-export"_qs, u"HKEY_CURRENT_USER\\Software\\Ostrel\\Calvorix\\2.0"_qs, file});
  if (!tool.waitForFinished(60000) || tool.exitCode() != 0) return QString();
  QFile exported(file);
  if (!exported.open(QIODevice::ReadOnly)) return QString();
  const QByteArray bytes = exported.readAll();
  // Exports are UTF-16 with a byte-order mark.
  if (bytes.startsWith("\xff\xfe"))
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData() + 2), (bytes.size() - 2) / 2);
  return QString::fromUtf8(bytes);
}

// How a light title reads on its band, as the widget draws itself: the
// share of its pixels that are band (relative luminance under 0.5) and the
// contrast ratio of its lightest pixel to the band's mean, as the usual
// accessibility rules measure it. Taken from the whole window, so that what
// shows through a transparent label counts.
struct TitleLook {
  double bandShare = 0, contrast = 0;
};
double RelativeLuminance(QRgb pixel) {
  const auto linear = [](int channel) {
    const double c = channel / 255.0;
    return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  };
  return 0.2126 * linear(qRed(pixel)) + 0.7152 * linear(qGreen(pixel)) + 0.0722 * linear(qBlue(pixel));
}
TitleLook LookOf(QWidget* widget) {
  QWidget* window = widget->window();
  const QImage image = window->grab(QRect(widget->mapTo(window, QPoint(0, 0)), widget->size())).toImage();
  TitleLook look;
  double band_sum = 0, lightest = 0, band = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const double l = RelativeLuminance(image.pixel(x, y));
      lightest = std::max(lightest, l);
      if (l < 0.5) band_sum += l, ++band;
    }
  if (band == 0) return look;
  look.bandShare = band / (double(image.width()) * image.height());
  look.contrast = (lightest + 0.05) / (band_sum / band + 0.05);
  return look;
}

int ImageDrives() {
  const auto& drives = GetApp()->ModelSet().Defrager()->drives;
  return static_cast<int>(
      std::count_if(drives.begin(), drives.end(), [](const auto& e) { return IsImageDrive(e.second); }));
}

std::string AttachMoreDrives() {
  const std::filesystem::path images = g_prefix / "images";
  const std::string fat32 = (images / "h.img").string(), ntfs = (images / "i.img").string();
  if (RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", fat32, "65536"}) != 0) return "the FAT32 image";
  if (RunProgram("/usr/bin/truncate", {"-s", "16M", ntfs}) != 0 ||
      RunProgram("/usr/sbin/mkntfs", {"-F", "-Q", "-q", ntfs}) != 0)
    return "the NTFS image";
  if (win::fs::AttachDrive('H', fat32) != 0 || win::fs::AttachDrive('I', ntfs) != 0) return "attaching the images";
  const std::filesystem::path fragmented = g_prefix / "fragmented";
  std::filesystem::create_directories(fragmented);
  if (RunProgram("/bin/bash",
                 {std::string(std::getenv("CALVORIX_SOURCE_DIR")) + "/gui/pages/optimize/tests/MakeFragmentedImages.sh",
                  fragmented.string()}) != 0)
    return "the fragmented image";
  if (win::fs::AttachDrive('J', fragmented / "h.img") != 0) return "attaching J:";
  return {};
}

}  // namespace

class HomeScreenTest : public QObject {
  Q_OBJECT

  int m_supportDialogs = 0;
  // One window for the whole run, as in the program: its views stay
  // registered with the application object for the process's life.
  std::unique_ptr<CMainWindow> m_window;
  // Message boxes the controller opened: recorded and answered.
  QStringList m_boxes;
  QTimer m_boxWatch;

 private slots:
  void initTestCase() {
    connect(&m_boxWatch, &QTimer::timeout, this, [this] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      m_boxes << box->windowTitle() + u'|' + box->text();
      qInfo("message box: %s", qPrintable(m_boxes.last()));
      box->done(QMessageBox::Ok);
    });
    m_boxWatch.start(100);
    m_window = std::make_unique<CMainWindow>();
    m_window->resize(1000, 760);
    CApp::SetSupportDialogHook([this](QWidget*) { ++m_supportDialogs; });
  }

  void theSkinChoiceLivesInThePrefixRegistry() {
    CMainWindow& window = *m_window;
    auto* panel = window.findChild<CUpperPanel*>();
    QVERIFY(panel);
    QVERIFY2(ExportedSettings().contains(u"\"ThemeChoice\"=dword:00000000"_qs), qPrintable(ExportedSettings()));
    panel->BlackAction()->trigger();
    QCOMPARE(GetApp()->ModelSet().Skin().Type(), 2);
    QVERIFY2(ExportedSettings().contains(u"\"ThemeChoice\"=dword:00000002"_qs), qPrintable(ExportedSettings()));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(!Screenshot(&window, u"home"_qs, u"nighttime-black"_qs).isNull());
    panel->BlueAction()->trigger();
    QCOMPARE(GetApp()->ModelSet().Skin().Type(), 0);
  }

  // The page titles are white in every skin, so what lies behind them must
  // be dark whatever the skin's own header colours are.
  void thePageTitlesAreLightOnDarkInEverySkin() {
    CMainWindow& window = *m_window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* panel = window.findChild<CUpperPanel*>();
    QVERIFY(panel);
    for (QAction* skin : {panel->BlueAction(), panel->GrayAction(), panel->BlackAction()}) {
      skin->trigger();
      int shown = 0;
      for (QLabel* title : window.findChildren<QLabel*>()) {
        if (!title->property("pageTitle").toBool() || !title->isVisible() || title->text().isEmpty()) continue;
        ++shown;
        const QString name = title->objectName();
        const TitleLook look = LookOf(title);
        const QString where = skin->text() + u": "_qs + name;
        QVERIFY2(look.bandShare > 0.6, qPrintable(where + u" band share "_qs + QString::number(look.bandShare)));
        QVERIFY2(look.contrast >= 3.0, qPrintable(where + u" contrast "_qs + QString::number(look.contrast)));
      }
      QVERIFY2(shown > 0, qPrintable(skin->text()));
    }
    panel->BlueAction()->trigger();
    QCOMPARE(GetApp()->ModelSet().Skin().Type(), 0);
  }

  // A folder drive has no volume the engine can open: the check leaves it
  // out with the system's reason, goes on to the next drive, and rates the
  // area from the drives it analysed. Alone, every drive is refused inside
  // the check's own start: the other three areas are still awaited.
  void aDriveThatCannotBeAnalysedIsLeftOutOfTheRating_data() {
    QTest::addColumn<bool>("withImages");
    QTest::newRow("beside the image drives") << true;
    QTest::newRow("alone") << false;
  }
  void aDriveThatCannotBeAnalysedIsLeftOutOfTheRating() {
    QFETCH(bool, withImages);
    CMainWindow& window = *m_window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* page = window.findChild<CHomeWidget*>();
    QVERIFY(page);
    CRatingBoxWidget* box = page->HealthCheck()->RatingBox();
    auto& drives = GetApp()->ModelSet().Defrager()->drives;
    // The drives this case leaves out of the model come back for the next.
    const auto restore = qScopeGuard([] { GetApp()->Optimize().RefreshOptimizeDrives(); });
    GetApp()->Optimize().RefreshOptimizeDrives();
    QTRY_COMPARE_WITH_TIMEOUT(ImageDrives(), 4, 60000);
    // One folder drive, beside the image drives or alone.
    const auto is_folder = [](const auto& entry) { return !IsImageDrive(entry.second); };
    const auto folder = std::find_if(drives.begin(), drives.end(), is_folder);
    QVERIFY(folder != drives.end());
    const std::u16string folder_volume = folder->first;
    const QString folder_name = QString::fromStdU16String(folder->second.Name);
    std::erase_if(drives,
                  [&](const auto& entry) { return entry.first != folder_volume && (is_folder(entry) || !withImages); });
    QCOMPARE(drives.size(), size_t(withImages ? 5 : 1));
    m_boxes.clear();

    box->CheckButton()->click();
    QCOMPARE(page->PendingAreas(), withImages ? 4 : 3);
    QTRY_VERIFY_WITH_TIMEOUT(page->PendingAreas() == 0, kCheckWait);
    QTRY_VERIFY_WITH_TIMEOUT(box->CheckButton()->isEnabled(), kCheckWait);
    QCOMPARE(m_boxes, QStringList());
    const CModelHome& home = *GetApp()->ModelSet().Home();
    for (const PaneStatus* area : {&home.registryStatus, &home.freeSpaceStatus, &home.tracesStatus})
      QVERIFY2(area->health != HealthInProgress, qPrintable(area->text));
    const PaneStatus& status = home.optimizeStatus;
    if (withImages)
      QVERIFY2(status.health == HealthExcellent || status.health == HealthFair || status.health == HealthPoor,
               qPrintable(status.text));
    QVERIFY2(status.text.contains(folder_name.toHtmlEscaped()), qPrintable(status.text));
    QVERIFY2(status.text.contains(u"could not be analysed"_qs), qPrintable(status.text));
    if (!withImages) return;
    // The user reads it by choosing the Optimization row.
    QTest::mouseClick(page->StatusDetails()->Row(3), Qt::LeftButton);
    const QList<QLabel*> labels = page->StatusDetails()->findChildren<QLabel*>();
    QVERIFY(std::any_of(labels.begin(), labels.end(), [&](QLabel* label) {
      return label->isVisible() && label->text().contains(folder_name.toHtmlEscaped());
    }));
    // Whole, to its last line, inside the section.
    auto* infoBox = page->StatusDetails()->findChild<CHealthStatusInfoBox*>();
    QVERIFY(infoBox);
    auto* text = infoBox->Label();
    QTRY_VERIFY2(
        text->heightForWidth(text->width()) <= text->height(),
        qPrintable(QStringLiteral("needs %1, has %2").arg(text->heightForWidth(text->width())).arg(text->height())));
    QVERIFY(page->StatusDetails()->rect().contains(infoBox->geometry()));
    QVERIFY(!Screenshot(&window, u"home"_qs, u"drive-left-out"_qs).isNull());
  }

  void theCheckRunsEveryAreaAndShowsTheNewRating() {
    CMainWindow& window = *m_window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* page = window.findChild<CHomeWidget*>();
    QVERIFY(page);
    QVERIFY(window.findChild<CUpperPanel*>());
    CRatingBoxWidget* box = page->HealthCheck()->RatingBox();
    auto& drives = GetApp()->ModelSet().Defrager()->drives;
    QTRY_COMPARE_WITH_TIMEOUT(ImageDrives(), 4, 60000);
    // Only the image drives: the machine's folder drives have no volume
    // the engine can analyse.
    std::erase_if(drives, [](const auto& entry) { return !IsImageDrive(entry.second); });
    const int drive_count = static_cast<int>(drives.size());
    QCOMPARE(drive_count, 4);
    QVERIFY(!Screenshot(&window, u"home"_qs, u"before-check"_qs).isNull());

    box->CheckButton()->click();
    QCOMPARE(page->PendingAreas(), 4);
    QCOMPARE(box->ProgressMaximum(), drive_count * 100 + 300);
    QVERIFY(box->IsShowingProgress());
    QVERIFY(!box->CheckButton()->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(box->ProgressValue() > 0 || page->PendingAreas() < 4, kCheckWait);
    QVERIFY(!Screenshot(&window, u"home"_qs, u"during-check"_qs).isNull());

    QTRY_VERIFY_WITH_TIMEOUT(page->PendingAreas() == 0, kCheckWait);
    QVERIFY(!box->IsShowingProgress());
    QTRY_VERIFY_WITH_TIMEOUT(box->CheckButton()->isEnabled(), kCheckWait);
    QCOMPARE(m_boxes, QStringList());
    const CModelHome& home = *GetApp()->ModelSet().Home();
    for (const PaneStatus* area :
         {&home.registryStatus, &home.freeSpaceStatus, &home.tracesStatus, &home.optimizeStatus})
      QVERIFY2(area->health != HealthInProgress, qPrintable(area->text));
    // The dial sweeps on the window's own clock to the overall rating.
    const int target[] = {0, 0, 1, 5, 9};
    const int overall = home.overallStatus.health;
    QVERIFY(overall >= 0 && overall <= 4);
    QTRY_VERIFY_WITH_TIMEOUT(!page->HealthCheck()->Gauge()->IsSweeping(), 30000);
    QCOMPARE(page->HealthCheck()->Gauge()->CurrentFrame(), target[overall]);
    QVERIFY(!Screenshot(&window, u"home"_qs, u"after-check"_qs).isNull());

    // Without its trace eraser the check asks for support and still ends.
    GetApp()->Traces().TraceEraser().Disconnect();
    box->CheckButton()->click();
    QCOMPARE(m_supportDialogs, 1);
    QCOMPARE(page->PendingAreas(), 3);
    QCOMPARE(box->ProgressMaximum(), drive_count * 100 + 200);
    QTRY_VERIFY_WITH_TIMEOUT(page->PendingAreas() == 0, kCheckWait);
    QVERIFY(!box->IsShowingProgress());
    QTRY_VERIFY_WITH_TIMEOUT(box->CheckButton()->isEnabled(), kCheckWait);
  }

  // The rating is the worst fragmentation the last analyses left, for as
  // long as the statistics keep them: a drive without statistics (a folder
  // drive, which no check can analyse) is left out of it rather than making
  // it unknown, as it would be after a restart, when the program no longer
  // knows which drives the last check could not analyse.
  void theRatingKeepsTheLastCheckWithDrivesNeverAnalysed() {
    CMainWindow& window = *m_window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* page = window.findChild<CHomeWidget*>();
    CRatingBoxWidget* box = page->HealthCheck()->RatingBox();
    auto& drives = GetApp()->ModelSet().Defrager()->drives;
    GetApp()->Optimize().RefreshOptimizeDrives();
    QTRY_COMPARE_WITH_TIMEOUT(ImageDrives(), 4, 60000);
    // A check of the image drives alone: none is refused.
    std::erase_if(drives, [](const auto& entry) { return !IsImageDrive(entry.second); });
    box->CheckButton()->click();
    QTRY_VERIFY_WITH_TIMEOUT(page->PendingAreas() == 0, kCheckWait);
    QTRY_VERIFY_WITH_TIMEOUT(box->CheckButton()->isEnabled(), kCheckWait);
    double worst = -1;
    for (const auto& [volume, drive] : drives)
      if (drive.fragmentation) worst = std::max(worst, *drive.fragmentation);
    QVERIFY(worst > 0);  // J: is fragmented
    const QString shown = QString::number(worst, 'f', 1).remove(QRegularExpression(u"\\.0$"_qs)) + u'%';
    const PaneStatus checked = GetApp()->ModelSet().Home()->optimizeStatus;
    QVERIFY2(checked.health != HealthUndefined && checked.text.contains(shown),
             qPrintable(checked.text + u" / "_qs + shown));

    // The folder drives come back, as a restarted program lists them.
    GetApp()->Optimize().RefreshOptimizeDrives();
    QVERIFY(ImageDrives() < static_cast<int>(drives.size()));
    GetApp()->Health().UpdateAllHealth();
    const PaneStatus& again = GetApp()->ModelSet().Home()->optimizeStatus;
    QCOMPARE(again.health, checked.health);
    QVERIFY2(again.text.contains(shown), qPrintable(again.text));
    QVERIFY(!Screenshot(&window, u"home"_qs, u"rating-kept"_qs).isNull());
  }

  // The idle window sleeps: its clock runs only while the dial sweeps or an
  // area's icon is busy.
  void theClockRunsOnlyWhileSomethingAnimates() {
    CMainWindow& window = *m_window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    CAnimatedGauge* gauge = window.findChild<CHomeWidget*>()->HealthCheck()->Gauge();
    // Once the last check's sweep has ended (one to its own frame never moves).
    QTRY_VERIFY_WITH_TIMEOUT(!window.IsAnimating(), 30000);

    if (gauge->CurrentFrame() == 9)
      gauge->SetPoor();
    else
      gauge->SetExcellent();
    QVERIFY(window.IsAnimating());
    QTRY_VERIFY_WITH_TIMEOUT(!gauge->IsSweeping(), 30000);  // on the clock's ticks
    QVERIFY(!window.IsAnimating());

    window.SetProgressIconBusy(CModelCommon::PaneOptimize, true);
    QVERIFY(window.IsAnimating());
    window.SetProgressIconBusy(CModelCommon::PaneOptimize, false);
    QVERIFY(!window.IsAnimating());
  }
};

CALVORIX_TEST_CLASS_MAIN(HomeScreenTest) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  CGuiTestMachine machine("home-screen");
  std::string failed = machine.Start();
  if (failed.empty()) {
    g_prefix = machine.Prefix();
    failed = AttachMoreDrives();
  }
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  InstallMainWindowParts();
  CApp app(argc, argv);
  HomeScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "HomeScreenTest.moc"
