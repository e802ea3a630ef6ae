// The Helmsway pane (AutoWidget.h).
#include "gui/pages/options/AutoWidget.h"

#include <QGroupBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/schedule/ScheduleOptions.h"
#include "gui/core/Controller.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelSet.h"
#include "gui/core/RegistryArea.h"
#include "gui/core/ScheduleArea.h"
#include "gui/core/TracesArea.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/HorizontalLine.h"
#include "gui/foundation/ReaderAccess.h"
#include "gui/foundation/SkinPixmaps.h"
#include "gui/foundation/WaitCursorGuard.h"
#include "gui/pages/options/HelmswayOptionLabel.h"
#include "gui/pages/options/HelmswayOptionLabelGroups.h"
#include "gui/pages/options/HelmswayScheduleTriggerView.h"
#include "gui/pages/options/HelmswayTaskGroups.h"
#include "gui/pages/options/OptionsTexts.h"
#include "gui/panels/EraseTracesOptionsDialog.h"
#include "gui/panels/FreeSpaceOptionsDialog.h"
#include "gui/panels/OptimizeDriveOptionsDialog.h"
#include "gui/panels/OptionsDialogRun.h"
#include "gui/panels/RegCleanerOptionsDialog.h"
#include "gui/panels/ScheduleTriggerWidget.h"
#include "gui/schedule/ScheduleInfo.h"

namespace {

// Builds the pane when it is first shown and afterwards fills it again from the schedule that the
// model set holds. Each task button opens a dialog on that task's stored values, saves through the
// schedule controller and then checks that some task is still on; with none left the schedule is
// deleted. The timing button edits the trigger, or opens the wizard when there is no schedule yet.
// These values index m_tasks, and the arrays in Refresh list the tasks in the same order, so the
// two must change together.
enum TaskIndex : int { TaskRegistry = 0, TaskFreeSpace = 1, TaskEraseTraces = 2, TaskOptimize = 3 };

// A bold heading with a separator line taking the rest of the row.
QHBoxLayout* HeadingRow(QWidget* parent, const QString& text) {
  auto* row = new QHBoxLayout;
  row->addWidget(new CAccLabel(text, parent));
  row->addWidget(CreateHorizontalLine(parent), 1, Qt::AlignVCenter);
  return row;
}

}  // namespace

// Makes no child widgets; BuildPane does that on the first show. The copy in m_parts still refers
// to the caller's controllers, models and settings, which must therefore outlive the pane.
CAutoWidget::CAutoWidget(const CAutoWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QFrame(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {}

CAutoWidget::~CAutoWidget() = default;

const CScheduleInfo& CAutoWidget::CurrentSchedule() const { return m_parts.models.Schedule().Info(); }

// The index is not checked in these three: 0 to 3 are the valid values.
QGroupBox* CAutoWidget::TaskGroup(int index) const { return m_tasks[index].group; }
QPushButton* CAutoWidget::TaskButton(int index) const { return m_tasks[index].button; }
CHelmswayOptionLabel* CAutoWidget::TaskState(int index) const { return m_tasks[index].state; }

void CAutoWidget::showEvent(QShowEvent* event) {
  // Does its work on the first show and returns at once on later ones. Those need no refresh here,
  // because ScheduleChanged keeps a built pane current even while it is hidden.
  BuildPane();
  QFrame::showEvent(event);
}

void CAutoWidget::ScheduleChanged() {
  // A change that comes before the first show can be dropped: BuildPane ends with a Refresh that
  // reads the schedule as it is then.
  if (m_built) Refresh();
}

// Fills in the task's three pointers and returns the group for the caller to place. The title is
// the untranslated source text, as it is translated here. The summaries arrive without a parent
// and belong to the group afterwards.
QGroupBox* CAutoWidget::BuildTaskGroup(Task& task, const char* title, const char* icon,
                                       const QList<QWidget*>& summaries, bool spaceAboveButton) {
  task.group = new QGroupBox(TranslatedText(*this, title), this);
  task.state = new CHelmswayOptionLabel(LoadSkinPixmap(QString::fromLatin1(icon)), task.group);
  task.button = new QPushButton(TranslatedText(*this, "Change..."), task.group);
  // The four task buttons all read "Change...", so the group's title is passed along to tell them
  // apart.
  NameByItsSubject(task.button, task.group->title());
  task.button->setFixedWidth(100);
  auto* layout = new QVBoxLayout(task.group);
  layout->addWidget(task.state);
  layout->addSpacing(20);
  for (qsizetype i = 0; i < summaries.size(); ++i) {
    // The gap goes between summaries only: two summaries get one gap of 20, a single one gets
    // none.
    if (i > 0) layout->addSpacing(20);
    summaries[i]->setParent(task.group);
    layout->addWidget(summaries[i]);
  }
  // Takes up the spare height, so that the buttons stay at the bottom of their groups however long
  // the summaries above them are.
  layout->addStretch();
  if (spaceAboveButton) layout->addSpacing(20);
  layout->addWidget(task.button, 0, Qt::AlignHCenter);
  return task.group;
}

void CAutoWidget::BuildPane() {
  if (m_built) return;
  CWaitCursorGuard wait;
  // Has to be set before the Refresh at the end, which returns without doing anything while the
  // flag is false.
  m_built = true;

  auto* inner = new QFrame(this);
  inner->setObjectName(QStringLiteral("HelmswaySettings"));
  auto* body = new QVBoxLayout(inner);

  auto* header = new QVBoxLayout;
  auto* linkRow = new QHBoxLayout;
  linkRow->addStretch();
  auto* learnMore = new CClickHereWidget(inner);
  learnMore->SetHelpKey(QStringLiteral("HelmswayLearnMore"));
  linkRow->addWidget(learnMore);
  header->addLayout(linkRow);
  header->addLayout(HeadingRow(inner, TranslatedText(*this, "<b>Tell Helmsway Scheduling what to do:</b>")));
  body->addLayout(header, 0);

  // These are made without a parent; BuildTaskGroup below gives each one to its group, which then
  // owns it.
  m_registryOptions = new CHelmswayRegCleanerOptionsLabelGroup;
  m_freeSpaceDrives = new CHelmswayDriveGroup;
  m_freeSpaceOptions = new CHelmswayFreeSpaceOptionsLabelGroup;
  m_eraseTracesOptions = new CHelmswayEraseTracesOptionsLabelGroup;
  // The browsers are asked for once, while the pane is built; Refresh later passes only the mask
  // of chosen ones.
  m_eraseTracesBrowsers = new CHelmswayEraseTracesBrowsersLabelGroup(m_parts.models.EraseTraces()->AvailableBrowsers());
  m_optimizeDrives = new CHelmswayDriveGroup;
  m_optimizeMethods = new CHelmswayOptionsGroup;

  auto* taskRow = new QHBoxLayout;
  taskRow->addWidget(
      BuildTaskGroup(m_tasks[TaskRegistry], "TidySweep Registry", "btn_icon_clean.png", {m_registryOptions}, true));
  taskRow->addWidget(BuildTaskGroup(m_tasks[TaskFreeSpace], "Maximize Free Space", "btn_icon_recycle.png",
                                    {m_freeSpaceDrives, m_freeSpaceOptions}, true));
  taskRow->addWidget(BuildTaskGroup(m_tasks[TaskEraseTraces], "Erase Traces", "btn_icon_protect.png",
                                    {m_eraseTracesOptions, m_eraseTracesBrowsers}, true));
  taskRow->addWidget(BuildTaskGroup(m_tasks[TaskOptimize], "Optimize Drive", "btn_icon_optimize.png",
                                    {m_optimizeDrives, m_optimizeMethods}, false));
  // The stretch of 1 gives spare height to the task row, while the heading and the timing part,
  // added with 0, keep to what they need.
  body->addLayout(taskRow, 1);
  body->addSpacing(20);

  m_triggerView = new CHelmswayScheduleTriggerView(inner);
  m_triggerButton = new QPushButton(TranslatedText(*this, "Change..."), inner);
  m_triggerButton->setFixedWidth(100);
  auto* when = new QVBoxLayout;
  when->addLayout(HeadingRow(inner, TranslatedText(*this, "<b>Tell Helmsway Scheduling when to do it:</b>")));
  auto* viewRow = new QHBoxLayout;
  viewRow->addSpacing(15);
  viewRow->addWidget(m_triggerView);
  viewRow->addStretch();
  when->addLayout(viewRow);
  auto* buttonRow = new QHBoxLayout;
  buttonRow->addSpacing(15);
  buttonRow->addWidget(m_triggerButton);
  buttonRow->addStretch();
  when->addLayout(buttonRow);
  body->addLayout(when, 0);

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  // Keeps the pane from being made smaller than its contents need.
  outer->setSizeConstraint(QLayout::SetMinimumSize);
  outer->addWidget(inner);

  connect(m_tasks[TaskRegistry].button, &QPushButton::clicked, this, &CAutoWidget::OnChangeCleanRegistry);
  connect(m_tasks[TaskFreeSpace].button, &QPushButton::clicked, this, &CAutoWidget::OnChangeFreeSpace);
  connect(m_tasks[TaskEraseTraces].button, &QPushButton::clicked, this, &CAutoWidget::OnChangeEraseTraces);
  connect(m_tasks[TaskOptimize].button, &QPushButton::clicked, this, &CAutoWidget::OnChangeOptimizeDrive);
  connect(m_triggerButton, &QPushButton::clicked, this, &CAutoWidget::OnChangeTrigger);
  // The first fill; until here the labels and buttons show nothing of the schedule.
  Refresh();
}

// Sets every state, summary and button anew from the current schedule, so it can be called at any
// time and as often as needed. Nothing is remembered from the previous call.
void CAutoWidget::Refresh() {
  if (!m_built) return;
  const CScheduleInfo& schedule = CurrentSchedule();
  const bool running = m_parts.models.Schedule().IsRunning();
  // A schedule without a definition counts as empty too, which is what allows the other branch
  // below to dereference Definition().
  const bool empty = schedule.IsEmpty() || schedule.Definition() == nullptr;
  const bool active = !empty && schedule.IsEnabled();

  // Disabling a group also disables the button inside it, whatever the button's own setting
  // further down; that setting takes effect only while the group is enabled.
  for (Task& task : m_tasks) task.group->setEnabled(active);
  m_triggerView->setEnabled(active);
  // With no schedule the button stays usable, since it then leads to the wizard. With a schedule
  // it needs one that is enabled and not running: a disabled schedule, or an enabled one in the
  // middle of a run, turns it off.
  m_triggerButton->setEnabled((active && !running) || empty);

  const QList<QWidget*> summaries[4] = {
      {m_registryOptions},
      {m_freeSpaceDrives, m_freeSpaceOptions},
      {m_eraseTracesOptions, m_eraseTracesBrowsers},
      {m_optimizeDrives, m_optimizeMethods},
  };
  if (empty) {
    CVolumeSelection noDrives;
    // Listed-drives mode with no drive added to the list, so the summaries name no drives.
    noDrives.mode = CVolumeSelection::kListedDrives;
    m_registryOptions->SetOptions(0);
    m_freeSpaceOptions->SetOptions(0);
    m_eraseTracesOptions->SetOptions(0);
    m_eraseTracesBrowsers->SetOptions(0);
    m_freeSpaceDrives->SetSelection(noDrives);
    m_optimizeDrives->SetSelection(noDrives);
    for (int i = 0; i < 4; ++i) {
      m_tasks[i].state->SetEnabledText(false);
      m_tasks[i].button->setEnabled(true);
      for (QWidget* summary : summaries[i]) summary->setVisible(false);
    }
  } else {
    const CNqScheduleBase& tasks = *schedule.Definition();
    m_registryOptions->SetOptions(tasks.regCleaner.options);
    m_freeSpaceDrives->SetSelection(tasks.freeSpace.volumes);
    m_freeSpaceOptions->SetOptions(tasks.freeSpace.options);
    m_eraseTracesOptions->SetOptions(tasks.eraseTraces.options);
    m_eraseTracesBrowsers->SetOptions(tasks.eraseTraces.browsers);
    m_optimizeDrives->SetSelection(tasks.optimize.volumes);
    m_optimizeMethods->SetMethods(tasks.optimize.method);
    // In TaskIndex order, as the loop uses one index for m_tasks, on and summaries.
    const bool on[4] = {tasks.regCleaner.on != 0, tasks.freeSpace.on != 0, tasks.eraseTraces.on != 0,
                        tasks.optimize.on != 0};
    for (int i = 0; i < 4; ++i) {
      m_tasks[i].state->SetEnabledText(on[i]);
      // A task that is off hides its summaries but keeps its button, as that is the way to switch
      // it on. During a run all four buttons are off.
      m_tasks[i].button->setEnabled(!running);
      for (QWidget* summary : summaries[i]) summary->setVisible(on[i]);
    }
  }
  m_triggerView->SetSchedule(schedule);
}

// The registry and erase-traces dialogs edit copies of the masks: Cancel
// leaves the cleaners' pages as they were, and a saved choice becomes the
// pages' choice too, so that they work with what the schedule was given.
void CAutoWidget::OnChangeCleanRegistry() {
  // The slots are public and may be called before the first show or without a schedule, so each
  // task slot checks for both before it dereferences the definition.
  if (!m_built || CurrentSchedule().IsEmpty() || CurrentSchedule().Definition() == nullptr) return;
  CRegCleanerOptionsDialog dialog(this, CurrentSchedule().Definition()->regCleaner,
                                  {m_parts.registry, m_parts.settings});
  dialog.setWindowTitle(TranslatedText(*this, "Helmsway Schedule: TidySweep Registry Settings"));
  // The save is handed over as a callback that reads the dialog's task at the moment of saving. On
  // a false result nothing below runs, so the registry page's options change only after a save.
  if (!RunUntilSaved(dialog,
                     [this, &dialog] { return m_parts.schedule.SaveHelmswayRegistryOptions(dialog.GetTask()); }))
    return;
  m_parts.registry.SetRegistryOptions(dialog.GetTask().options);
  // The dialog may have switched off the last task that was on, so the check comes after the save
  // and reads the schedule again.
  CheckPresenseOfTasks();
}

void CAutoWidget::OnChangeEraseTraces() {
  if (!m_built || CurrentSchedule().IsEmpty() || CurrentSchedule().Definition() == nullptr) return;
  CEraseTracesOptionsDialog dialog(this, CurrentSchedule().Definition()->eraseTraces,
                                   {m_parts.traces, *m_parts.models.EraseTraces(), m_parts.settings});
  dialog.setWindowTitle(TranslatedText(*this, "Helmsway Schedule: Erase Traces Settings"));
  if (!RunUntilSaved(dialog,
                     [this, &dialog] { return m_parts.schedule.SaveHelmswayEraseTracesOptions(dialog.GetTask()); }))
    return;
  const CEraseTracesTask task = dialog.GetTask();
  // Options and browsers are two masks of one task and are passed on together.
  m_parts.traces.SetTraceOptions(task.options, task.browsers);
  CheckPresenseOfTasks();
}

void CAutoWidget::OnChangeFreeSpace() {
  if (!m_built || CurrentSchedule().IsEmpty() || CurrentSchedule().Definition() == nullptr) return;
  // A copy, so that the options added below reach the dialog and not the stored schedule; they are
  // stored only if the dialog is saved.
  CFreeSpaceTask task = CurrentSchedule().Definition()->freeSpace;
  // A task switched off offers the two usual places to clean when it is
  // switched on, whatever was stored.
  if (task.on == 0) task.options |= FreeSpaceOption_RecycleBin | FreeSpaceOption_TemporaryFiles;
  CFreeSpaceOptionsDialog dialog(this, task,
                                 {{m_parts.optimize, *m_parts.models.Defrager()}, *m_parts.models.FreeSpace()});
  dialog.setWindowTitle(TranslatedText(*this, "Helmsway Schedule: Free Space Settings"));
  if (RunUntilSaved(dialog,
                    [this, &dialog] { return m_parts.schedule.SaveHelmswayFreeSpaceOptions(dialog.GetTask()); }))
    CheckPresenseOfTasks();
}

void CAutoWidget::OnChangeOptimizeDrive() {
  if (!m_built || CurrentSchedule().IsEmpty() || CurrentSchedule().Definition() == nullptr) return;
  COptimizeDriveOptionsDialog dialog(this, CurrentSchedule().Definition()->optimize,
                                     {m_parts.optimize, *m_parts.models.Defrager()});
  dialog.setWindowTitle(TranslatedText(*this, "Helmsway Schedule: Optimize Drive Settings"));
  // Only the schedule is given the new choice here; unlike the registry and erase-traces slots,
  // this one sets no page's options.
  if (RunUntilSaved(dialog,
                    [this, &dialog] { return m_parts.schedule.SaveHelmswayOptimizeOptions(dialog.GetOptions()); }))
    CheckPresenseOfTasks();
}

void CAutoWidget::OnChangeTrigger() {
  if (!m_built) return;
  if (CurrentSchedule().IsEmpty()) {
    // The wizard's last step sets a new schedule up.
    m_parts.app.ShowOptimizerWizard();
    return;
  }
  CScheduleTriggerDialog dialog(this, CurrentSchedule(), CurrentSchedule().ToTrigger());
  dialog.setWindowTitle(TranslatedText(*this, "Helmsway: Schedule Settings"));
  // Only the trigger is handed over, which switches no task on or off, so no check for remaining
  // tasks follows.
  if (dialog.exec() == QDialog::Accepted) m_parts.schedule.SaveHelmswayTiming(dialog.GetTrigger());
}

void CAutoWidget::CheckPresenseOfTasks() {
  if (!m_built) return;
  const CScheduleInfo& schedule = CurrentSchedule();
  if (schedule.IsEmpty() || schedule.Definition() == nullptr) return;
  const CNqScheduleBase& tasks = *schedule.Definition();
  // One task that is on is enough to keep the schedule: with only the registry task on, the
  // function returns here.
  if (tasks.freeSpace.on != 0 || tasks.eraseTraces.on != 0 || tasks.optimize.on != 0 || tasks.regCleaner.on != 0)
    return;
  // Must stay the last step, since schedule and tasks refer to what is being deleted.
  m_parts.schedule.DeleteHelmswaySchedule();
}
