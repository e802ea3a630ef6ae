/*
 * Lets the user edit one optimisation task and turns the widgets' state back into a task on
 * request. The constructor fills the drive widget from the task, has a CTaskDialogFrame build the
 * buttons around it, and connects the signals last. Changes of the drives or of the state buttons
 * all lead to UpdateOkButton(). EditHelmswayOptimizeOptions() wraps this in a run that reads the
 * schedule, shows the dialog and saves the result.
 */
#include "gui/panels/OptimizeDriveOptionsDialog.h"

#include <QPushButton>

#include "common/eventlog/EngineEventLog.h"
#include "gui/core/ModelSet.h"
#include "gui/core/ScheduleArea.h"
#include "gui/panels/OptionsDialogRun.h"
#include "gui/panels/PanelTexts.h"
#include "gui/panels/SelectOptimizeDrivesWidget.h"
#include "gui/schedule/ScheduleInfo.h"

// The factory runs inside the constructor delegated to, so `drives` is still alive when the lambda
// uses its reference.
COptimizeDriveOptionsDialog::COptimizeDriveOptionsDialog(QWidget* parent, const COptimizeTask& task,
                                                         const CDriveChoiceParts& drives)
    : COptimizeDriveOptionsDialog(
          parent, task, [&drives](QWidget* dialog) { return new CSelectOptimizeDrivesWidget(drives, dialog); }) {}

COptimizeDriveOptionsDialog::COptimizeDriveOptionsDialog(QWidget* parent, const COptimizeTask& task,
                                                         const MakeDrives& makeDrives)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), CTranslatable(kProgramTranslationContext) {
  m_drives = makeDrives(this);
  m_drives->SetSelection(task.volumes);
  m_drives->SetOptions(static_cast<int>(task.method));
  CTaskDialogFrame frame;
  frame.Build(this, *this, task.on, QStringLiteral("HelmswayOptimizeDriveOptions"), m_drives, true);
  // The frame is a local helper that ends with the constructor, so the button pointers are copied
  // out; the buttons themselves belong to the dialog.
  m_enabled = frame.enabled;
  m_disabled = frame.disabled;
  m_ok = frame.ok;
  m_cancel = frame.cancel;
  setFixedSize(511, 380);

  // The buttons and drives were set before the connections exist, and clicked() does not fire for
  // a state set by code, so the first update is made by hand.
  OnStateChanged();
  DriveSelectionChanged();
  connect(m_drives, &CSelectOptimizeDrivesWidget::SelectionChanged, this,
          &COptimizeDriveOptionsDialog::DriveSelectionChanged);
  frame.Connect(this, &COptimizeDriveOptionsDialog::OnStateChanged);
  connect(m_ok, &QPushButton::clicked, this, [this] {
    LogDroppedDrives();
    accept();
  });
}

COptimizeDriveOptionsDialog::~COptimizeDriveOptionsDialog() = default;

void COptimizeDriveOptionsDialog::OnStateChanged() {
  m_drives->SetScheduleEnabled(m_enabled->isChecked());
  UpdateOkButton();
}

void COptimizeDriveOptionsDialog::DriveSelectionChanged() { UpdateOkButton(); }

void COptimizeDriveOptionsDialog::UpdateOkButton() {
  // Only "Enabled" with an empty selection blocks OK; with "Disabled (Manual Mode)" an empty
  // selection can be saved.
  m_ok->setEnabled(!(m_drives->IsSelectionEmpty() && m_enabled->isChecked()));
}

COptimizeTask COptimizeDriveOptionsDialog::GetOptions() const {
  COptimizeTask task;
  task.on = m_enabled->isChecked() ? 1 : 0;
  task.method = static_cast<DWORD>(m_drives->GetOptions());
  task.volumes = m_drives->GetSelection();
  return task;
}

void COptimizeDriveOptionsDialog::LogDroppedDrives() const {
  // With all drives chosen the task does not depend on single names, so dropped ones are not worth
  // a log entry.
  if (m_drives->DroppedDrives().isEmpty() || m_drives->GetSelection().mode == CVolumeSelection::kAllDrives) return;
  const QString message = QStringLiteral("Drives no longer present were removed from the optimization schedule: %1")
                              .arg(m_drives->DroppedDrives().join(QStringLiteral(", ")));
  LogProgramEvent(u"Calvorix", kEngineEventInformation, 0, message.toStdU16String());
}

bool EditHelmswayOptimizeOptions(QWidget* parent, IScheduleController& schedule, const CModelSet& models,
                                 const CDriveChoiceParts& drives) {
  COptimizeTask task;
  // Without a definition the dialog opens on a default-constructed task.
  if (const CNqScheduleBase* definition = models.Schedule().Info().Definition()) task = definition->optimize;
  COptimizeDriveOptionsDialog dialog(parent, task, drives);
  dialog.setWindowTitle(PanelText(dialog, "Helmsway Schedule: Optimize Drive Settings"));
  // The options are read anew at each attempt, so a choice changed after a refused save is the one
  // saved next.
  return RunUntilSaved(dialog, [&] { return schedule.SaveHelmswayOptimizeOptions(dialog.GetOptions()); });
}
