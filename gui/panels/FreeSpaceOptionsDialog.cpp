/*
 * Lets the user edit a copy of the free-space task and saves it on request. The constructor fills
 * the drive widget from the task, the slots keep the drives and the OK button in step with the
 * chosen mode, and GetTask reads the controls back. EditHelmswayFreeSpaceOptions ties this to the
 * schedule: it takes the starting task from the models and saves through the controller.
 */
#include "gui/panels/FreeSpaceOptionsDialog.h"

#include <QPushButton>

#include "gui/core/ModelSet.h"
#include "gui/core/ScheduleArea.h"
#include "gui/panels/OptionsDialogRun.h"
#include "gui/panels/PanelTexts.h"
#include "gui/panels/SelectFreeSpaceDrivesWidget.h"
#include "gui/schedule/ScheduleInfo.h"

CFreeSpaceOptionsDialog::CFreeSpaceOptionsDialog(QWidget* parent, const CFreeSpaceTask& task,
                                                 const CFreeSpaceDrivesParts& drives)
    : CFreeSpaceOptionsDialog(parent, task, [&drives](QWidget* dialog) {
        // The captured reference is used only while the other constructor runs, so it does not
        // outlive the caller's parts.
        return new CSelectFreeSpaceDrivesWidget(drives, false, false, dialog);
      }) {}

CFreeSpaceOptionsDialog::CFreeSpaceOptionsDialog(QWidget* parent, const CFreeSpaceTask& task,
                                                 const MakeDrives& makeDrives)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), CTranslatable(kProgramTranslationContext) {
  m_drives = makeDrives(this);
  m_drives->SetOptions(task.options);
  m_drives->SetSelection(task.volumes);
  CTaskDialogFrame frame;
  frame.Build(this, *this, task.on, QStringLiteral("RecycleMainWidgetLearnMore"), m_drives, false);
  m_enabled = frame.enabled;
  m_disabled = frame.disabled;
  m_ok = frame.ok;
  m_cancel = frame.cancel;
  setFixedSize(540, 450);

  // The slots are run by hand for the first state, because no signal is connected yet. They need
  // the buttons taken from the frame above.
  OnStateChanged();
  DriveSelectionChanged();
  frame.Connect(this, &CFreeSpaceOptionsDialog::OnStateChanged);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_drives, &CSelectFreeSpaceDrivesWidget::SelectionChanged, this, &CFreeSpaceOptionsDialog::OnStateChanged);
}

CFreeSpaceOptionsDialog::~CFreeSpaceOptionsDialog() = default;

void CFreeSpaceOptionsDialog::OnStateChanged() {
  m_drives->setEnabled(m_enabled->isChecked());
  UpdateOkButton();
}

void CFreeSpaceOptionsDialog::DriveSelectionChanged() { UpdateOkButton(); }

void CFreeSpaceOptionsDialog::UpdateOkButton() {
  // Only "Enabled" with no drive blocks OK; a disabled task may be saved without drives.
  m_ok->setEnabled(!(m_drives->IsSelectionEmpty() && m_enabled->isChecked()));
}

CFreeSpaceTask CFreeSpaceOptionsDialog::GetTask() const {
  CFreeSpaceTask task;
  task.on = m_enabled->isChecked() ? 1 : 0;
  task.options = m_drives->GetOptions();
  task.volumes = m_drives->GetSelection();
  return task;
}

bool EditHelmswayFreeSpaceOptions(QWidget* parent, IScheduleController& schedule, const CModelSet& models,
                                  const CFreeSpaceDrivesParts& drives) {
  CFreeSpaceTask task;
  // Without a definition the dialog starts from a default task.
  if (const CNqScheduleBase* definition = models.Schedule().Info().Definition()) task = definition->freeSpace;
  CFreeSpaceOptionsDialog dialog(parent, task, drives);
  dialog.setWindowTitle(PanelText(dialog, "Helmsway Schedule: Free Space Settings"));
  // GetTask is called anew for each attempt, so a retry saves what the dialog shows then.
  return RunUntilSaved(dialog, [&] { return schedule.SaveHelmswayFreeSpaceOptions(dialog.GetTask()); });
}
