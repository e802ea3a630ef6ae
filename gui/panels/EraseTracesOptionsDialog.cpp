// The schedule's erase-traces options (EraseTracesOptionsDialog.h).
#include "gui/panels/EraseTracesOptionsDialog.h"

#include <QPushButton>

#include "gui/core/ModelEraseTraces.h"
#include "gui/panels/OptionsDialogRun.h"
#include "gui/panels/ProtectCoreWidget.h"

// Hands over to the private constructor with a factory for the settings block. The factory holds
// `parts` by reference, which works because it is called during construction and not kept.
CEraseTracesOptionsDialog::CEraseTracesOptionsDialog(QWidget* parent, const CEraseTracesTask& task,
                                                     const CProtectCoreParts& parts)
    : CEraseTracesOptionsDialog(parent, task, static_cast<int>(parts.model.AvailableBrowsers()),
                                [&parts](int available, QWidget* dialog) {
                                  return new CProtectCoreWidget(parts, available, true, false, 0, true, dialog);
                                }) {}

CEraseTracesOptionsDialog::CEraseTracesOptionsDialog(QWidget* parent, const CEraseTracesTask& task, int available,
                                                     const MakeSettings& makeSettings)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), CTranslatable(kProgramTranslationContext) {
  // The block must exist before the frame is built, since Build takes it as the content.
  m_settings = makeSettings(available, this);
  // The task given is the one shown: the dialog edits what its opener
  // hands it, whatever the program's copy of the schedule holds by now.
  m_settings->SetOptions(task.options, task.browsers);
  CTaskDialogFrame frame;
  frame.Build(this, *this, task.on, QStringLiteral("ProtectMainWidgetLearnMore"), m_settings, false);
  // The frame object is local and ends with the constructor, so the button pointers used later are
  // copied into members.
  m_enabled = frame.enabled;
  m_disabled = frame.disabled;
  m_ok = frame.ok;
  m_cancel = frame.cancel;
  setFixedWidth(kWidth);

  // Run once by hand, so that a task that starts switched off shows its settings disabled before
  // any button is clicked.
  OnStateChanged();
  frame.Connect(this, &CEraseTracesOptionsDialog::OnStateChanged);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

CEraseTracesOptionsDialog::~CEraseTracesOptionsDialog() = default;

// Only the enabled state changes here; the masks in the block are not cleared.
void CEraseTracesOptionsDialog::OnStateChanged() { m_settings->setEnabled(m_enabled->isChecked()); }

// Reads the widgets at the time of the call. With "Enabled" unticked, `on` is 0 while both masks
// are still filled in, so switching the task off does not lose the choice.
CEraseTracesTask CEraseTracesOptionsDialog::GetTask() const {
  CEraseTracesTask task;
  task.on = m_enabled->isChecked() ? 1 : 0;
  task.browsers = m_settings->Browsers();
  task.options = m_settings->Options();
  return task;
}
