// A period as a number with a unit of days or weeks, read and written as a
// count of days: at most 31 days or 4 weeks, at least one of either.
#pragma once

#include <QComboBox>
#include <QSpinBox>
#include <QWidget>

#include "gui/foundation/Translation.h"

class CPeriodEdit : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CPeriodEdit(QWidget* parent = nullptr);

  int GetDays() const;
  // Names the count and its unit for assistive tools: the count by `name`,
  // the unit by the name and "(unit)", as "Continue every (unit)".
  void SetAccessibleName(const QString& name);
  // Whole weeks are shown as weeks, anything else as days; the count is
  // held to the unit's range.
  void SetDays(int days);

  QSpinBox* Count() const { return m_count; }
  QComboBox* Unit() const { return m_unit; }

 public slots:
  void TypeChanged(int index);

 private:
  QSpinBox* m_count;
  QComboBox* m_unit;
};
