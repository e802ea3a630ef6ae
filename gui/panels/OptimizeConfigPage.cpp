/*
 * Builds the wizard step from a banner, a drive chooser and a when-to-run chooser, and forwards
 * calls and signals between them and the wizard. Each getter asks the child widget at the moment
 * of the call, so there is no copy of the choice to keep in step. Validate() is the one place with
 * a decision: it asks the drive chooser and, if need be, holds the user back with a message.
 */
#include "gui/panels/OptimizeConfigPage.h"

#include <QMessageBox>
#include <QVBoxLayout>

#include "gui/foundation/GradientBanner.h"
#include "gui/panels/PanelTexts.h"
#include "gui/panels/SelectOptimizeDrivesWidget.h"
#include "gui/panels/WhenToDoItWizardWidget.h"

COptimizeConfigPage::COptimizeConfigPage(const CDriveChoiceParts& drives, bool showRunNow, QWidget* parent,
                                         Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext) {
  m_drives = new CSelectOptimizeDrivesWidget(drives, this);
  m_when = new CWhenToDoItWizardWidget(WhenToDoItFeature_Optimize, showRunNow, this);
  auto* column = new QVBoxLayout;
  column->addWidget(new CGradientWizardBanner(PanelText(*this, "Optimize Drive"), QString(), this));
  column->addWidget(m_drives);
  column->addWidget(m_when);
  column->addStretch();
  setLayout(column);
  // Signal to signal: listeners connect to the page and need not know its child widgets.
  connect(m_drives, &CSelectOptimizeDrivesWidget::SelectionChanged, this, &COptimizeConfigPage::SelectionChanged);
  connect(m_when, &CWhenToDoItWizardWidget::RunNow, this, &COptimizeConfigPage::RunNow);
}

COptimizeConfigPage::~COptimizeConfigPage() = default;

int COptimizeConfigPage::GetWhenToRun() const { return m_when->GetChoice(); }

void COptimizeConfigPage::SetWhenToRun(int choice) { m_when->SetChoice(choice); }

bool COptimizeConfigPage::Validate() {
  if (!HasNoDriveChecked()) return true;
  QMessageBox box(QMessageBox::Warning, PanelText(*this, "Invalid Selection"),
                  PanelText(*this, "You must select at least one drive."), QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::NoButton);
  // Blocks until the message is closed; only then does the caller get the refusal.
  box.exec();
  return false;
}

bool COptimizeConfigPage::HasNoDriveChecked() const { return m_drives->HasNoDriveChecked(); }

CVolumeSelection COptimizeConfigPage::GetSelectedDrives() const { return m_drives->GetSelectedDrives(); }

void COptimizeConfigPage::SetSelectedDrives(const CVolumeSelection& selection) {
  m_drives->SetSelectedDrives(selection);
}

int COptimizeConfigPage::GetOptimizeMethod() const { return m_drives->GetOptimizeMethod(); }

// Takes the schedule's method bits, not the value GetOptions() returns. A 6 here is method 4 plus
// 2 for system files, whereas a 6 from GetOptions() is one of the controller's runs.
void COptimizeConfigPage::SetOptions(int method) { m_drives->SetOptions(method); }

OptimizeMode COptimizeConfigPage::GetOptions() const { return m_drives->GetOptimizeMode(); }
