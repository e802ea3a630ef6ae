#include "OptimizeDriveOptionsDialog.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "App.h"
#include "ClickHereWidget.h"
#include "EngineEventLog.h"
#include "ModelSet.h"
#include "PanelTexts.h"
#include "ScheduleInfo.h"
#include "SelectOptimizeDrivesWidget.h"

COptimizeDriveOptionsDialog::COptimizeDriveOptionsDialog(QWidget* parent, const COptimizeTask& task,
                                                         const CModelDefrager* model)
    : QDialog(parent, Qt::WindowTitleHint | Qt::WindowSystemMenuHint), CTranslatable(kProgramTranslationContext) {
  (void)model;
  m_enabled = new QRadioButton(PanelText(*this, "Enabled"));
  m_disabled = new QRadioButton(PanelText(*this, "Disabled (Manual Mode)"));
  (task.on != 0 ? m_enabled : m_disabled)->setChecked(true);
  auto* choice = new QButtonGroup(this);
  choice->setExclusive(true);
  choice->addButton(m_enabled);
  choice->addButton(m_disabled);
  auto* radios = new QVBoxLayout;
  radios->addWidget(m_enabled);
  radios->addWidget(m_disabled);

  m_drives = new CSelectOptimizeDrivesWidget(this);
  m_drives->SetSelection(task.volumes);
  m_drives->SetOptions(static_cast<int>(task.method));

  auto* learnMore = new CClickHereWidget(this);
  learnMore->SetHelpKey(QStringLiteral("HelmswayOptimizeDriveOptions"));
  m_ok = new QPushButton(PanelText(*this, "OK"));
  m_cancel = new QPushButton(PanelText(*this, "Cancel"));

  auto* outer = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addLayout(radios);
  top->addStretch();
  top->addWidget(learnMore);
  outer->addLayout(top);
  outer->addWidget(m_drives);
  outer->addStretch();
  auto* bottom = new QHBoxLayout;
  bottom->addStretch();
  bottom->addWidget(m_ok);
  bottom->addWidget(m_cancel);
  outer->addLayout(bottom);
  setFixedSize(511, 380);

  OnStateChanged();
  DriveSelectionChanged();
  connect(m_drives, &CSelectOptimizeDrivesWidget::SelectionChanged, this,
          &COptimizeDriveOptionsDialog::DriveSelectionChanged);
  connect(m_enabled, &QRadioButton::clicked, this, &COptimizeDriveOptionsDialog::OnStateChanged);
  connect(m_disabled, &QRadioButton::clicked, this, &COptimizeDriveOptionsDialog::OnStateChanged);
  connect(m_ok, &QPushButton::clicked, this, [this] {
    LogDroppedDrives();
    accept();
  });
  connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

COptimizeDriveOptionsDialog::~COptimizeDriveOptionsDialog() = default;

void COptimizeDriveOptionsDialog::OnStateChanged() {
  m_drives->SetScheduleEnabled(m_enabled->isChecked());
  UpdateOkButton();
}

void COptimizeDriveOptionsDialog::DriveSelectionChanged() { UpdateOkButton(); }

void COptimizeDriveOptionsDialog::UpdateOkButton() {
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
  if (m_drives->DroppedDrives().isEmpty() || m_drives->GetSelection().mode == CVolumeSelection::kAllDrives) return;
  const QString message = QStringLiteral("Drives no longer present were removed from the optimization schedule: %1")
                              .arg(m_drives->DroppedDrives().join(QStringLiteral(", ")));
  LogProgramEvent(u"Calvorix", kEngineEventInformation, 0, message.toStdU16String());
}

bool EditHelmswayOptimizeOptions(QWidget* parent) {
  COptimizeTask task;
  if (const CNqScheduleBase* definition = GetModelSet().Schedule().Info().Definition()) task = definition->optimize;
  COptimizeDriveOptionsDialog dialog(parent, task);
  dialog.setWindowTitle(PanelText(dialog, "Helmsway Schedule: Optimize Drive Settings"));
  while (dialog.exec() == QDialog::Accepted) {
    if (GetController()->SaveHelmswayOptimizeOptions(dialog.GetOptions())) return true;
    QMessageBox::warning(&dialog, dialog.windowTitle(),
                         PanelText(dialog, "The schedule could not be saved. Your choice is still shown: "
                                           "try again, or cancel to leave the schedule as it was."));
  }
  return false;
}
