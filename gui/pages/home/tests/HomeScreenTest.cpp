// The main window with the home page and the upper panel in a real X
// server, over the real engine, agent and tools of a test machine with
// three image drives (FAT16, FAT32, NTFS): "Check PC Performance" runs the
// real registry, temporary-file, trace and drive analyses; the bar fills,
// the rating view comes back and the dial sweeps to the new rating. A check
// whose trace eraser is gone still ends. Pictures before, during and after
// go to the screenshot folder.
#include <QPushButton>
#include <QtTest>
#include <filesystem>

#include "AnimatedGauge.h"
#include "App.h"
#include "GuiTestMachine.h"
#include "HealthCheckWidget.h"
#include "HomeWidget.h"
#include "MainWindow.h"
#include "MainWindowParts.h"
#include "ModelDefrager.h"
#include "ModelHome.h"
#include "ModelSet.h"
#include "RatingBoxWidget.h"
#include "ScreenTest.h"
#include "Screenshot.h"
#include "TestSupport.h"
#include "UpperPanel.h"
#include "win/fs.h"

namespace {

constexpr int kCheckWait = 300000;  // every analysis of a loaded machine

std::filesystem::path g_prefix;

std::string AttachMoreDrives() {
  const std::filesystem::path images = g_prefix / "images";
  const std::string fat32 = (images / "h.img").string(), ntfs = (images / "i.img").string();
  if (RunProgram("/usr/sbin/mkfs.fat", {"-C", "-F", "32", fat32, "65536"}) != 0) return "the FAT32 image";
  if (RunProgram("/usr/bin/truncate", {"-s", "16M", ntfs}) != 0 ||
      RunProgram("/usr/sbin/mkntfs", {"-F", "-Q", "-q", ntfs}) != 0)
    return "the NTFS image";
  if (win::fs::AttachDrive('H', fat32) != 0 || win::fs::AttachDrive('I', ntfs) != 0) return "attaching the images";
  return {};
}

}  // namespace

class HomeScreenTest : public QObject {
  Q_OBJECT

  int m_supportDialogs = 0;

 private slots:
  void initTestCase() {
    CApp::SetSupportDialogHook([this](QWidget*) { ++m_supportDialogs; });
  }

  void theCheckRunsEveryAreaAndShowsTheNewRating() {
    CMainWindow window;
    window.resize(1000, 760);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* page = window.findChild<CHomeWidget*>();
    QVERIFY(page);
    QVERIFY(window.findChild<CUpperPanel*>());
    CRatingBoxWidget* box = page->HealthCheck()->RatingBox();
    const auto& drives = GetModelSet().Defrager()->drives;
    QTRY_VERIFY_WITH_TIMEOUT(drives.size() >= 3, 60000);
    const int drive_count = static_cast<int>(drives.size());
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
    const CModelHome& home = *GetModelSet().Home();
    for (const PaneStatus* area : {&home.registryStatus, &home.freeSpaceStatus, &home.tracesStatus, &home.optimizeStatus})
      QVERIFY2(area->health != HealthInProgress, qPrintable(area->text));
    // The dial sweeps on the window's own clock to the overall rating.
    const int target[] = {0, 0, 1, 5, 9};
    const int overall = home.overallStatus.health;
    QVERIFY(overall >= 0 && overall <= 4);
    QTRY_VERIFY_WITH_TIMEOUT(!page->HealthCheck()->Gauge()->IsSweeping(), 30000);
    QCOMPARE(page->HealthCheck()->Gauge()->CurrentFrame(), target[overall]);
    QVERIFY(!Screenshot(&window, u"home"_qs, u"after-check"_qs).isNull());

    // Without its trace eraser the check asks for support and still ends.
    GetApp()->TraceEraser().Disconnect();
    box->CheckButton()->click();
    QCOMPARE(m_supportDialogs, 1);
    QCOMPARE(page->PendingAreas(), 3);
    QCOMPARE(box->ProgressMaximum(), drive_count * 100 + 200);
    QTRY_VERIFY_WITH_TIMEOUT(page->PendingAreas() == 0, kCheckWait);
    QVERIFY(!box->IsShowingProgress());
    QTRY_VERIFY_WITH_TIMEOUT(box->CheckButton()->isEnabled(), kCheckWait);
  }
};

int main(int argc, char** argv) {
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
