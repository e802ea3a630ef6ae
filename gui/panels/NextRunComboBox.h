// CNextRunComboBox: when a schedule runs next, with the command "Modify".
// Two entries known by their user data: 2 the schedule's text, 1 "Modify".
// Choosing "Modify" sends ModifyActivated() and selects the schedule entry
// again, so the box always shows the schedule.
#pragma once

#include <QWidget>

#include "common/translation/Translatable.h"

class QComboBox;
class CScheduleTrigger;

class CNextRunComboBox : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  enum EItemData : int {
    ItemModify = 1,
    ItemSchedule = 2,
  };

  explicit CNextRunComboBox(QWidget* parent = nullptr);
  ~CNextRunComboBox() override;

  void SetMinimumContentsLength(int characters);
  // The schedule entry reads "No Schedule Set".
  void ClearSchedule();
  // The schedule entry shows the trigger's next run.
  void SetSchedule(const CScheduleTrigger& trigger);

  QComboBox* ComboBox() const { return m_comboBox; }

  // What the schedule entry reads for a trigger, and without a schedule:
  // the texts a screen reader gives for the box where the box lies in a
  // table cell.
  static QString ScheduleText(const CScheduleTrigger& trigger);
  static QString NoScheduleText();

 signals:
  void ModifyActivated();

 public slots:
  void OnNextRunItemChanged(int position);

 private:
  void SetScheduleText(const QString& text);

  QComboBox* m_comboBox;
};
