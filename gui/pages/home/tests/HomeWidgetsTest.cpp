// The home page's widgets offscreen, on the real application object of a
// test machine: the dial, the performance check panel, the rating box, the
// status details, the status bar, the upper panel's skin choice and help
// file, and the home page's check arithmetic. The page's controller calls
// are recorded; the starts the application would broadcast are sent to the
// page by the recording controller as the application sends them, during
// the call.
#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>
#include <QVBoxLayout>
#include <filesystem>
#include <set>

#include "common/program/ProgramFolder.h"
#include "gui/core/App.h"
#include "gui/core/CustomStatusBar.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelHome.h"
#include "gui/core/ModelSet.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/AnimatedIcon.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/Skin.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/pages/home/AnimatedGauge.h"
#include "gui/pages/home/HealthCheckWidget.h"
#include "gui/pages/home/HealthStatusTab.h"
#include "gui/pages/home/HelpFile.h"
#include "gui/pages/home/HomeWidget.h"
#include "gui/pages/home/InfoBoxWidget.h"
#include "gui/pages/home/RatingBoxWidget.h"
#include "gui/pages/home/StatusDetailsWidget.h"
#include "gui/pages/home/UpperPanel.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/RecordingController.h"
#include "gui/testsupport/RecordingFreeSpaceController.h"
#include "gui/testsupport/RecordingHealthController.h"
#include "gui/testsupport/RecordingOptimizeController.h"
#include "gui/testsupport/RecordingRegistryController.h"
#include "gui/testsupport/RecordingTracesController.h"
#include "gui/testsupport/TestMain.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

// Compares pixels as images, since QPixmap has no comparison of its own. A null first picture
// fails, so two pictures that both failed to load do not pass as the same.
bool SamePicture(const QPixmap& a, const QPixmap& b) { return !a.isNull() && a.toImage() == b.toImage(); }

// The page the starting controllers below tell of a start, and the
// operations they refuse.
struct CStartTarget {
  // Null until the test has built its page, because the page needs the controller's parts for its
  // own construction. Calls made before the test sets this are recorded but send no start.
  CHomeWidget* page = nullptr;
  // Operation names without parentheses, such as OptimizeMultiStart. Only the two operations that
  // return nothing look here. The free-space and traces starts are refused through their recorded
  // result instead, so a test that refuses by name sets both.
  std::set<QString> refused;
};

// The optimisation area's part of CStartingController, in its log.
class CStartingOptimizeController : public CRecordingOptimizeController {
 public:
  // Keeps a reference, not a copy, so the page and the refusals a test sets later are seen at the
  // time of each call.
  CStartingOptimizeController(CCallRecorder* log, const CStartTarget& target)
      : CRecordingOptimizeController(log), m_target(target) {}
  void OptimizeMultiStart() override {
    // Recorded before the page is told, so the call stands in the log even when it is refused or
    // when the page reacts with calls of its own.
    CRecordingOptimizeController::OptimizeMultiStart();
    // One start is sent for the whole run, however many drives there are, and its name matches
    // none of the volumes in CTestDrives. A test that needs a start for a particular drive calls
    // OptimizeStarted itself.
    if (m_target.page && !m_target.refused.count(u"OptimizeMultiStart"_qs))
      m_target.page->OptimizeStarted(u"first"_qs.toStdU16String());
  }

 private:
  const CStartTarget& m_target;
};

// The registry area's part of CStartingController, in its log.
class CStartingRegistryController : public CRecordingRegistryController {
 public:
  CStartingRegistryController(CCallRecorder* log, const CStartTarget& target)
      : CRecordingRegistryController(log), m_target(target) {}
  void AnalyzeAllRegistry() override {
    CRecordingRegistryController::AnalyzeAllRegistry();
    // The call returns nothing, so a refusal can show itself only by the missing start. The page
    // has to notice that no RegistryAnalysisStarted came during its call.
    if (m_target.page && !m_target.refused.count(u"AnalyzeAllRegistry"_qs)) m_target.page->RegistryAnalysisStarted();
  }

 private:
  const CStartTarget& m_target;
};

// The privacy area's part of CStartingController, in its log.
class CStartingTracesController : public CRecordingTracesController {
 public:
  CStartingTracesController(CCallRecorder* log, const CStartTarget& target)
      : CRecordingTracesController(log), m_target(target) {}
  bool RescanTraces() override {
    // The recorded call's own result decides here, so a refusal is set with SetResult and the set
    // of refused names is not read.
    const bool started = CRecordingTracesController::RescanTraces();
    // Sent before the result is returned, so the page handles the start while it is still inside
    // its own call to RescanTraces.
    if (m_target.page && started) m_target.page->ProtectStarted(1, SectionTraces);
    return started;
  }

 private:
  const CStartTarget& m_target;
};

// The free-space area's part of CStartingController, in its log.
class CStartingFreeSpaceController : public CRecordingFreeSpaceController {
 public:
  CStartingFreeSpaceController(CCallRecorder* log, const CStartTarget& target)
      : CRecordingFreeSpaceController(log), m_target(target) {}
  bool AnalyzeAllFreeSpace() override {
    const bool started = CRecordingFreeSpaceController::AnalyzeAllFreeSpace();
    // As with the traces, the start goes out only on a true result and before the caller sees that
    // result. The section is fixed to the temporary files whatever the page asked for.
    if (m_target.page && started) m_target.page->SpaceStarted(SectionTempFiles);
    return started;
  }

 private:
  const CStartTarget& m_target;
};

// Records the controller calls and, for the operations the application
// starts with a broadcast, sends that start to the page during the call
// unless the operation is refused.
class CStartingController : public CRecordingController, public CStartTarget {
 public:
  // The page's parts with these stand-ins; the health area the
  // application's.
  CHomeWidgetParts HomeParts() {
    // Hands out this object and its members, so the controller has to outlive the page. The tests
    // declare it before the page, which makes it the later of the two to be destroyed.
    CApp& app = *GetApp();
    return {*this, app.Health(), m_registry, m_freeSpace, m_traces, m_optimize, app.ModelSet()};
  }

 private:
  // The first argument is this object as the log, the second the same object as the start target.
  // Both are bases and are complete before the members are made. With one log for all areas,
  // Calls() shows the order of calls across them.
  CStartingRegistryController m_registry{this, *this};
  CStartingTracesController m_traces{this, *this};
  CStartingOptimizeController m_optimize{this, *this};
  CStartingFreeSpaceController m_freeSpace{this, *this};
};

// The page's parts: the application's, but for the general and the health
// controller when given.
CHomeWidgetParts AppHomeParts(IController* controller = nullptr, IHealthController* health = nullptr) {
  // A null argument picks the application's own controller. Both branches give a reference to the
  // interface, so the application is passed on and not copied.
  CApp& app = *GetApp();
  return {controller ? *controller : app,
          health ? *health : app.Health(),
          app.Registry(),
          app.FreeSpace(),
          app.Traces(),
          app.Optimize(),
          app.ModelSet()};
}

// The optimisation model's drives replaced by `count` test drives for one
// scope.
class CTestDrives {
 public:
  // Moves the real drives out and then clears the map, because a map that has been moved from is
  // not guaranteed to be empty. Declare this before the page, so that the page sees the test
  // drives from its construction to its end.
  explicit CTestDrives(int count) : m_saved(std::move(Drives())) {
    Drives().clear();
    for (int i = 0; i < count; ++i) Add(i);
  }
  // Replaces the whole map, so drives added during the scope with Add go as well, not just the
  // first ones.
  ~CTestDrives() { Drives() = std::move(m_saved); }
  static std::map<std::u16string, DriveEntry>& Drives() { return GetApp()->ModelSet().Defrager()->drives; }
  // Makes a name in the form Windows gives its volumes: Volume(2) is \\?\Volume{test-2}\. The same
  // string is the key in the map and the name the page is told in its updates.
  static std::u16string Volume(int i) {
    return (u"\\\\?\\Volume{test-"_qs + QString::number(i) + u"}\\"_qs).toStdU16String();
  }
  // The lookup creates the entry when it is absent, and the volume name is then written into it so
  // that key and entry agree.
  static void Add(int i) { Drives()[Volume(i)].volumeGuid = Volume(i); }
  // Changes the model alone. The page learns of it only through a later UpdateDrive. Call Add
  // first for a new number, or the lookup creates an entry without its volume name.
  static void SetPercent(int i, double percent) { Drives()[Volume(i)].statusText.Set(QString(), percent); }

 private:
  std::map<std::u16string, DriveEntry> m_saved;
};

// Records what the desktop is asked to open.
// Closes each message box as it opens and records its title and text.
class CBoxCloser : public QObject {
 public:
  // A modal message box holds the test inside the call that opened it. This timer still fires in
  // the box's own event loop, which is how the box gets closed and the test goes on. The object
  // therefore has to exist before the action that may open a box.
  CBoxCloser() {
    connect(&m_poll, &QTimer::timeout, this, [this] {
      // The cast leaves any other modal window open and unrecorded. Only a QMessageBox is closed.
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      // Title and text are joined with a bar into one entry, so a test compares a single string
      // for each box. The icon goes to the same position in the other list.
      seen << box->windowTitle() + u'|' + box->text();
      icons << box->icon();
      // Ends the box as if OK had been pressed, so the blocked call returns.
      box->done(QMessageBox::Ok);
    });
    m_poll.start(10);
  }
  QStringList seen;
  QList<QMessageBox::Icon> icons;

 private:
  QTimer m_poll;
};

// Writes the locale as the hexadecimal text Windows keeps there, for example 00000407 for German.
// The value stays in the registry after the call, so a test that changes it has to write another
// one when it is done.
void SetUserLocale(const char16_t* locale) {
  win::UniqueKey key;
  RegCreateKeyExW(HKEY_CURRENT_USER, u"Control Panel\\International", 0, nullptr, 0, KEY_WRITE, nullptr, key.Put(),
                  nullptr);
  const std::u16string value(locale);
  // The size is in bytes and includes the ending null: eight characters and the null make 9 times
  // 2, 18 bytes.
  RegSetValueExW(key.Get(), u"Locale", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

// The stored skin choice: -1 when there is none.
long StoredTheme() {
  // A missing key, a missing value and a value that is not a DWORD all give -1, so a test can tell
  // a stored 0 from nothing stored.
  win::UniqueKey key;
  if (key.Open(HKEY_CURRENT_USER, CUpperPanel::kSettingsKey, KEY_READ) != ERROR_SUCCESS) return -1;
  DWORD value = 0, type = 0, size = sizeof(value);
  if (RegQueryValueExW(key.Get(), CUpperPanel::kThemeValue, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
      ERROR_SUCCESS)
    return -1;
  return type == REG_DWORD ? static_cast<long>(value) : -1;
}

// A negative number takes the stored choice away, the counterpart of the -1 from StoredTheme.
// Other numbers are written unchecked, which lets a test store a skin that does not exist.
void StoreTheme(long value) {
  win::UniqueKey key;
  RegCreateKeyExW(HKEY_CURRENT_USER, CUpperPanel::kSettingsKey, 0, nullptr, 0, KEY_WRITE, nullptr, key.Put(), nullptr);
  if (value < 0) {
    // The result is ignored because the value may already be absent, which is the state wanted.
    RegDeleteValueW(key.Get(), CUpperPanel::kThemeValue);
    return;
  }
  const DWORD dword = static_cast<DWORD>(value);
  RegSetValueExW(key.Get(), CUpperPanel::kThemeValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dword),
                 sizeof(dword));
}

// The one home model of the application, shared by every page and panel made here. What one test
// leaves in it the next would find, which is why init() resets it.
CModelHome& Home() { return *GetApp()->ModelSet().Home(); }

}  // namespace

// Qt Test runs the private slots one after another. A slot whose name ends in _data fills the
// table for the slot of the same name, which then runs once for each row. Because Q_OBJECT stands
// in a source file, the generated moc file is included at its end.
class HomeWidgetsTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and again before each data row, so skin, ratings and selection start
  // from the same state. The skin choice in the registry is not part of it: tests that depend on
  // it call StoreTheme themselves.
  void init() {
    GetApp()->SetSkin(0);
    Home().overallStatus = {};
    for (auto pane : {CModelCommon::PaneRegistry, CModelCommon::PaneFreeSpace, CModelCommon::PaneTraces,
                      CModelCommon::PaneOptimize})
      *Home().Status(pane) = {};
    Home().selectedSection = 0;
  }

  // ---- The dial ----

  void theGaugeSweepsOneFramePerTickAndTurnsBackWhereItStands() {
    // OnAnimate is called by hand, so each tick is counted exactly and the test does not depend on
    // a running timer.
    CAnimatedGauge gauge;
    QCOMPARE(gauge.sizeHint(), QSize(184, 180));
    gauge.SetExcellent();
    for (int frame = 1; frame <= 9; ++frame) {
      gauge.OnAnimate();
      QCOMPARE(gauge.CurrentFrame(), frame);
    }
    QVERIFY(gauge.IsSweeping());
    gauge.OnAnimate();  // the tick after the target ends the sweep
    QVERIFY(!gauge.IsSweeping());
    QCOMPARE(gauge.CurrentFrame(), 9);

    CAnimatedGauge turning;
    turning.SetExcellent();
    // Six ticks leave the needle at frame 6, on its way to 9. The turn has to start from there and
    // not from the end of the first sweep.
    for (int tick = 0; tick < 6; ++tick) turning.OnAnimate();
    QCOMPARE(turning.CurrentFrame(), 6);
    turning.SetPoor();
    // Poor rests at frame 1, so five ticks lead from 6 down to 1. The sixth tick finds the target
    // reached and ends the sweep, as on the way up.
    for (int frame : {5, 4, 3, 2, 1}) {
      turning.OnAnimate();
      QCOMPARE(turning.CurrentFrame(), frame);
    }
    turning.OnAnimate();
    QVERIFY(!turning.IsSweeping());
    QCOMPARE(turning.CurrentFrame(), 1);

    CAnimatedGauge resting;
    // A new dial already stands at frame 0, the place for unknown, so ticks must not move it.
    resting.SetUnknown();
    for (int tick = 0; tick < 3; ++tick) resting.OnAnimate();
    QCOMPARE(resting.CurrentFrame(), 0);
  }

  // The frames a sweep reaches later are still the pictures of the skin the
  // dial was made in, whatever skin is current by then.
  void theGaugeKeepsItsSkinsPicturesAfterASkinSwitch() {
    SetCurrentSkin(MakeSkin(0));
    CAnimatedGauge gauge;
    gauge.resize(gauge.sizeHint());
    // Switched before the sweep begins, so frames 1 to 9 are all reached while the other skin is
    // current. A dial that loaded its frames on demand would show the wrong ones.
    SetCurrentSkin(MakeSkin(2));
    gauge.SetExcellent();
    for (int tick = 0; tick < 9; ++tick) gauge.OnAnimate();
    QCOMPARE(gauge.CurrentFrame(), 9);
    QImage drawn(gauge.size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds undefined pixels. Without the fill, the see-through parts of the picture
    // would compare against leftovers.
    drawn.fill(Qt::transparent);
    // DrawChildren alone leaves out the window background, which would otherwise be painted under
    // the frame and spoil the comparison.
    gauge.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    // The expected picture is loaded through the current skin, so the first skin has to be current
    // again. The conversion in the next step matters too, since images of different formats do not
    // compare equal.
    SetCurrentSkin(MakeSkin(0));
    const QImage blue = LoadSkinPixmap(u"gauge-f9.png"_qs).toImage().convertToFormat(drawn.format());
    QCOMPARE(drawn, blue);
  }

  // ---- The performance check panel and its rating box ----

  void thePanelShowsEachOverallStatus_data() {
    // The status column is the number cast to HealthStatus. Undefined and in progress share the
    // first-check wording and frame 0. The three real ratings share the re-check wording and rest
    // at frames 1, 5 and 9.
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("rating");
    QTest::addColumn<QString>("check");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<int>("frame");
    const QString needs = u"Calvorix Needs To Check Your PC's Performance Status"_qs;
    const QString last = u"Your Computer's Last Performance Status Was"_qs;
    QTest::newRow("undefined") << 0 << u"status_undefined_24.png"_qs << u"Improve The Speed Of Your PC"_qs
                               << u"Check PC Performance"_qs << needs << 0;
    QTest::newRow("in progress") << 1 << u"status_inprogress_24.png"_qs << u"IN PROGRESS"_qs
                                 << u"Check PC Performance"_qs << needs << 0;
    QTest::newRow("poor") << 2 << u"status_poor_24.png"_qs << u"POOR"_qs << u"Re-Check PC Performance"_qs << last << 1;
    QTest::newRow("fair") << 3 << u"status_good_24.png"_qs << u"FAIR"_qs << u"Re-Check PC Performance"_qs << last << 5;
    QTest::newRow("excellent") << 4 << u"status_excellent_24.png"_qs << u"EXCELLENT"_qs << u"Re-Check PC Performance"_qs
                               << last << 9;
  }
  void thePanelShowsEachOverallStatus() {
    QFETCH(int, status);
    QFETCH(QString, icon);
    QFETCH(QString, rating);
    QFETCH(QString, check);
    QFETCH(QString, caption);
    QFETCH(int, frame);
    CHealthCheckWidget panel(*GetApp(), GetApp()->ModelSet());
    Home().overallStatus.health = static_cast<HealthStatus>(status);
    panel.UpdateFromModel();
    // Ten ticks are enough for every row: nine to reach the farthest frame, 9, and one more that
    // ends the sweep.
    for (int tick = 0; tick < 10; ++tick) emit panel.OnAnimate();
    CRatingBoxWidget* box = panel.RatingBox();
    QVERIFY(SamePicture(box->RatingIcon()->pixmap(), LoadSkinPixmap(icon)));
    QCOMPARE(box->RatingText()->text(), u"<b><font size=5>"_qs + rating + u"</font></b>"_qs);
    QCOMPARE(box->CheckButton()->text(), check);
    QCOMPARE(box->ImproveButton()->text(), u"Improve PC Performance"_qs);
    QCOMPARE(box->Caption()->text(), caption);
    QCOMPARE(panel.Gauge()->CurrentFrame(), frame);

    // A value outside the scale changes nothing.
    Home().overallStatus.health = static_cast<HealthStatus>(7);
    // The texts and the dial have to stay as the row left them. In the fair row the needle is
    // still at 5 after ten more ticks, not back at 0.
    panel.UpdateFromModel();
    for (int tick = 0; tick < 10; ++tick) emit panel.OnAnimate();
    QCOMPARE(box->CheckButton()->text(), check);
    QCOMPARE(panel.Gauge()->CurrentFrame(), frame);
  }

  void theRatingBoxButtonsAndViews() {
    // The recorder stands in for the application, so the click on the improve button is noted and
    // opens no wizard.
    CRecordingController controller;
    CHealthCheckWidget panel(controller, GetApp()->ModelSet());
    CRatingBoxWidget* box = panel.RatingBox();
    QVERIFY(!box->IsShowingProgress());
    QCOMPARE(box->ProgressMaximum(), 0);
    QSignalSpy rescans(&panel, &CHealthCheckWidget::OnRescan);
    // The two buttons take different ways. Improve calls the controller directly, while check only
    // emits OnRescan and leaves the start of the check to whoever owns the panel.
    box->ImproveButton()->click();
    QCOMPARE(controller.CallsOf(u"ShowOptimizerWizardMode1"_qs).size(), 1);
    QCOMPARE(rescans.count(), 0);
    box->CheckButton()->click();
    QCOMPARE(rescans.count(), 1);
    QCOMPARE(controller.CallsOf(u"ShowOptimizerWizardMode1"_qs).size(), 1);
    panel.DisableButtonRescan();
    // A click on a disabled button does nothing in Qt, so an unchanged count shows that the button
    // is off. The improve button must stay usable meanwhile.
    box->CheckButton()->click();
    QCOMPARE(rescans.count(), 1);
    QVERIFY(box->ImproveButton()->isEnabled());
    panel.setWizardProgress();
    QVERIFY(box->IsShowingProgress());
    panel.setWizardButton();
    QVERIFY(!box->IsShowingProgress());
    QCOMPARE(box->CheckButton()->text(), u"Check PC Performance"_qs);
  }

  // ---- Status details ----

  void theStatusDetailsShowEachAreasStatus_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("icon");
    QTest::addColumn<QString>("word");
    QTest::addColumn<QString>("button");
    // Only an area that was never rated offers Scan; the other rows offer Rescan.
    QTest::newRow("unknown") << 0 << u"status_undefined_16.png"_qs << u"Unknown"_qs << u"Scan"_qs;
    QTest::newRow("in progress") << 1 << u"status_inprogress_16.png"_qs << u"In Progress"_qs << u"Rescan"_qs;
    QTest::newRow("fair") << 3 << u"status_good_16.png"_qs << u"Fair"_qs << u"Rescan"_qs;
  }
  void theStatusDetailsShowEachAreasStatus() {
    QFETCH(int, status);
    QFETCH(QString, icon);
    QFETCH(QString, word);
    QFETCH(QString, button);
    *Home().Status(CModelCommon::PaneTraces) = {static_cast<HealthStatus>(status), u"Traces text"_qs};
    // The status is put in the model before the panel is made and no update is called, so this
    // also checks that the constructor reads the model.
    CStatusDetailsWidget panel(Home());
    // The rows stand in the order registry, free space, traces, optimisation, numbered from 0.
    CHealthStatusTab* traces = panel.Row(2);
    QVERIFY(SamePicture(traces->Icon()->pixmap(), LoadSkinPixmap(icon)));
    QCOMPARE(traces->Status()->text(), word);
    QCOMPARE(traces->ScanButton()->text(), button);
    // A new panel selects the Registry row.
    QVERIFY(panel.Row(0)->IsSelected());
    QVERIFY(!traces->IsSelected());
    // isHidden is asked because the panel itself is never shown, and isVisible would be false for
    // every button in it. Only the selected row has its button unhidden.
    QVERIFY(traces->ScanButton()->isHidden());

    // The right button must not select. The left click that follows moves the selection and writes
    // the row's number to the model.
    QTest::mouseClick(traces, Qt::RightButton);
    QVERIFY(!traces->IsSelected());
    QTest::mouseClick(traces, Qt::LeftButton);
    QVERIFY(traces->IsSelected());
    QVERIFY(!panel.Row(0)->IsSelected());
    QVERIFY(!traces->ScanButton()->isHidden());
    QCOMPARE(Home().selectedSection, 2);
    const QString text = panel.InfoBox()->Label()->text();
    // An area with unknown status shows a description of what it looks for and not the text in the
    // model. With any other status in the table the model's text appears, wrapped in a margin.
    if (status == 0)
      QVERIFY2(text.contains(u"private data history"_qs), qPrintable(text));
    else
      QCOMPARE(text, u"<div style=\"margin:25px\">Traces text</div>"_qs);
  }

  void theStatusDetailsSelectionAndButtons() {
    CStatusDetailsWidget panel(Home());
    Home().selectedSection = 7;  // outside 0 to 3: the Registry row
    // The panel corrects the model as well as its own display: the 7 is written back as 0.
    panel.UpdateStatus();
    QVERIFY(panel.Row(0)->IsSelected());
    QCOMPARE(Home().selectedSection, 0);
    for (int row = 0; row < 4; ++row) QCOMPARE(panel.Row(row)->IsSelected(), row == 0);

    panel.SetOptimizationRescanDisabled(true);
    // Only the optimisation row's button goes off, whichever row is selected.
    for (int row = 0; row < 4; ++row) QCOMPARE(panel.Row(row)->ScanButton()->isEnabled(), row != 3);
    QSignalSpy clicks(&panel, &CStatusDetailsWidget::CleanRegRescanButtonClick);
    panel.Row(0)->ScanButton()->click();
    QCOMPARE(clicks.count(), 1);
  }

  // ---- Info boxes ----

  // A box one pixel narrower than its sentence and link in one line puts
  // the link below the sentence, both whole inside it, and grows to hold
  // them; in one line it keeps its picture's height.
  void anInfoBoxTooNarrowForOneLineShowsItsLinkBelowTheSentence() {
    QWidget page;
    auto* layout = new QVBoxLayout(&page);
    // Without margins the box is exactly as wide as the page, so resizing the page by one pixel
    // resizes the box by one pixel.
    layout->setContentsMargins(0, 0, 0, 0);
    auto* box = new CInfoBoxWidget(&page);
    box->SetInfo(
        u"Helmsway Scheduling automates the entire process of keeping your computer running at peak "
        u"performance levels."_qs,
        u"HomeWidgetHelmswayLearnMore"_qs);
    layout->addWidget(box);
    // The stretch takes the spare height. Without it the box would fill the 300 pixels and its
    // height would say nothing about its content.
    layout->addStretch();
    const int picture = LoadSkinPixmap(u"background_info_box.png"_qs).height();
    // The preferred width is taken as the narrowest at which sentence and link still fit in one
    // line. The test uses this width and then one pixel less.
    const int one_line = box->sizeHint().width();
    page.resize(one_line, 300);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    QCOMPARE(box->height(), picture);
    QCOMPARE(box->Link()->y(), box->Text()->y());

    page.resize(one_line - 1, 300);
    // Delivers the waiting layout requests, so the geometry read below is that of the new width.
    QApplication::sendPostedEvents();
    QCOMPARE(box->width(), one_line - 1);
    const QRect text = box->Text()->geometry(), link = box->Link()->geometry();
    // The bottom of a QRect is its last row of pixels, so a greater top means the two do not
    // overlap even by one row.
    QVERIFY(link.top() > text.bottom());
    QCOMPARE(link.left(), text.left());
    // A label at least as wide as its size hint shows its text uncut. The same holds for the link.
    QVERIFY(text.width() >= box->Text()->sizeHint().width());
    QVERIFY(link.width() >= box->Link()->sizeHint().width());
    QVERIFY(box->contentsRect().contains(text));
    QVERIFY(box->contentsRect().contains(link));
    QVERIFY(box->height() > picture);
  }

  // ---- Status bar ----

  void theStatusBarIconsFollowTheirAreas() {
    CCustomStatusBar bar;
    CAnimatedIcon* optimize = bar.IconForPane(CModelCommon::PaneOptimize);
    QVERIFY(optimize);
    // Numbers that belong to no area with an icon give null, so callers have to check the result.
    for (int pane : {0, 1, 3, 16}) QVERIFY(!bar.IconForPane(pane));
    // The home pane has no icon. Marking it busy is ignored and does not count as activity.
    bar.SetProgressIconBusy(CModelCommon::PaneHome, true);
    QVERIFY(!bar.IsAnyIconBusy());

    bar.SetProgressIconBusy(CModelCommon::PaneOptimize, true);
    bar.SetProgressIconTooltip(CModelCommon::PaneOptimize, u"Analyzing C:"_qs);
    bar.OnAnimate();
    QCOMPARE(optimize->FrameIndex(), 1);
    QCOMPARE(optimize->toolTip(), u"Analyzing C:"_qs);
    // The end of a run does more than stop the animation: the tooltip goes back to Idle and the
    // picture to the resting one, which the next lines check.
    bar.SetProgressIconBusy(CModelCommon::PaneOptimize, false);
    QVERIFY(!optimize->IsBusy());
    QCOMPARE(optimize->toolTip(), u"Idle"_qs);
    QVERIFY(SamePicture(optimize->CurrentPixmap(), LoadSkinPixmap(u"optimize-0.png"_qs)));

    bar.SetProgressIconBusy(CModelCommon::PaneRegistry, true);
    bar.SetProgressIconBusy(CModelCommon::PaneTraces, true);
    // Two areas were busy and one has ended, so the bar as a whole is still busy until the other
    // ends too.
    bar.SetProgressIconBusy(CModelCommon::PaneRegistry, false);
    QVERIFY(bar.IsAnyIconBusy());
    bar.SetProgressIconBusy(CModelCommon::PaneTraces, false);
    QVERIFY(!bar.IsAnyIconBusy());
  }

  void theStatusBarKeepsToItsSkinsPictureAndFrames() {
    CCustomStatusBar bar;
    // As tall as the picture, as wide as it would like; narrower on a small
    // screen, down to its icons.
    QCOMPARE(bar.sizeHint(), QSize(893, 47));
    QCOMPARE(bar.minimumSizeHint().height(), 47);
    QVERIFY(bar.minimumSizeHint().width() < 800);
    CAnimatedIcon* traces = bar.IconForPane(CModelCommon::PaneTraces);
    bar.SetProgressIconBusy(CModelCommon::PaneTraces, true);
    // The icon is busy at the moment of the switch. It has to stay busy and go on with the new
    // skin's pictures, and the bar takes the size of the new picture.
    GetApp()->SetSkin(1);
    QCOMPARE(bar.sizeHint(), QSize(894, 48));
    QVERIFY(traces->IsBusy());
    // Eight frames after the switch, not sixteen: the ninth tick is the
    // first frame again.
    for (int tick = 0; tick < 8; ++tick) bar.OnAnimate();
    // With eight frames, eight ticks lead from index 0 back to 0. Had the new frames been added
    // behind the old ones, the index would now be 8. Index 0 shows picture number 1, since number
    // 0 is the resting picture.
    QCOMPARE(traces->FrameIndex(), 0);
    QVERIFY(SamePicture(traces->CurrentPixmap(), LoadSkinPixmap(u"protect-1.png"_qs)));
  }

  void theStatusBarDecodesAnAreasBusyFramesAtItsFirstRun() {
    CCustomStatusBar bar;
    CAnimatedIcon* optimize = bar.IconForPane(CModelCommon::PaneOptimize);
    CAnimatedIcon* registry = bar.IconForPane(CModelCommon::PaneRegistry);
    // The icons are there from the start with their resting pictures, but without busy frames, so
    // areas that never run cost no decoding.
    for (int pane : {2, 4, 8, 15}) QVERIFY(!bar.IconForPane(pane)->HasBusyFrames());
    bar.SetProgressIconBusy(CModelCommon::PaneOptimize, true);
    bar.OnAnimate();
    // One tick after the start the index is 1, and the busy pictures are numbered from 1, so
    // picture number 2 shows.
    QVERIFY(SamePicture(optimize->CurrentPixmap(), LoadSkinPixmap(u"optimize-2.png"_qs)));
    bar.SetProgressIconBusy(CModelCommon::PaneOptimize, false);

    // A skin change brings the frames already made into the new skin and
    // leaves the others to their first run.
    GetApp()->SetSkin(2);
    // The registry icon never ran, so it still has no frames after the switch, yet its resting
    // picture is already that of the new skin.
    QVERIFY(!registry->HasBusyFrames());
    QVERIFY(SamePicture(registry->CurrentPixmap(), LoadSkinPixmap(u"clean-0.png"_qs)));
    bar.SetProgressIconBusy(CModelCommon::PaneOptimize, true);
    bar.OnAnimate();
    QVERIFY(SamePicture(optimize->CurrentPixmap(), LoadSkinPixmap(u"optimize-2.png"_qs)));
  }

  // ---- The home page's checks ----

  void aCombinedCheckCountsEveryDriveAndEndsAfterAllFourAreas() {
    CStartingController controller;
    CTestDrives drives(3);
    CHomeWidget page(controller.HomeParts());
    // Set only now because the page had to be built from the controller's parts first. Without it
    // the page would hear of no start during OnRescan.
    controller.page = &page;
    CRatingBoxWidget* box = page.HealthCheck()->RatingBox();
    page.OnRescan();
    // The registry, the free space and the traces count 100 each and so does each of the three
    // drives: 300 and 300 make 600.
    QCOMPARE(box->ProgressMaximum(), 600);
    QCOMPARE(page.PendingAreas(), 4);
    QVERIFY(box->IsShowingProgress());
    QVERIFY(!box->CheckButton()->isEnabled());
    QCOMPARE(Home().freeSpaceStatus.health, HealthInProgress);
    QVERIFY(Home().freeSpaceStatus.text.contains(u"to locate free space"_qs));
    // The log holds all four starts in the page's order, with nothing else in between.
    QCOMPARE(controller.Calls(), QStringList({u"AnalyzeAllRegistry()"_qs, u"AnalyzeAllFreeSpace()"_qs,
                                              u"RescanTraces()"_qs, u"OptimizeMultiStart()"_qs}));

    // Drive progress: a drive that falls back to 0 after rising counts 100.
    CTestDrives::SetPercent(0, 40);
    CTestDrives::SetPercent(1, 12.9);
    page.UpdateDrive(DriveStatusChanged | DriveStatusTextChanged, CTestDrives::Volume(0));
    // The update names only the first drive, yet 12 comes from the second: the page reads every
    // drive it counts. The fraction is dropped, so 40 and 12.9 make 52.
    QCOMPARE(box->ProgressValue(), 52);
    CTestDrives::SetPercent(0, 0);
    page.UpdateDrive(DriveStatusChanged, CTestDrives::Volume(0));
    // The first drive rose to 40 and now reads 0, which counts as finished: 100 and 12 make 112.
    // Otherwise the bar would run backwards.
    QCOMPARE(box->ProgressValue(), 112);
    // Flags without the progress bit refresh the bar but read nothing.
    CTestDrives::SetPercent(2, 50);
    page.UpdateDrive(DriveMapChanged, CTestDrives::Volume(2));
    // The third drive's 50 is already in the model but stays uncounted until an update carries the
    // progress flag.
    QCOMPARE(box->ProgressValue(), 112);
    // A drive that appears during the check has no entry and counts 0.
    CTestDrives::Add(3);
    CTestDrives::SetPercent(3, 90);
    page.UpdateDrive(DriveStatusChanged, CTestDrives::Volume(3));
    QCOMPARE(page.PerDriveProgress().size(), size_t(3));
    // This update carries the flag, so the third drive's 50 now comes in: 100, 12 and 50 make 162.
    // The new drive's 90 is left out, as the maximum of 600 was fixed for three drives.
    QCOMPARE(box->ProgressValue(), 162);

    // Each of these ends one area, in whatever order they come. The progress view stays until the
    // count of pending areas reaches 0.
    page.RegistryCompleted();
    page.SpaceAdviceReady(SectionTempFiles);
    page.TraceAdviceReady();
    QCOMPARE(page.PendingAreas(), 1);
    QVERIFY(box->IsShowingProgress());
    // One drive done does not give the optimisation row back during the
    // check; the end of the last one does.
    page.OptimizeCompleted(CTestDrives::Volume(0));
    QVERIFY(!page.StatusDetails()->Row(3)->ScanButton()->isEnabled());
    // This one call ends the optimisation area for all drives, and with it the check: the buttons
    // come back and the maximum returns to 0.
    page.OptimizeMultiFinished();
    QCOMPARE(page.PendingAreas(), 0);
    QVERIFY(!box->IsShowingProgress());
    QVERIFY(box->CheckButton()->isEnabled());
    QVERIFY(page.StatusDetails()->Row(3)->ScanButton()->isEnabled());
    QCOMPARE(box->ProgressMaximum(), 0);
  }

  void aSingleAreaScanAddsItsShareToAnIdleCheck() {
    CStartingController controller;
    CTestDrives drives(2);
    CHomeWidget page(controller.HomeParts());
    controller.page = &page;
    CRatingBoxWidget* box = page.HealthCheck()->RatingBox();
    // A whole check is run to its end first, so the single scan below has to begin from a maximum
    // of 0 and not from what the check left.
    page.OnRescan();
    page.RegistryCompleted();
    page.SpaceAdviceReady(SectionTempFiles);
    page.TraceAdviceReady();
    page.OptimizeMultiFinished();
    QCOMPARE(box->ProgressMaximum(), 0);

    page.StatusDetails()->Row(0)->ScanButton()->click();
    QCOMPARE(page.PendingAreas(), 1);
    // One area brings 100 and no more. The two drives are not counted, because only the registry
    // was started.
    QCOMPARE(box->ProgressMaximum(), 100);
    QVERIFY(box->IsShowingProgress());
    // The extra bit makes the flags differ from the progress flag alone, and the page then reads
    // no progress from the update.
    page.UpdateRegistry(RegistryProgressChanged | 1);  // not exactly the progress flag
    QCOMPARE(box->ProgressValue(), 0);
    page.RegistryCompleted();
    QCOMPARE(page.PendingAreas(), 0);
    QVERIFY(!box->IsShowingProgress());
  }

  void aRefusedAreaNeitherCountsNorSticks_data() {
    QTest::addColumn<QString>("refused");
    QTest::addColumn<int>("drives");
    QTest::addColumn<int>("maximum");
    // Maximum with two drives: a refused area other than the drives leaves two areas and two
    // drives, 400. With the optimisation refused the three other areas remain, 300.
    QTest::newRow("registry") << u"AnalyzeAllRegistry"_qs << 2 << 400;
    QTest::newRow("free space") << u"AnalyzeAllFreeSpace"_qs << 2 << 400;
    QTest::newRow("traces") << u"RescanTraces"_qs << 2 << 400;
    QTest::newRow("drives") << u"OptimizeMultiStart"_qs << 2 << 300;
    // Nothing is refused here, but with no drive to work on the optimisation must not count as
    // pending, or the check would never end.
    QTest::newRow("no drives") << QString() << 0 << 300;
  }
  void aRefusedAreaNeitherCountsNorSticks() {
    QFETCH(QString, refused);
    QFETCH(int, drives);
    QFETCH(int, maximum);
    CStartingController controller;
    controller.refused.insert(refused);
    // Both ways of refusing are set because the operations differ: the set stops the start of
    // those that return nothing, the false result that of the other two.
    controller.SetResult(refused, false);
    CTestDrives test_drives(drives);
    CHomeWidget page(controller.HomeParts());
    controller.page = &page;
    CRatingBoxWidget* box = page.HealthCheck()->RatingBox();
    page.OnRescan();
    // One area is missing in every row, so three are pending, whichever one it was.
    QCOMPARE(page.PendingAreas(), 3);
    QCOMPARE(box->ProgressMaximum(), maximum);
    // Ends are sent only for the areas that started, as the application would. If the refused one
    // had been counted, the page would still be waiting after these.
    if (refused != u"AnalyzeAllRegistry"_qs) page.RegistryCompleted();
    if (refused != u"AnalyzeAllFreeSpace"_qs) page.SpaceAdviceReady(SectionTempFiles);
    if (refused != u"RescanTraces"_qs) page.TraceAdviceReady();
    if (drives > 0 && refused != u"OptimizeMultiStart"_qs) page.OptimizeMultiFinished();
    QCOMPARE(page.PendingAreas(), 0);
    QVERIFY(!box->IsShowingProgress());
    QVERIFY(box->CheckButton()->isEnabled());
    // The progress kept for each drive is dropped at the end, so the next check does not take old
    // values for drives that rose and fell back.
    QVERIFY(page.PerDriveProgress().empty());
  }

  // The ratings are read again each time the page comes into view, from
  // the health area.
  void showingThePageRatesEveryAreaAgain() {
    CRecordingHealthController health;
    CHomeWidget page(AppHomeParts(nullptr, &health));
    // Building the page asks for no ratings; only showing it does.
    QVERIFY(health.Calls().isEmpty());
    // Qt delivers the show event during this call, so the request is in the log at once and no
    // waiting is needed.
    page.show();
    QCOMPARE(health.Calls(), QStringList{u"UpdateAllHealth()"_qs});
  }

  void anAreaStartedElsewhereMarksItsRowAndTheCheck() {
    // The plain recorder sends no starts. The test calls the page's notifications itself, as for
    // work begun outside the home page.
    CRecordingController controller;
    CTestDrives drives(1);
    CHomeWidget page(AppHomeParts(&controller));
    CRatingBoxWidget* box = page.HealthCheck()->RatingBox();
    page.OptimizeStarted(CTestDrives::Volume(0));
    QVERIFY(!box->CheckButton()->isEnabled());
    // Work started elsewhere blocks a new check but is not one itself, so the buttons stay in view
    // and no progress bar appears.
    QVERIFY(!box->IsShowingProgress());
    QCOMPARE(Home().optimizeStatus.health, HealthInProgress);
    CTestDrives::SetPercent(0, 30);
    page.UpdateDrive(DriveStatusChanged, CTestDrives::Volume(0));
    // The drive stands at 30, but no check of the page counts it, so the bar remains at 0.
    QCOMPARE(box->ProgressValue(), 0);
    page.SpaceStarted(SectionDuplicates);
    QVERIFY(!page.StatusDetails()->Row(1)->ScanButton()->isEnabled());
    page.OptimizeCompleted(CTestDrives::Volume(0));
    QVERIFY(page.StatusDetails()->Row(3)->ScanButton()->isEnabled());
    // The optimisation is over but the free-space search still runs. The check button comes back
    // only when no area is busy, while each row's button follows its own area.
    QVERIFY(!box->CheckButton()->isEnabled());
    page.SpaceResultsReady(SectionDuplicates);
    QVERIFY(box->CheckButton()->isEnabled());
  }

  // ---- Upper panel ----

  void theStoredSkinChoiceIsAppliedAndStoredAgain_data() {
    QTest::addColumn<long>("stored");
    QTest::addColumn<int>("skin");
    QTest::newRow("none") << -1L << 0;
    QTest::newRow("grey") << 1L << 1;
    QTest::newRow("black") << 2L << 2;
    // A number that names no skin is treated like no choice: the first skin is used and its number
    // replaces the 7 in the registry.
    QTest::newRow("out of range") << 7L << 0;
  }
  void theStoredSkinChoiceIsAppliedAndStoredAgain() {
    QFETCH(long, stored);
    QFETCH(int, skin);
    CRecordingController controller;
    // Stored before the panel is made, because the panel reads the choice in its constructor.
    StoreTheme(stored);
    CUpperPanel panel({&controller});
    // The whole list is compared, so applying the skin twice during construction would fail as
    // well.
    QCOMPARE(controller.CallsOf(u"SetSkin"_qs), QStringList(u"SetSkin(%1)"_qs.arg(skin)));
    QCOMPARE(StoredTheme(), long(skin));
    QAction* actions[] = {panel.BlueAction(), panel.GrayAction(), panel.BlackAction()};
    for (int i = 0; i < 3; ++i) {
      QCOMPARE(actions[i]->isChecked(), i == skin);
      // The current skin's action is checked and also disabled, so it cannot be chosen a second
      // time.
      QCOMPARE(actions[i]->isEnabled(), i != skin);
    }
  }

  // Made options, skins, help; standing and visited by Tab skins, options,
  // help.
  void theButtonsAreMadeInTheirOrderAndVisitedAsTheyStand() {
    CRecordingController controller;
    CUpperPanel panel({&controller});
    QStringList made;
    // Qt keeps children in the order they were added, so this list shows the order of creation,
    // apart from the order in which they are visited.
    for (QObject* child : panel.children())
      if (auto* button = qobject_cast<QPushButton*>(child)) made.append(button->objectName());
    QCOMPARE(made, (QStringList{u"optionButton"_qs, u"skinButton"_qs, u"helpButton"_qs}));
    auto* skins = panel.findChild<QPushButton*>(u"skinButton"_qs);
    // The focus chain is what the Tab key follows. It is set independently of creation, and here
    // it begins with the button made second.
    QCOMPARE(skins->nextInFocusChain()->objectName(), u"optionButton"_qs);
    QCOMPARE(skins->nextInFocusChain()->nextInFocusChain()->objectName(), u"helpButton"_qs);
  }

  void choosingASkinStoresIt() {
    CRecordingController controller;
    StoreTheme(-1);
    CUpperPanel panel({&controller});
    panel.BlackAction()->trigger();
    QCOMPARE(StoredTheme(), 2L);
    // The last call is looked at because the constructor has already made one for the skin it
    // started with.
    QCOMPARE(controller.CallsOf(u"SetSkin"_qs).last(), u"SetSkin(2)"_qs);
    QVERIFY(panel.BlackAction()->isChecked() && !panel.BlackAction()->isEnabled());
    for (QAction* other : {panel.BlueAction(), panel.GrayAction()}) QVERIFY(!other->isChecked() && other->isEnabled());
  }

  void helpOpensTheUsersLanguageOrEnglish_data() {
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("opened");
    QTest::newRow("German, both") << u"00000407"_qs << QStringList{u"EN"_qs, u"GM"_qs} << u"GM"_qs;
    QTest::newRow("German, English only") << u"00000407"_qs << QStringList{u"EN"_qs} << u"EN"_qs;
    // Gujarati is 0447 and German 0407. The primary language is the low ten bits, 47 against 07 in
    // hexadecimal, so a test of the last digit alone would take one for the other.
    QTest::newRow("Gujarati is not German") << u"00000447"_qs << QStringList{u"EN"_qs, u"GM"_qs} << u"EN"_qs;
    QTest::newRow("Italian") << u"00000410"_qs << QStringList{u"EN"_qs, u"GM"_qs} << u"EN"_qs;
    QTest::newRow("neither") << u"00000407"_qs << QStringList{} << QString();
  }
  void helpOpensTheUsersLanguageOrEnglish() {
    QFETCH(QString, locale);
    QFETCH(QStringList, files);
    QFETCH(QString, opened);
    // The program's folder as the machine names it, where the help files lie.
    std::filesystem::path folder;
    QCOMPARE(win::fs::HostPathOf(ProgramFolder(), &folder), DWORD(ERROR_SUCCESS));
    const QDir program(QString::fromStdString(folder.string()));
    // The help files are made outside this test, in the folder named by this variable. The English
    // one is checked first, so a missing folder gives a clear message and not a failed copy later.
    const QDir made(QString::fromUtf8(qgetenv("CALVORIX_HELP_FILES")));
    QVERIFY2(made.exists(u"Nq2-EN-Help.chm"_qs), "the test help files were not made");
    auto remove = [&] {
      for (const char* code : {"EN", "GM"})
        QFile::remove(program.filePath(u"Nq2-%1-Help.chm"_qs.arg(QLatin1String(code))));
    };
    // Clears what an earlier case may have left. QFile::copy does not overwrite an existing file,
    // and a leftover German file would change which one is opened.
    remove();
    for (const QString& code : files) {
      const QString name = u"Nq2-%1-Help.chm"_qs.arg(code);
      QVERIFY(QFile::copy(made.filePath(name), program.filePath(name)));
    }
    SetUserLocale(reinterpret_cast<const char16_t*>(locale.utf16()));

    CRecordingController controller;
    CUpperPanel panel({&controller});
    // Made before the action is triggered: in the case without files the message box would
    // otherwise wait for a user.
    CBoxCloser boxes;
    panel.HelpAction()->trigger();
    // Files and locale are put back before anything is compared, because a failed comparison
    // leaves the function at once and would pass them on to the next case.
    remove();
    SetUserLocale(u"00000409");
    // The help windows the machine's HTML Help control shows, titled by
    // their files; closed for the next case.
    QStringList shown;
    QString page;
    for (QWidget* window : QApplication::topLevelWidgets()) {
      if (!window->isVisible() || !window->windowTitle().startsWith(u"Calvorix Help ("_qs)) continue;
      shown << window->windowTitle();
      // The text is read before the window is closed, as it may not outlive the closing.
      if (auto* browser = window->findChild<QTextBrowser*>()) page = browser->toPlainText();
      window->close();
    }
    if (opened.isEmpty()) {
      QCOMPARE(shown, QStringList());
      QCOMPARE(boxes.seen, QStringList(u"Help File Missing|Failed to find the Help file. Please repair the Calvorix "
                                       u"installation to fix this."_qs));
      // value(0) gives a default when the list is empty, where an index would be out of range.
      QCOMPARE(boxes.icons.value(0), QMessageBox::Critical);
    } else {
      QCOMPARE(shown, QStringList(u"Calvorix Help (%1)"_qs.arg(opened)));
      QVERIFY2(page.contains(u"A help file for the tests."_qs), qPrintable(page));
      QCOMPARE(boxes.seen, QStringList());
    }
  }
};

CALVORIX_TEST_CLASS_MAIN(HomeWidgetsTest) {
  CGuiTestMachine machine("home-widgets");
  // Start returns the reason for a failure, or an empty text when the machine is ready. The
  // machine comes before the application, which is to run on it, and being declared first it is
  // also the last to go.
  const std::string failed = machine.Start();
  if (!failed.empty()) {
    qCritical("%s", failed.c_str());
    return 1;
  }
  CApp app(argc, argv);
  HomeWidgetsTest test;
  // The number of failed tests becomes the exit code, so 0 means that all passed.
  return QTest::qExec(&test, argc, argv);
}

#include "HomeWidgetsTest.moc"
