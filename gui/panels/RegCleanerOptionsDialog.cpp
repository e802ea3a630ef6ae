// The schedule's registry-cleaning options (RegCleanerOptionsDialog.h).
#include "gui/panels/RegCleanerOptionsDialog.h"

#include <QPushButton>

#include "gui/panels/CleanSettingsMainWidget.h"
#include "gui/panels/OptionsDialogRun.h"

namespace {

constexpr int kSpaceAboveSettings = 15;

}  // namespace

// Hands the private constructor a factory rather than a finished widget, because the settings
// block needs the dialog as its parent and that does not exist yet here. The factory holds `parts`
// by reference and is called only while the private constructor runs.
CRegCleanerOptionsDialog::CRegCleanerOptionsDialog(QWidget* parent, const CRegistryTask& task,
                                                   const CCleanSettingsParts& parts)
    : CRegCleanerOptionsDialog(parent, task, [&parts](QWidget* dialog) {
        return new CCleanSettingsMainWidget(parts, true, false, false, true, dialog);
      }) {}

CRegCleanerOptionsDialog::CRegCleanerOptionsDialog(QWidget* parent, const CRegistryTask& task,
                                                   const MakeSettings& makeSettings)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), CTranslatable(kProgramTranslationContext) {
  // Made first, since the frame takes the block as its body.
  m_settings = makeSettings(this);
  // The task given is the one shown (see the erase-traces dialog).
  m_settings->SetOptions(task.options);
  CTaskDialogFrame frame;
  frame.linkBesidePair = true;
  frame.spaceAboveBody = kSpaceAboveSettings;
  frame.lineAboveButtons = true;
  frame.Build(this, *this, task.on, QStringLiteral("CleanSettingsLearnMore"), m_settings, false);
  // The frame is a local, so its button pointers are copied into members for the accessors and
  // GetTask.
  m_enabled = frame.enabled;
  m_disabled = frame.disabled;
  m_ok = frame.ok;
  m_cancel = frame.cancel;
  setFixedSize(sizeHint());

  // Called once by hand so that the block matches the button chosen by task.on before any click.
  OnStateChanged();
  frame.Connect(this, &CRegCleanerOptionsDialog::OnStateChanged);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}

CRegCleanerOptionsDialog::~CRegCleanerOptionsDialog() = default;

// Disabling only greys the block. Its ticks stay, so GetTask still returns the options of a
// disabled task.
void CRegCleanerOptionsDialog::OnStateChanged() { m_settings->setEnabled(m_enabled->isChecked()); }

CRegistryTask CRegCleanerOptionsDialog::GetTask() const {
  CRegistryTask task;
  task.on = m_enabled->isChecked() ? 1 : 0;
  task.options = m_settings->GetOptions();
  return task;
}
