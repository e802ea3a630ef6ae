// The start-and-stop panes and the tweaks pane (see StartAndStopPanes.h).
#include "gui/pages/home/StartAndStopPanes.h"

#include <QAction>
#include <QMenu>
#include <QMessageBox>

#include "gui/core/Controller.h"
#include "gui/core/FreeSpaceArea.h"
#include "gui/core/ModelSet.h"
#include "gui/core/ScheduleArea.h"
#include "gui/core/TracesArea.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/View.h"
#include "gui/panels/MainNav.h"
#include "gui/schedule/ScheduleInfo.h"

namespace {

// Kinds of the Helmsway schedule that run by themselves: when the screen
// saver starts, and whenever the machine is idle.
constexpr int32_t kScreenSaverSchedule = 504;
constexpr int32_t kFullyAutomaticSchedule = 505;

// Places the buttons in the order given, with a gap of 2 between neighbours but none before the
// first or after the last: two buttons give button, gap, button, stretch. The closing stretch
// takes up the spare room, so the buttons stay together at the start of the panel.
CMainNavSubButtonsPanel* PanelOf(QWidget* pane, std::initializer_list<QWidget*> buttons) {
  auto* panel = new CMainNavSubButtonsPanel(pane);
  bool first = true;
  for (QWidget* button : buttons) {
    if (!first) panel->AddSpacing(2);
    panel->AddWidget(button);
    first = false;
  }
  panel->AddStretch();
  return panel;
}

}  // namespace

// ---- Helmsway ----

CButtonsAutoPaneWidget::CButtonsAutoPaneWidget(IController& controller, IScheduleController& schedule,
                                               const CModelSet& models, QWidget* parent, Qt::WindowFlags flags)
    : CDeferredButtonsPane(controller, parent, flags), m_schedule(schedule), m_models(models) {}

// Runs later than the constructor, so until then the button and action pointers are null and the
// methods that update the buttons return early. Widgets come first, then the frame that takes the
// panel, then the state, which touches every button and the toggle action.
void CButtonsAutoPaneWidget::Build() {
  setButton = new CMainNavSubButton(NavText(*this, "Set"), this);
  runNowButton = new CMainNavSubButton(NavText(*this, "Run Now"), this);
  stopButton = new CMainNavSubButton(NavText(*this, "Stop"), this);
  wizardAction = new QAction(NavText(*this, "Start Helmsway Wizard"), this);
  // This caption is only a placeholder: UpdateScheduleState below replaces it with "Enable" or
  // "Disable" before Build returns.
  toggleAction = new QAction(NavText(*this, "Toggle Enabled"), this);
  auto* menu = new QMenu(setButton);
  menu->addAction(wizardAction);
  menu->addAction(toggleAction);
  setButton->setMenu(menu);
  auto* panel = new CMainNavSubButtonsPanel(this);
  panel->AddWidget(setButton);
  panel->AddWidget(runNowButton);
  panel->AddWidget(stopButton);
  panel->AddStretch();
  m_frame.Build(this, *this, MainPaneHelmsway, nullptr, panel);
  // Calls made before the pane was built had no effect, so the current schedule is read here once.
  // It must follow the creation of all three buttons and the toggle action, which it uses without
  // testing them one by one.
  UpdateScheduleState();
  connect(wizardAction, &QAction::triggered, this, &CButtonsAutoPaneWidget::OnStartWizard);
  connect(toggleAction, &QAction::triggered, this, &CButtonsAutoPaneWidget::OnToggleEnabled);
  connect(runNowButton, &QPushButton::clicked, this, &CButtonsAutoPaneWidget::OnRunNow);
  connect(stopButton, &QPushButton::clicked, this, &CButtonsAutoPaneWidget::OnStop);
}

// Works out every button afresh from the model set instead of adjusting the previous state, so it
// can be called at any time and as often as needed.
void CButtonsAutoPaneWidget::UpdateScheduleState() {
  // Build creates this button first and calls here only when the rest exist, so this one test
  // stands for all the pointers used below.
  if (!setButton) return;
  const ScheduleHolder& holder = m_models.Schedule();
  const CScheduleInfo& schedule = holder.Info();
  if (schedule.IsEmpty()) {
    toggleAction->setEnabled(false);
    toggleAction->setText(NavText(*this, "Enable"));
    runNowButton->setEnabled(false);
    stopButton->setEnabled(false);
    // With no schedule there is nothing to run, stop or toggle, but Set stays usable because its
    // menu holds the wizard.
    setButton->setEnabled(true);
    return;
  }
  toggleAction->setEnabled(true);
  toggleAction->setText(NavText(*this, schedule.IsEnabled() ? "Disable" : "Enable"));
  // These two kinds start by themselves, so neither Run Now nor Stop is offered for them, even
  // during a run.
  const bool automatic = schedule.Kind() == kScreenSaverSchedule || schedule.Kind() == kFullyAutomaticSchedule;
  const bool running = holder.IsRunning();
  // At most one of Run Now and Stop is on. An ordinary schedule that is idle gives Run Now and
  // Set; the same one running gives Stop alone. Kind 504 while running leaves all three off, and
  // while idle leaves only Set.
  runNowButton->setEnabled(!automatic && !running);
  stopButton->setEnabled(!automatic && running);
  setButton->setEnabled(!running);
}

void CButtonsAutoPaneWidget::SkinChanged() { m_frame.ReloadIcons(); }

void CButtonsAutoPaneWidget::OnStartWizard() { Controller().ShowOptimizerWizard(); }

void CButtonsAutoPaneWidget::OnToggleEnabled() {
  // The new value is the opposite of what the model holds at the click, not of what the menu item
  // says. The item's caption is left alone here and follows at the next UpdateScheduleState.
  m_schedule.SetHelmswayEnabled(!m_models.Schedule().Info().IsEnabled());
}

void CButtonsAutoPaneWidget::OnRunNow() { m_schedule.RunScheduleNow(); }

void CButtonsAutoPaneWidget::OnStop() { m_schedule.StopSchedule(); }

// ---- The shredder ----

CButtonsFileShredderPaneWidget::CButtonsFileShredderPaneWidget(IController& controller, ITracesController& traces,
                                                               const CModelSet& models, QWidget* parent,
                                                               Qt::WindowFlags flags)
    : CDeferredButtonsPane(controller, parent, flags), m_traces(traces), m_models(models) {}

// Both buttons must exist before EnableInput is called, since it tests only the start button and
// then uses the stop button as well.
void CButtonsFileShredderPaneWidget::Build() {
  startButton = new CMainNavSubButton(NavText(*this, "Permanently Delete"), this);
  // Needed because EnableInput(true) below does not touch this button: it stays off until
  // EnableStart(true) is called.
  startButton->setEnabled(false);
  stopButton = new CMainNavSubButton(NavText(*this, "Stop"), this);
  m_frame.Build(this, *this, MainPaneProtect, "Shred Files", PanelOf(this, {startButton, stopButton}));
  EnableInput(true);
  connect(startButton, &QPushButton::clicked, this, &CButtonsFileShredderPaneWidget::OnStart);
  connect(stopButton, &QPushButton::clicked, this, &CButtonsFileShredderPaneWidget::OnStop);
}

void CButtonsFileShredderPaneWidget::SkinChanged() { m_frame.ReloadIcons(); }

void CButtonsFileShredderPaneWidget::EnableStart(bool enable) {
  // A call before Build is dropped and not remembered.
  if (startButton) startButton->setEnabled(enable);
}

void CButtonsFileShredderPaneWidget::EnableInput(bool enable) {
  if (!startButton) return;
  // Deliberately one-sided: a run switches the button off, but the end of a run does not switch it
  // on, because being idle does not mean that there are files to delete.
  if (!enable) startButton->setEnabled(false);
  stopButton->setEnabled(!enable);
}

// Asks the model again at the click instead of relying on the button's state. A null model counts
// as nothing selected, so the user gets the warning and the controller is not called.
void CButtonsFileShredderPaneWidget::OnStart() {
  const CModelEraseTraces* model = m_models.EraseTraces();
  if (!model || !model->IsAnySelected(CModelCommon::PaneOptimize)) {
    QMessageBox::warning(this, NavText(*this, "No Files Selected"),
                         NavText(*this, "You haven't selected any files to shred."), QMessageBox::Ok);
    return;
  }
  m_traces.ShredFiles();
}

void CButtonsFileShredderPaneWidget::OnStop() { m_traces.StopShredder(); }

// ---- The space explorer ----

CButtonsSpaceExplorerWidget::CButtonsSpaceExplorerWidget(IController& controller, IFreeSpaceController& freeSpace,
                                                         QWidget* parent, Qt::WindowFlags flags)
    : CDeferredButtonsPane(controller, parent, flags), m_freeSpace(freeSpace) {}

// Same order as the shredder's pane: buttons, frame, idle state, connections. Analyze needs no
// selection, so it is usable as soon as the pane is built.
void CButtonsSpaceExplorerWidget::Build() {
  analyzeButton = new CMainNavSubButton(NavText(*this, "Analyze"), this);
  stopButton = new CMainNavSubButton(NavText(*this, "Stop"), this);
  m_frame.Build(this, *this, MainPaneRecycle, "Space Explorer", PanelOf(this, {analyzeButton, stopButton}));
  EnableInput(true);
  connect(analyzeButton, &QPushButton::clicked, this, &CButtonsSpaceExplorerWidget::OnStart);
  connect(stopButton, &QPushButton::clicked, this, &CButtonsSpaceExplorerWidget::OnStop);
}

void CButtonsSpaceExplorerWidget::SkinChanged() { m_frame.ReloadIcons(); }

// Analyze and Stop are exact opposites here: true gives Analyze on and Stop off, false the
// reverse. Before Build there are no buttons and the call does nothing.
void CButtonsSpaceExplorerWidget::EnableInput(bool enable) {
  if (!analyzeButton) return;
  analyzeButton->setEnabled(enable);
  stopButton->setEnabled(!enable);
}

// Only tells the controller. The buttons do not change at the click but when EnableInput is
// called, and the same holds for OnStop.
void CButtonsSpaceExplorerWidget::OnStart() { m_freeSpace.SpaceExplorerStarted(); }

void CButtonsSpaceExplorerWidget::OnStop() { m_freeSpace.SpaceExplorerStopped(); }

// ---- Tweaks ----

CButtonsTweakPaneWidget::CButtonsTweakPaneWidget(IController& controller, QWidget* parent, Qt::WindowFlags flags)
    : CDeferredButtonsPane(controller, parent, flags) {}

// There are no buttons here, so nothing to connect and no state to keep up to date: the panel
// holds just the hint.
void CButtonsTweakPaneWidget::Build() {
  auto* hint = new CAccLabel(NavText(*this, "<p>Tweak your computer...<p>"), this);
  // Lets the hint break into several lines instead of forcing the pane to be as wide as the whole
  // sentence.
  hint->setWordWrap(true);
  auto* panel = new CMainNavSubButtonsPanel(this);
  panel->AddWidget(hint);
  panel->AddStretch();
  m_frame.Build(this, *this, MainPaneTweak, nullptr, panel);
}

void CButtonsTweakPaneWidget::SkinChanged() { m_frame.ReloadIcons(); }
