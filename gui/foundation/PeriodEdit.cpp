#include "gui/foundation/PeriodEdit.h"

#include <QHBoxLayout>

#include "gui/foundation/ComboBoxFitting.h"
#include "gui/foundation/WStringArg.h"

namespace {

constexpr int kDaysItem = 0;
constexpr int kWeeksItem = 1;
constexpr int kMostDays = 31;
constexpr int kMostWeeks = 4;
constexpr int kDaysPerWeek = 7;

}  // namespace

CPeriodEdit::CPeriodEdit(QWidget* parent)
    : QWidget(parent), CTranslatable(kProgramTranslationContext), m_count(new QSpinBox), m_unit(new QComboBox) {
  m_count->setMinimum(1);
  // A label's key (its buddy is the whole edit) reaches the count.
  setFocusProxy(m_count);
  m_unit->addItem(WStringToQString(TranslateString(*this, "days")), kDaysItem);
  m_unit->addItem(WStringToQString(TranslateString(*this, "weeks")), kWeeksItem);
  FitComboBoxToContents(m_unit);

  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  layout->addWidget(m_count, 0);
  layout->addWidget(m_unit, 0);

  TypeChanged(m_unit->currentIndex());
  connect(m_unit, &QComboBox::currentIndexChanged, this, &CPeriodEdit::TypeChanged);
}

void CPeriodEdit::SetAccessibleName(const QString& name) {
  m_count->setAccessibleName(name);
  // The unit is named apart, so that a reader tells the two fields apart.
  QString caption = name.trimmed();
  if (caption.endsWith(u':')) caption.chop(1);
  m_unit->setAccessibleName(caption + u" ("_qs + WStringToQString(TranslateString(*this, "unit")) + u")"_qs);
}

int CPeriodEdit::GetDays() const {
  const bool weeks = m_unit->currentData().toInt() == kWeeksItem;
  return weeks ? m_count->value() * kDaysPerWeek : m_count->value();
}

void CPeriodEdit::SetDays(int days) {
  // Taken as unsigned, as the stored period is: a negative count is not a
  // whole number of weeks.
  const auto unsigned_days = static_cast<quint32>(days);
  const bool weeks = unsigned_days % kDaysPerWeek == 0;
  const int number = weeks ? static_cast<int>(unsigned_days / kDaysPerWeek) : days;
  m_unit->setCurrentIndex(m_unit->findData(weeks ? kWeeksItem : kDaysItem));
  m_count->setValue(number);
}

void CPeriodEdit::TypeChanged(int index) {
  m_count->setMaximum(m_unit->itemData(index).toInt() == kDaysItem ? kMostDays : kMostWeeks);
}
