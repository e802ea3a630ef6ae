/*
 * Lets the user choose drives and two cleaning options, and turns that choice into a volume
 * selection and an option mask. The drive part lives in m_drives, which builds its controls and
 * reports their changes to Update; Update then passes them on as SelectionChanged. The option
 * boxes are set from a mask or refreshed from the free-space model, which is only read here. In
 * wizard mode a further widget asks when to run, and its RunNow signal is forwarded.
 */
#include "gui/panels/SelectFreeSpaceDrivesWidget.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QMessageBox>
#include <QVBoxLayout>

#include "common/schedule/ScheduleOptions.h"
#include "gui/core/ModelFreeSpace.h"
#include "gui/foundation/GradientBanner.h"
#include "gui/panels/PanelTexts.h"
#include "gui/panels/WhenToDoItWizardWidget.h"

namespace {

// Bits of the model's change notice, separate from the FreeSpaceOption bits used by GetOptions and
// SetOptions.
constexpr int kRecycleBinChanged = 0x100000;
constexpr int kTempFilesChanged = 0x200000;

QHBoxLayout* RowOf(QWidget* box) {
  auto* row = new QHBoxLayout;
  row->addWidget(box);
  row->addStretch();
  return row;
}

}  // namespace

// Keeps a reference to the free-space model, which must outlive the widget.
CSelectFreeSpaceDrivesWidget::CSelectFreeSpaceDrivesWidget(const CFreeSpaceDrivesParts& parts, bool wizardMode,
                                                           bool showRunNow, QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext), m_freeSpace(parts.freeSpace) {
  auto* outer = new QVBoxLayout(this);
  if (wizardMode) outer->addWidget(new CGradientWizardBanner(PanelText(*this, "Reclaim Free Space"), QString(), this));
  outer->addWidget(m_drives.Build(parts.drives, *this,
                                  "Select the drives you would like to include for recycling in this schedule"));
  m_recycleBin = new QCheckBox(PanelText(*this, "Recycle Bin"));
  m_tempFiles = new QCheckBox(PanelText(*this, "Temporary Files"));
  outer->addLayout(RowOf(m_recycleBin));
  outer->addLayout(RowOf(m_tempFiles));
  // Outside wizard mode m_when stays null, which GetWhenChoice and SetWhenChoice check for.
  if (wizardMode) {
    m_when = new CWhenToDoItWizardWidget(WhenToDoItFeature_FreeSpace, showRunNow, this);
    outer->addWidget(m_when);
    connect(m_when, &CWhenToDoItWizardWidget::RunNow, this, &CSelectFreeSpaceDrivesWidget::RunNow);
  }
  outer->addStretch(1);
  // Must follow Build, since Update uses the list and button made there.
  m_drives.StartWatching(this, &CSelectFreeSpaceDrivesWidget::Update);
}

CSelectFreeSpaceDrivesWidget::~CSelectFreeSpaceDrivesWidget() = default;

void CSelectFreeSpaceDrivesWidget::Update() {
  // The list is greyed, not cleared, so its ticks return when "All Drives" is left.
  m_drives.list->setEnabled(!m_drives.allDrives->isChecked());
  emit SelectionChanged();
}

CVolumeSelection CSelectFreeSpaceDrivesWidget::GetSelection() const { return m_drives.Selection(); }

void CSelectFreeSpaceDrivesWidget::SetSelection(CVolumeSelection selection) { m_drives.Select(selection); }

bool CSelectFreeSpaceDrivesWidget::IsSelectionEmpty() const { return m_drives.IsEmpty(); }

bool CSelectFreeSpaceDrivesWidget::ValidateSelection() {
  if (!IsSelectionEmpty()) return true;
  QMessageBox::warning(nullptr, PanelText(*this, "Invalid Selection"),
                       PanelText(*this, "You must select at least one drive."), QMessageBox::Ok);
  return false;
}

DWORD CSelectFreeSpaceDrivesWidget::GetOptions() const {
  return (m_recycleBin->checkState() == Qt::Checked ? DWORD(FreeSpaceOption_RecycleBin) : 0) |
         (m_tempFiles->checkState() == Qt::Checked ? DWORD(FreeSpaceOption_TemporaryFiles) : 0);
}

void CSelectFreeSpaceDrivesWidget::SetOptions(DWORD options) {
  m_recycleBin->setChecked((options & FreeSpaceOption_RecycleBin) != 0);
  m_tempFiles->setChecked((options & FreeSpaceOption_TemporaryFiles) != 0);
}

// The bits say which boxes to refresh; the new state is read from the model. 0x100000 touches the
// recycle bin box alone, while -1 has every bit set and refreshes both.
void CSelectFreeSpaceDrivesWidget::SyncOptionsFromModel(int changes) {
  if (changes & kRecycleBinChanged) m_recycleBin->setChecked(m_freeSpace.CleanRecycleBin());
  if (changes & kTempFilesChanged) m_tempFiles->setChecked(m_freeSpace.CleanTempFiles());
}

// Returns 0, neither choice, when there is no such widget.
int CSelectFreeSpaceDrivesWidget::GetWhenChoice() const { return m_when ? m_when->GetChoice() : 0; }

void CSelectFreeSpaceDrivesWidget::SetWhenChoice(int choice) {
  if (m_when) m_when->SetChoice(choice);
}
