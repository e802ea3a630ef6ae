// The cleanup wizard (CleanupWizardDlg.h). Its position is a pair: the
// step, an index into the step groups, and the page within the step's
// group (0 settings, 1 progress, 2 results on a tool step).
#include "gui/wizard/CleanupWizardDlg.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "gui/core/Controller.h"
#include "gui/core/FreeSpaceArea.h"
#include "gui/core/HealthArea.h"
#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelFreeSpace.h"
#include "gui/core/ModelSet.h"
#include "gui/core/OptimizeArea.h"
#include "gui/core/PlainMessageBox.h"
#include "gui/core/RegistryArea.h"
#include "gui/core/ScheduleArea.h"
#include "gui/core/SpaceDriveMap.h"
#include "gui/core/TracesArea.h"
#include "gui/foundation/BaseStyleWidget.h"
#include "gui/foundation/ProgressBar.h"
#include "gui/foundation/StyledFrame.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/foundation/WindowPlacement.h"
#include "gui/pages/privacy/BrowserProgressWidget.h"
#include "gui/pages/privacy/BrowserResultsWidget.h"
#include "gui/pages/registry/CleanProgressWidget.h"
#include "gui/pages/registry/CleanResultsWidget.h"
#include "gui/pages/space/TempRecycleResultsWidget.h"
#include "gui/panels/CleanSettingsMainWidget.h"
#include "gui/panels/HelmswayPage.h"
#include "gui/panels/OptimizeConfigPage.h"
#include "gui/panels/ProgressBanner.h"
#include "gui/panels/ProtectCoreWidget.h"
#include "gui/panels/RegCleanerOptionsGroup.h"
#include "gui/panels/SelectFreeSpaceDrivesWidget.h"
#include "gui/schedule/ScheduleInfo.h"
#include "gui/wizard/CleanupWizardStartFinishPage.h"

namespace {

constexpr int kInnerMargin = 10;
constexpr int kInnerSpacing = 12;
// The notices' flag for a progress or summary change.
constexpr unsigned kSummaryChanged = 0x8000;
// A step's "when" choice is a set of bits: 0 is neither, 1 runs the tool now, 2 puts it in the
// schedule, and 3 passes both tests.
constexpr int kRunNowBit = 1;
constexpr int kScheduleBit = 2;
constexpr DWORD kAllTraceOptions = CProtectCoreWidget::kDefaultOptions;
constexpr DWORD kAllBrowsers = CProtectCoreWidget::kDefaultBrowsers;

// The box has no parent window, so it can be used without a dialog at hand.
void Warn(const QString& title, const QString& text) {
  ShowPlainMessageBox(QMessageBox::Warning, nullptr, title, text, QMessageBox::Ok);
}

}  // namespace

// Builds the wizard in one of two shapes. With mode set it has seven steps, from the start page to
// the finish page; without it there are six groups, and the wizard leaves the start page at once.
// The pages must exist before the schedule is loaded, because loading writes into them. Both
// branches end in OnRunNow, directly or through Navigate, which gives Next its text: BuildPages
// creates that button blank.
CCleanupWizardDlg::CCleanupWizardDlg(const CCleanupWizardParts& parts, bool mode, QWidget* parent,
                                     Qt::WindowFlags flags)
    : QDialog(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  CWaitCursorGuard wait;
  setWindowTitle(QString::fromStdU16String(TranslateString(*this, "Optimizer Wizard")));
  BuildPages(mode);
  LoadFromSchedule(mode);
  if (!mode) {
    Navigate(false, false);
  } else {
    m_startPage->OnClick();
    OnRunNow();
  }
}

CCleanupWizardDlg::~CCleanupWizardDlg() = default;

void CCleanupWizardDlg::BuildPages(bool mode) {
  auto* outer = new QVBoxLayout(this);
  outer->setSpacing(0);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QVBoxLayout;
  inner->setContentsMargins(kInnerMargin, kInnerMargin, kInnerMargin, kInnerMargin);
  inner->setSpacing(kInnerSpacing);
  auto* buttonRow = new QHBoxLayout;

  const CDriveChoiceParts drives{m_parts.optimize, *m_parts.models.Defrager()};
  m_optimize = new COptimizeConfigPage(drives, mode, this);
  m_registry = new CCleanSettingsMainWidget({m_parts.registry, m_parts.settings}, true, true, mode, false, this);
  m_freeSpace = new CSelectFreeSpaceDrivesWidget({drives, *m_parts.models.FreeSpace()}, true, mode, this);
  CModelEraseTraces& traces = *m_parts.models.EraseTraces();
  const int browsers = static_cast<int>(traces.AvailableBrowsers());
  m_traces = new CProtectCoreWidget({m_parts.traces, traces, m_parts.settings}, browsers, true, true, mode ? 1 : 0,
                                    false, this);
  m_helmsway = new CHelmswayPage(m_parts.models.Schedule().Info(), this);
  // The results pages are made before the progress pages of the registry and the traces, whose
  // constructors take a pointer to them. Free space has a bare progress bar instead, so the wizard
  // itself has to fill it, in UpdateSpace.
  m_registryResults = new CCleanResultsWidget(m_parts.registry, m_parts.models, m_parts.settings, true, this);
  m_registryProgress =
      new CCleanProgressWidget(m_parts.registry, *m_parts.models.CleanRegistry(), m_registryResults, true, false, this);
  m_tracesResults = new CBrowserResultsWidget(m_parts.traces, m_parts.models, m_parts.settings, true, this);
  m_tracesProgress = new CBrowserProgressWidget(m_parts.traces, traces, m_tracesResults, true, false, this);
  m_freeSpaceResults = new CTempRecycleResultsWidget(m_parts.freeSpace, m_parts.models, m_parts.settings, true, this);
  m_freeSpaceProgress = new CProgressBar(this);
  // -1 has all bits set, so it names all options at once; UpdateSpace later passes just the flags
  // of a notice.
  m_freeSpace->SyncOptionsFromModel(-1);
  m_freeSpace->WatchOptionBoxes(true);

  m_banner = new CProgressBanner(mode, this);
  m_startPage = new CCleanupWizardStartFinishPage(m_parts.health, m_parts.models, mode, true, this);
  // Without mode m_finishPage has to stay null: the group list below and Navigate both test it to
  // tell whether there is a seventh step.
  if (mode) m_finishPage = new CCleanupWizardStartFinishPage(m_parts.health, m_parts.models, mode, false, this);
  m_stack = new QStackedWidget(this);
  m_cancel = new QPushButton(QString::fromStdU16String(TranslateString(*this, "Cancel")), this);
  m_back = new QPushButton(QString::fromStdU16String(TranslateString(*this, "<Back")), this);
  m_next = new QPushButton(this);
  // Next and Finish keep their first letters as keys on every page, where
  // the keys of each page's own controls would move them.
  m_finish = new QPushButton(u'&' + QString::fromStdU16String(TranslateString(*this, "Finish")), this);

  // The order must match the Step constants, since m_step indexes this list, and the order within
  // a group must match the Page constants. A group's size also tells Navigate when a step is over:
  // three pages for a cleaning tool, one for the others.
  m_groups = {
      {m_startPage},
      {m_registry, m_registryProgress, m_registryResults},
      {m_freeSpace, m_freeSpaceProgress, m_freeSpaceResults},
      {m_traces, m_tracesProgress, m_tracesResults},
      {m_optimize},
      {m_helmsway},
  };
  if (m_finishPage) m_groups.push_back({m_finishPage});
  for (const StepGroup& group : m_groups)
    for (QWidget* page : group) m_stack->addWidget(page);

  setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Minimum);
  outer->addWidget(m_banner, 0, Qt::AlignBottom);
  outer->addLayout(inner);
  inner->addWidget(m_stack);
  inner->addWidget(CreateStyledFrame(this, QFrame::HLine | QFrame::Sunken), 0, Qt::AlignTop);
  auto* buttons = new CBaseStyleWidget(this);
  buttons->setLayout(buttonRow);
  inner->addWidget(buttons);
  buttonRow->addStretch();
  for (QPushButton* button : {m_back, m_next, m_finish, m_cancel}) buttonRow->addWidget(button, 0, Qt::AlignRight);
  m_banner->SetCurrentStep(0);

  connect(m_cancel, &QPushButton::clicked, this, &CCleanupWizardDlg::OnCancel);
  connect(m_back, &QPushButton::clicked, this, &CCleanupWizardDlg::OnBack);
  connect(m_next, &QPushButton::clicked, this, &CCleanupWizardDlg::OnNext);
  connect(m_finish, &QPushButton::clicked, this, &CCleanupWizardDlg::OnFinish);
  connect(m_startPage, &CCleanupWizardStartFinishPage::Ready, m_next, &QPushButton::setEnabled);
  // RunNow from a page starts nothing: it only has the text of Next worked out again after the
  // user changed the page's "when" choice.
  connect(m_registry, &CCleanSettingsMainWidget::RunNow, this, &CCleanupWizardDlg::OnRunNow);
  connect(m_freeSpace, &CSelectFreeSpaceDrivesWidget::RunNow, this, &CCleanupWizardDlg::OnRunNow);
  connect(m_traces, &CProtectCoreWidget::RunNow, this, &CCleanupWizardDlg::OnRunNow);
  connect(m_optimize, &COptimizeConfigPage::RunNow, this, &CCleanupWizardDlg::OnRunNow);

  FitDialogToScreen(this, true, true, buttons);
  m_back->hide();
  m_finish->hide();
  // Return goes on from the first page too, wherever the focus is.
  m_next->setDefault(true);
  m_stack->setCurrentWidget(m_startPage);
}

// ---- Choices -------------------------------------------------------------

int CCleanupWizardDlg::WhenChoice(int step) const {
  // Steps without a tool answer 0, which reads as neither "now" nor "schedule", so callers need
  // not check the step first.
  switch (step) {
    case StepRegistry:
      return m_registry->WhenChoice();
    case StepFreeSpace:
      return m_freeSpace->GetWhenChoice();
    case StepTraces:
      return m_traces->WhenChoice();
    case StepOptimization:
      return m_optimize->GetWhenToRun();
    default:
      return 0;
  }
}

void CCleanupWizardDlg::SetWhenChoice(int step, int choice) {
  switch (step) {
    case StepRegistry:
      m_registry->SetWhenChoice(choice);
      break;
    case StepFreeSpace:
      m_freeSpace->SetWhenChoice(choice);
      break;
    case StepTraces:
      m_traces->SetWhenChoice(choice);
      break;
    case StepOptimization:
      m_optimize->SetWhenToRun(choice);
      break;
    default:
      break;
  }
}

// Sections count the four tools from 0, steps count them from 1 because the start page is step 0.
// Section 2, the traces, is therefore step 3.
bool CCleanupWizardDlg::IsSectionChosen(int section) const { return m_startPage->IsSectionChecked(section); }

// A schedule bit left on a page whose section is unchecked on the start page does not count. For
// section 0 this asks WhenChoice(1): a choice of 2 or 3 is scheduled, 1 is not.
bool CCleanupWizardDlg::IsSectionScheduled(int section) const {
  return IsSectionChosen(section) && (WhenChoice(section + 1) & kScheduleBit) != 0;
}

bool CCleanupWizardDlg::AnyTaskScheduled() const {
  for (int section = 0; section < CCleanupWizardStartFinishPage::kSectionCount; ++section)
    if (IsSectionScheduled(section)) return true;
  return false;
}

void CCleanupWizardDlg::LoadFromSchedule(bool mode) {
  const CScheduleInfo schedule = m_parts.models.Schedule().Info();
  // With no stored schedule the pages keep the settings they were built with.
  if (schedule.IsEmpty() || schedule.Definition() == nullptr) return;
  const CNqScheduleBase& tasks = *schedule.Definition();
  // The registry and the traces fall back to default options when the schedule leaves them out.
  // Free space and optimisation are then not touched, and keep what their pages already show.
  m_registry->SetOptions(tasks.regCleaner.on ? tasks.regCleaner.options : kRegCleanerDefaultOptions);
  if (tasks.freeSpace.on) {
    m_freeSpace->SetOptions(tasks.freeSpace.options);
    m_freeSpace->SetSelection(tasks.freeSpace.volumes);
  }
  if (tasks.eraseTraces.on)
    m_traces->SetOptions(tasks.eraseTraces.options, tasks.eraseTraces.browsers);
  else
    m_traces->SetOptions(kAllTraceOptions, kAllBrowsers);
  if (tasks.optimize.on) {
    m_optimize->SetOptions(static_cast<int>(tasks.optimize.method));
    m_optimize->SetSelectedDrives(tasks.optimize.volumes);
  }
  // With mode set the "when" choices stay as the pages have them. Without it they follow the
  // stored schedule, so a tool the schedule leaves out is set to 0, neither run nor scheduled.
  if (mode) return;
  const bool on[] = {tasks.regCleaner.on != 0, tasks.freeSpace.on != 0, tasks.eraseTraces.on != 0,
                     tasks.optimize.on != 0};
  for (int section = 0; section < 4; ++section)
    if (!on[section]) SetWhenChoice(section + 1, 0);
}

// ---- Moving between steps --------------------------------------------------

void CCleanupWizardDlg::Navigate(bool back, bool stay) {
  // Moves the pair of step and page, then brings the stack, the banner and the buttons in line
  // with it. Forward goes page by page through a group and then to the next step that applies;
  // back goes to a settings page, never to a progress or results page. With `stay` set, going back
  // keeps the step, which OnNext uses when a run could not start.
  const int last = StepCount() - 1;
  if (back) {
    // From a results page Back returns to the settings of the same step; from a settings page it
    // goes one step down.
    if (!stay && m_page != PageResults) --m_step;
    // The tests run from the last step to the first so that one skip can lead to the next. Back
    // from the finish page with nothing scheduled gives 5, then 4; with optimisation unchecked it
    // goes on to 3, and so on down to the start page.
    if (m_step == StepHelmsway && !AnyTaskScheduled()) --m_step;
    if (m_step == StepOptimization && !IsSectionChosen(3)) m_step = StepTraces;
    if (m_step == StepTraces && !IsSectionChosen(2)) m_step = StepFreeSpace;
    if (m_step == StepFreeSpace && !IsSectionChosen(1)) m_step = StepRegistry;
    if (m_step == StepRegistry && !IsSectionChosen(0)) m_step = StepStart;
    m_page = 0;
  } else if (m_page >= static_cast<int>(m_groups[m_step].size()) - 1) {
    // The last page of the group is done. These tests run upwards for the same reason: with only
    // the traces checked, the start page leads to 1, then 2, then stops at 3.
    ++m_step;
    if (m_step == StepRegistry && !IsSectionChosen(0)) m_step = StepFreeSpace;
    if (m_step == StepFreeSpace && !IsSectionChosen(1)) m_step = StepTraces;
    if (m_step == StepTraces && !IsSectionChosen(2)) m_step = StepOptimization;
    if (m_step == StepOptimization && !IsSectionChosen(3)) m_step = StepHelmsway;
    // With six groups there is no step 6; the clamp below turns it back into 5, so the schedule
    // page is then the last one even when nothing is scheduled.
    if (m_step == StepHelmsway && !AnyTaskScheduled()) m_step = StepFinished;
    m_page = 0;
  } else {
    ++m_page;
  }
  m_step = std::max(0, std::min(m_step, last));
  // Mode 0 shows no start page, so that the mode-0 banner starts at the
  // registry step. A step that the clamp left on the start page in mode 0
  // (Back from the registry step is hidden there) counts as the first.
  const bool sevenSteps = StepCount() == 7;
  if (!sevenSteps && m_step == StepStart) m_step = StepRegistry;
  // With six groups the registry, step 1, is the banner's step 0, hence the shift by one.
  m_banner->SetCurrentStep(sevenSteps ? m_step : m_step - 1);

  // Both pages show what was chosen or done on earlier steps, so they are filled on each arrival,
  // not once when built.
  if (m_step == StepFinished && m_finishPage) m_finishPage->UpdateStatus(true);
  if (m_step == StepHelmsway) FillHelmswaySummary();
  m_stack->setCurrentWidget(m_groups[m_step][m_page]);
  // The text of Next depends on the step and the page, so this has to follow their change.
  OnRunNow();

  m_cancel->show();
  const bool first = m_step == StepStart || (!sevenSteps && m_step == StepRegistry);
  m_back->setVisible(!first);
  // Return goes forward: on the last page to Finish, which takes the focus
  // (the page's Learn More links would take it otherwise, and Return there
  // finishes nothing). It is shown before Next hides, so that the focus
  // Next had passes to it, not to Cancel.
  const bool finishing = !first && m_step == last;
  QPushButton* forward = finishing ? m_finish : m_next;
  forward->setVisible(true);
  forward->setDefault(true);
  m_next->setVisible(!finishing);
  m_finish->setVisible(finishing);
  if (finishing) m_finish->setFocus();
}

// Sets only the text of Next: "Start>" on a tool's settings page whose choice includes running
// now, "Next>" anywhere else. The range test relies on the four tool steps being consecutive.
void CCleanupWizardDlg::OnRunNow() {
  const bool toolSettings = m_page == PageSettings && m_step >= StepRegistry && m_step <= StepOptimization;
  const bool runs = toolSettings && (WhenChoice(m_step) & kRunNowBit) != 0;
  m_next->setText(u'&' + QString::fromStdU16String(TranslateString(*this, runs ? "Start>" : "Next>")));
}

void CCleanupWizardDlg::FillHelmswaySummary() {
  // The names stand in section order, as the index of the loop below picks them.
  static const char* const kNames[] = {"Registry", "Free Space", "Traces", "Optimization"};
  QStringList areas;
  for (int section = 0; section < 4; ++section)
    if (IsSectionScheduled(section)) areas << QString::fromStdU16String(TranslateString(*this, kNames[section]));
  m_helmsway->SummaryText(areas);
}

// Only a timed trigger can be too late; other kinds pass without a look at the clock. A refused
// time is reported here, so callers just stay where they are.
bool CCleanupWizardDlg::TriggerStartsInFuture() {
  const CScheduleTrigger trigger = m_helmsway->GetTrigger();
  if (!CScheduleKind::IsTimed(trigger.Kind()) || trigger.StartTime() >= QDateTime::currentDateTime()) return true;
  Warn(QString::fromStdU16String(TranslateString(*this, "Invalid Date/Time")),
       QString::fromStdU16String(TranslateString(*this, "You must select a date/time in the future.")));
  return false;
}

// Checks the current page and hands its choices to the controllers, moves on, and starts the run
// if the move ended on a progress page. It also serves the results pages: there the step's choices
// are applied once more, but the move leads to another step, so no second run starts.
void CCleanupWizardDlg::OnNext() {
  switch (m_step) {
    case StepRegistry:
      m_appliedChoice = WhenChoice(StepRegistry);
      break;
    case StepFreeSpace: {
      // A page that refuses its selection keeps the wizard where it is.
      if (!m_freeSpace->ValidateSelection()) return;
      m_appliedChoice = WhenChoice(StepFreeSpace);
      IFreeSpaceController& freeSpace = m_parts.freeSpace;
      // Without "now" the controller is given nothing: SaveSchedule reads the scheduled choices
      // from the page itself.
      if (!(m_appliedChoice & kRunNowBit)) break;
      CVolumeSelection selection = m_freeSpace->GetSelection();
      // The controller takes a list of names, so a selection that is not a list is written out as
      // the names of all drives in the model. Only this local copy changes, not the page.
      if (selection.mode != CVolumeSelection::kListedDrives) {
        selection.names.clear();
        for (const auto& [key, drive] : m_parts.models.Defrager()->drives) selection.names.push_back(drive.Name);
      }
      freeSpace.ClearFreeSpaceSelection();
      freeSpace.SelectFreeSpaceDrives(std::list<std::u16string>(selection.names.begin(), selection.names.end()));
      freeSpace.SetFreeSpaceOptions(m_freeSpace->GetOptions());
      break;
    }
    case StepTraces:
      m_appliedChoice = WhenChoice(StepTraces);
      if (m_appliedChoice & kRunNowBit) m_parts.traces.SetTraceOptions(m_traces->Options(), m_traces->Browsers());
      break;
    case StepOptimization: {
      if (!m_optimize->Validate()) return;
      m_appliedChoice = WhenChoice(StepOptimization);
      if (!(m_appliedChoice & kRunNowBit)) break;
      const CVolumeSelection selection = m_optimize->GetSelectedDrives();
      const auto drives = m_parts.models.Defrager()->drives;
      std::list<std::u16string> keys;
      // Here the controller wants the model's keys, not drive names, so listed names are looked
      // up. A name with no drive in the model adds no key.
      if (selection.mode == CVolumeSelection::kListedDrives) {
        for (const std::u16string& name : selection.names)
          for (const auto& [key, drive] : drives)
            if (drive.Name == name) keys.push_back(key);
      } else {
        for (const auto& [key, drive] : drives) keys.push_back(key);
      }
      m_parts.optimize.SetSelectedDrives(keys);
      // Optimisation has no progress page, so it is started here and the common path below is left
      // out. The start must come before Navigate, because StartCurrentTask goes by m_step.
      StartCurrentTask();
      Navigate(false, false);
      return;
    }
    case StepHelmsway:
      if (!TriggerStartsInFuture()) return;
      break;
    default:
      break;
  }
  Navigate(false, false);
  // Only a step with three pages, left from its settings page, arrives here on a progress page; on
  // other pages there is nothing to start.
  if (m_page != PageProgress) return;
  if (!(m_appliedChoice & kRunNowBit)) {
    // The tool is not to run now, so its other two pages are passed over: the first call goes from
    // progress to results, the second to the next step.
    Navigate(false, false);
    Navigate(false, false);
  } else if (!StartCurrentTask()) {
    // Goes back to the settings page of the same step, so that the user can correct the choice.
    Navigate(true, true);
  }
}

// A start the controller refuses is said by the controller and leaves the
// wizard on the step's settings page, never waiting on a progress page
// that would not move.
bool CCleanupWizardDlg::StartCurrentTask() {
  const QString notEnough = QString::fromStdU16String(TranslateString(*this, "Not enough data"));
  switch (m_step) {
    case StepRegistry:
      // The test reads the model, not the page's controls. The controller's answer is passed on,
      // so its refusal brings the wizard back just as an empty selection does.
      if (m_parts.models.CleanRegistry()->AnySectionSelected()) return m_parts.registry.CleanRegistry();
      Warn(notEnough,
           QString::fromStdU16String(TranslateString(*this, "Please check at least one item to be cleaned")));
      return false;
    case StepFreeSpace: {
      const CModelFreeSpace& model = *m_parts.models.FreeSpace();
      // A run needs both something to clean and a drive to clean it on; the same warning covers
      // either one missing.
      if ((model.CleanRecycleBin() || model.CleanTempFiles()) && !model.selectedDrives.empty())
        return m_parts.freeSpace.AnalyzeFreeSpace();
      Warn(notEnough,
           QString::fromStdU16String(TranslateString(*this, "Please check at least one item to be recycled")));
      return false;
    }
    case StepTraces:
      if (m_parts.models.EraseTraces()->IsAnySelected(CModelCommon::PaneTraces)) return m_parts.traces.EraseTraces();
      Warn(notEnough,
           QString::fromStdU16String(TranslateString(*this, "Please check at least one item which to be erased")));
      return false;
    case StepOptimization:
      // The wizard moves on without waiting for the optimisation.
      m_parts.optimize.OptimizeStart(m_optimize->GetOptions());
      return true;
    default:
      return true;
  }
}

// Only the run the wizard waits for moves it on: the end of a run started
// elsewhere (by the schedule) leaves the user's page where it is.
void CCleanupWizardDlg::MoveOnFromProgress(int step) {
  if (m_step == step && m_page == PageProgress) Navigate(false, false);
}

void CCleanupWizardDlg::OnBack() { Navigate(true, false); }

// Nothing is saved on this way out, so the stored schedule stays as it was. Runs already started
// from the wizard are not undone.
void CCleanupWizardDlg::OnCancel() { reject(); }

// The time is checked here too: without mode the schedule page is the last one and OnNext never
// checks it, and with mode the chosen time may have passed since that check. It does not matter
// when nothing is scheduled.
void CCleanupWizardDlg::OnFinish() {
  if (AnyTaskScheduled() && !TriggerStartsInFuture()) return;
  if (!SaveSchedule()) {
    Warn(windowTitle(), QString::fromStdU16String(TranslateString(
                            *this,
                            "The schedule could not be saved. Your choices are still shown: try again, or "
                            "cancel to leave the schedule as it was.")));
    return;
  }
  accept();
}

// Works on the current schedule and changes only what the wizard decides. A tool that is not
// scheduled is switched off but keeps its stored options and drives.
bool CCleanupWizardDlg::SaveSchedule() {
  CScheduleInfo schedule = m_parts.models.Schedule().Info();
  schedule.FromTrigger(m_helmsway->GetTrigger());
  // The schedule is saved even when no tool is in it, but then as disabled.
  schedule.SetEnabled(AnyTaskScheduled());
  CNqScheduleBase* tasks = schedule.Definition();
  // Without a definition there is nowhere to put the tasks; false makes OnFinish warn and keep the
  // dialog open.
  if (tasks == nullptr) return false;
  tasks->regCleaner.on = IsSectionScheduled(0) ? 1 : 0;
  if (tasks->regCleaner.on) tasks->regCleaner.options = m_registry->GetOptions();
  tasks->freeSpace.on = IsSectionScheduled(1) ? 1 : 0;
  if (tasks->freeSpace.on) {
    tasks->freeSpace.options = m_freeSpace->GetOptions();
    tasks->freeSpace.volumes = m_freeSpace->GetSelection();
  }
  tasks->eraseTraces.on = IsSectionScheduled(2) ? 1 : 0;
  if (tasks->eraseTraces.on) {
    tasks->eraseTraces.options = m_traces->Options();
    tasks->eraseTraces.browsers = m_traces->Browsers();
  }
  tasks->optimize.on = IsSectionScheduled(3) ? 1 : 0;
  if (tasks->optimize.on) {
    // The schedule stores the method, which LoadFromSchedule hands back through SetOptions; an
    // immediate run takes GetOptions instead.
    tasks->optimize.method = static_cast<DWORD>(m_optimize->GetOptimizeMethod());
    tasks->optimize.volumes = m_optimize->GetSelectedDrives();
  }
  return m_parts.schedule.SaveHelmswaySchedule(schedule);
}

// The buttons are enabled first, as a disabled button cannot take the focus. Finish is not in the
// list here or in SetButtonsDisable, so a run leaves it as it is.
void CCleanupWizardDlg::SetButtonsEnable() {
  for (QPushButton* button : {m_next, m_back, m_cancel}) button->setEnabled(true);
  // The focus the buttons gave up while the run went on comes back.
  if (hasFocus() && m_next->isVisible()) m_next->setFocus();
}

void CCleanupWizardDlg::SetButtonsDisable() {
  // A disabled button's focus would pass down the chain to the progress
  // page's Stop, and a second Return meant for "Start>" would stop the run
  // it had just started: the dialog holds the focus instead.
  const QWidget* focus = focusWidget();
  if (focus == m_next || focus == m_back || focus == m_cancel) setFocus();
  for (QPushButton* button : {m_next, m_back, m_cancel}) button->setEnabled(false);
}

// ---- The tools' notices ------------------------------------------------------

void CCleanupWizardDlg::UpdateRegistry(unsigned flags) {
  // Notices that carry neither flag concern nothing this page shows and are dropped.
  if (flags & (RegistryProgressChanged | kSummaryChanged)) m_registryProgress->RefreshProgress();
}

// Called for any registry run, also one the wizard did not start; the buttons are then disabled
// whatever step is shown.
void CCleanupWizardDlg::RegistryCleanStarted() {
  SetButtonsDisable();
  m_registryProgress->SetRunning(true);
}

void CCleanupWizardDlg::RegistryAnalysisStarted() { RegistryCleanStarted(); }

void CCleanupWizardDlg::RegistryStopped() { RegistryRunEnded(false); }

void CCleanupWizardDlg::RegistryCompleted() { RegistryRunEnded(true); }

// The results are refreshed before the move so that the page is up to date when it appears. A
// stopped run moves on as well, but without that refresh.
void CCleanupWizardDlg::RegistryRunEnded(bool completed) {
  if (completed) m_registryResults->RefreshResults();
  SetButtonsEnable();
  MoveOnFromProgress(StepRegistry);
  m_registryProgress->SetRunning(false);
}

void CCleanupWizardDlg::UpdateSpace(int section, unsigned flags) {
  // The free space notices cover several sections; the wizard runs only this one and ignores the
  // others here and in the handlers below.
  if (section != SectionTempFiles) return;
  // A notice is taken either as progress or as changed options: if a progress or summary flag is
  // set, other flags in it do not reach the options.
  if (flags & (SpaceProgressChanged | kSummaryChanged)) {
    const ProgressState& progress = m_parts.models.FreeSpace()->progress;
    if (progress.IsPresent())
      m_freeSpaceProgress->setValue(static_cast<int>(progress.Percent()), progress.Text());
    else
      m_freeSpaceProgress->setValue(0, QString());
    // repaint() draws the bar at once, where update() would wait for the event loop to come round.
    m_freeSpaceProgress->repaint();
  } else {
    m_freeSpace->SyncOptionsFromModel(static_cast<int>(flags));
  }
}

void CCleanupWizardDlg::SpaceStarted(int section) {
  if (section == SectionTempFiles) SetButtonsDisable();
}

void CCleanupWizardDlg::SpaceStopped(int section) {
  if (section == SectionTempFiles) FreeSpaceRunEnded(false);
}

// Advice ends the run like a stop does: the wizard moves on, but ShowResults is not called.
void CCleanupWizardDlg::SpaceAdviceReady(int section) {
  if (section == SectionTempFiles) FreeSpaceRunEnded(false);
}

void CCleanupWizardDlg::SpaceResultsReady(int section) {
  if (section == SectionTempFiles) FreeSpaceRunEnded(true);
}

// ShowResults is kept for runs that brought results, while RefreshResults follows however the run
// ended.
void CCleanupWizardDlg::FreeSpaceRunEnded(bool loadResults) {
  if (loadResults) m_freeSpaceResults->ShowResults();
  SetButtonsEnable();
  m_freeSpaceResults->RefreshResults();
  MoveOnFromProgress(StepFreeSpace);
}

void CCleanupWizardDlg::UpdateProtect(unsigned flags, int section) {
  // The section is tested because other sections report through the same notice; the start and end
  // handlers below take them all alike.
  if (section == SectionTraces && (flags & (ProtectProgressChanged | kSummaryChanged)))
    m_tracesProgress->RefreshProgress();
}

// The shredder's notices count as the eraser's: while the wizard is open
// only the eraser is started from it.
void CCleanupWizardDlg::ProtectStarted(int, int) {
  SetButtonsDisable();
  m_tracesProgress->SetRunning(true);
}

void CCleanupWizardDlg::ProtectStopped(int) { TracesRunEnded(false); }

void CCleanupWizardDlg::ProtectCompleted(int) { TracesRunEnded(true); }

// Results are loaded before the page can be shown, and the buttons come back before Navigate sets
// their visibility and default for the new page.
void CCleanupWizardDlg::TracesRunEnded(bool completed) {
  if (completed) m_tracesResults->ShowResults();
  SetButtonsEnable();
  MoveOnFromProgress(StepTraces);
  m_tracesResults->RefreshResults();
  m_tracesProgress->SetRunning(false);
}

// The wizard gets notices only while it is registered, from after its pages are built until exec()
// returns. It lives on the stack, so it must be unregistered before this function ends, or the
// notices would go to a destroyed dialog.
void RunCleanupWizard(const CCleanupWizardParts& parts, int mode) {
  CCleanupWizardDlg wizard(parts, mode != 0);
  parts.registerView(&wizard);
  wizard.exec();
  parts.unregisterView(&wizard);
}
