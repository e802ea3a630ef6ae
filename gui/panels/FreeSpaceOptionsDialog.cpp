#include "FreeSpaceOptionsDialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "App.h"
#include "ClickHereWidget.h"
#include "ModelSet.h"
#include "OptionsDialogRun.h"
#include "PanelTexts.h"
#include "ScheduleInfo.h"
#include "SelectFreeSpaceDrivesWidget.h"

CFreeSpaceOptionsDialog::CFreeSpaceOptionsDialog(QWidget* parent, const CFreeSpaceTask& task)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), CTranslatable(kProgramTranslationContext) {
  QVBoxLayout* radios = BuildStateButtons(this, *this, task.on, &m_enabled, &m_disabled);
  auto* learnMore = new CClickHereWidget(this);
  learnMore->SetHelpKey(QStringLiteral("RecycleMainWidgetLearnMore"));
  m_drives = new CSelectFreeSpaceDrivesWidget(false, false, this);
  m_drives->SetOptions(task.options);
  m_drives->SetSelection(task.volumes);
  m_ok = new QPushButton(PanelText(*this, "OK"));
  m_cancel = new QPushButton(PanelText(*this, "Cancel"));

  auto* outer = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addLayout(radios);
  top->addStretch();
  top->addWidget(learnMore);
  outer->addLayout(top);
  outer->addWidget(m_drives);
  outer->addLayout(BuildOkCancelRow(m_ok, m_cancel));
  setFixedSize(540, 450);

  OnStateChanged();
  DriveSelectionChanged();
  connect(m_enabled, &QRadioButton::clicked, this, &CFreeSpaceOptionsDialog::OnStateChanged);
  connect(m_disabled, &QRadioButton::clicked, this, &CFreeSpaceOptionsDialog::OnStateChanged);
  connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
  connect(m_drives, &CSelectFreeSpaceDrivesWidget::SelectionChanged, this, &CFreeSpaceOptionsDialog::OnStateChanged);
}

CFreeSpaceOptionsDialog::~CFreeSpaceOptionsDialog() = default;

void CFreeSpaceOptionsDialog::OnStateChanged() {
  m_drives->setEnabled(m_enabled->isChecked());
  UpdateOkButton();
}

void CFreeSpaceOptionsDialog::DriveSelectionChanged() { UpdateOkButton(); }

void CFreeSpaceOptionsDialog::UpdateOkButton() {
  m_ok->setEnabled(!(m_drives->IsSelectionEmpty() && m_enabled->isChecked()));
}

CFreeSpaceTask CFreeSpaceOptionsDialog::GetTask() const {
  CFreeSpaceTask task;
  task.on = m_enabled->isChecked() ? 1 : 0;
  task.options = m_drives->GetOptions();
  task.volumes = m_drives->GetSelection();
  return task;
}

bool EditHelmswayFreeSpaceOptions(QWidget* parent) {
  CFreeSpaceTask task;
  if (const CNqScheduleBase* definition = GetModelSet().Schedule().Info().Definition()) task = definition->freeSpace;
  CFreeSpaceOptionsDialog dialog(parent, task);
  dialog.setWindowTitle(PanelText(dialog, "Helmsway Schedule: Free Space Settings"));
  return RunUntilSaved(dialog, [&dialog] { return GetController()->SaveHelmswayFreeSpaceOptions(dialog.GetTask()); });
}
