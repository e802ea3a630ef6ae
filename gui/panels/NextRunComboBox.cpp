// The next-run combo box (NextRunComboBox.h).
#include "gui/panels/NextRunComboBox.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLocale>

#include "gui/foundation/Translation.h"
#include "gui/schedule/ScheduleTrigger.h"

CNextRunComboBox::CNextRunComboBox(QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext), m_comboBox(new QComboBox) {
  auto* layout = new QHBoxLayout;
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(m_comboBox);
  // The combo box was created without a parent; installing the layout makes this widget its
  // parent, which then deletes it.
  setLayout(layout);
  // The box asks for the width of the text it shows now, a date included,
  // not only of what it showed first.
  m_comboBox->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  m_comboBox->addItem(QString::fromStdU16String(Translate("No Schedule Set")), int(ItemSchedule));
  m_comboBox->addItem(QString::fromStdU16String(Translate("Modify")), int(ItemModify));
  // Adding the first entry has already moved the index from -1 to 0. Connected only now, the slot
  // is not called for that change.
  connect(m_comboBox, &QComboBox::currentIndexChanged, this, &CNextRunComboBox::OnNextRunItemChanged);
  m_comboBox->setCurrentIndex(m_comboBox->findData(int(ItemSchedule)));
}

CNextRunComboBox::~CNextRunComboBox() = default;

void CNextRunComboBox::SetMinimumContentsLength(int characters) { m_comboBox->setMinimumContentsLength(characters); }

// Selecting the schedule entry again at the end calls this slot a second time, and the check on
// the first line ends that call. Slots connected directly to ModifyActivated() have finished
// before the entry changes back, so they must not delete this widget.
void CNextRunComboBox::OnNextRunItemChanged(int position) {
  if (m_comboBox->itemData(position).toInt() != ItemModify) return;
  emit ModifyActivated();
  m_comboBox->setCurrentIndex(m_comboBox->findData(int(ItemSchedule)));
}

void CNextRunComboBox::SetScheduleText(const QString& text) {
  // Looked up by user data, because the entry's text changes with each schedule.
  const int position = m_comboBox->findData(int(ItemSchedule));
  if (position >= 0) m_comboBox->setItemText(position, text);
}

void CNextRunComboBox::ClearSchedule() { SetScheduleText(NoScheduleText()); }

void CNextRunComboBox::SetSchedule(const CScheduleTrigger& trigger) { SetScheduleText(ScheduleText(trigger)); }

QString CNextRunComboBox::NoScheduleText() {
  return QString::fromStdU16String(CTranslatable(kProgramTranslationContext).Translate("No Schedule Set"));
}

QString CNextRunComboBox::ScheduleText(const CScheduleTrigger& trigger) {
  const CTranslatable texts(kProgramTranslationContext);
  const QDateTime start = trigger.StartTime();
  // The date follows the regional settings of Windows, not the language the program is shown in.
  const QString when = start.isValid() ? QLocale::system().toString(start, QLocale::ShortFormat) : QString();
  switch (trigger.Kind()) {
    case CScheduleKind::Once:
      // A single run without a valid start counts as no schedule, while the repeating kinds below
      // give an empty text in that case.
      return start.isValid() ? when : NoScheduleText();
    case CScheduleKind::EveryDays:
    case CScheduleKind::EveryWeeks:
      return when;
    case CScheduleKind::ScreenSaver:
      return QString::fromStdU16String(texts.Translate("When Windows screensaver is running"));
    case CScheduleKind::Automatic:
      return QString::fromStdU16String(texts.Translate("Automatic"));
    default:
      return QString();
  }
}
