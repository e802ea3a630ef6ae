/*
 * Builds the drive choice and the method row into one form and translates between its controls and
 * the schedule's stored values. The drive side is delegated to m_drives, which is handed Update as
 * the slot for its changes; Update greys the list and passes the news on as SelectionChanged.
 * Options travel as a bit set: the method box keeps a method's bit as item data, and the
 * system-files box adds ScheduleMethod_Offline.
 */
#include "gui/panels/SelectOptimizeDrivesWidget.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QRadioButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "common/schedule/ScheduleOptions.h"
#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ClickHereWidget.h"
#include "gui/foundation/ComboBoxFitting.h"
#include "gui/panels/PanelTexts.h"

CSelectOptimizeDrivesWidget::CSelectOptimizeDrivesWidget(const CDriveChoiceParts& parts, QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext) {
  auto* outer = new QVBoxLayout(this);

  outer->addWidget(
      m_drives.Build(parts, *this, "Select the drives you would like to include for optimization in this schedule"));

  m_systemFiles = new QCheckBox(PanelText(*this, "Optimize system files when possible"));
  m_method = new QComboBox(this);
  m_method->addItem(PanelText(*this, "Stratify"), int(ScheduleMethod_Stratify));
  m_method->addItem(PanelText(*this, "Consolidate Free Space"), int(ScheduleMethod_ConsolidateFreeSpace));
  m_method->addItem(PanelText(*this, "Defrag Only"), int(ScheduleMethod_Defrag));
  FitComboBoxToContents(m_method);
  m_learnMore = new CClickHereWidget;
  m_learnMore->SetHelpKey(QStringLiteral("OptimizeMethodLearnMore"));

  auto* methodRow = new QHBoxLayout;
  auto* methodCaption = new CAccLabel(PanelText(*this, "Optimize drives using"));
  methodCaption->setBuddy(m_method);  // names the box for screen readers
  methodRow->addWidget(methodCaption);
  methodRow->addWidget(m_method);
  methodRow->addWidget(m_learnMore);
  methodRow->addStretch();
  outer->addLayout(methodRow);
  outer->addWidget(m_systemFiles, 1);
  outer->addStretch(1);

  // Comes last, so the controls Update touches exist before it can be called.
  m_drives.StartWatching(this, &CSelectOptimizeDrivesWidget::Update);
}

CSelectOptimizeDrivesWidget::~CSelectOptimizeDrivesWidget() = default;

void CSelectOptimizeDrivesWidget::Update() {
  m_drives.list->setEnabled(!m_drives.allDrives->isChecked());
  emit SelectionChanged();
}

CVolumeSelection CSelectOptimizeDrivesWidget::GetSelection() const { return m_drives.Selection(); }

void CSelectOptimizeDrivesWidget::SetSelection(CVolumeSelection selection) { m_dropped = m_drives.Select(selection); }

bool CSelectOptimizeDrivesWidget::IsSelectionEmpty() const { return m_drives.IsEmpty(); }

int CSelectOptimizeDrivesWidget::GetOptions() const {
  // With either control missing the answer is -1, which no combination of the method bits and the
  // system-files bit gives.
  if (!m_method || !m_systemFiles) return -1;
  // A method with bit 8 and the box ticked gives 8 | 2 = 10.
  return m_method->currentData().toInt() | (m_systemFiles->isChecked() ? int(ScheduleMethod_Offline) : 0);
}

void CSelectOptimizeDrivesWidget::SetOptions(int options) {
  m_systemFiles->setChecked((options & ScheduleMethod_Offline) != 0);
  // Items hold the bare method bit, so the system-files bit must go before the look-up: 10 becomes
  // 8. findData answers -1 for no match.
  const int index = m_method->findData(options & ~int(ScheduleMethod_Offline));
  if (index >= 0) m_method->setCurrentIndex(index);
}

OptimizeMode CSelectOptimizeDrivesWidget::GetOptimizeMode() const {
  switch (m_method->currentData().toInt()) {
    case ScheduleMethod_Defrag:
      return OptimizeDefragOnly;
    case ScheduleMethod_Stratify:
      return OptimizeStratify;
    case ScheduleMethod_ConsolidateFreeSpace:
      return OptimizeConsolidateFreeSpace;
    // Also reached when the box has no current item, because invalid item data converts to 0.
    default:
      return OptimizeNone;
  }
}

void CSelectOptimizeDrivesWidget::SetScheduleEnabled(bool enabled) {
  m_learnMore->setVisible(enabled);
  setEnabled(enabled);
}
