// CNq2ScheduleTriggerWidget: the editor of the maintenance schedule's
// timing: automatic (when the computer is idle), at a specified time (once,
// or every so many days or weeks) or while the screen saver runs.
// CScheduleTriggerDialog wraps it with a heading, a help link and OK and
// Cancel, and refuses a timed start in the past.
#pragma once

#include <QDialog>
#include <QWidget>
#include <string>
#include <vector>

#include "gui/foundation/Translation.h"
#include "gui/schedule/ScheduleTrigger.h"
#include "win/time.h"

class CPeriodEdit;
class CScheduleInfo;
class QComboBox;
class QDateEdit;
class QListWidget;
class QRadioButton;
class QSpinBox;
class QStackedLayout;
class QStackedWidget;
class QTimeEdit;

class CNq2ScheduleTriggerWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // Data of the kind combo's items, and the pages they show.
  enum EKindItem : int { ItemAutomatic = 0, ItemTimed = 1, ItemScreenSaver = 2 };

  // Starts from the timing of `schedule`, the program's maintenance
  // schedule, when it has one, else from the automatic defaults.
  explicit CNq2ScheduleTriggerWidget(const CScheduleInfo& schedule, QWidget* parent = nullptr);
  ~CNq2ScheduleTriggerWidget() override;

  void SetTrigger(const CScheduleTrigger& trigger);
  CScheduleTrigger GetTrigger() const;
  std::vector<std::u16string> GetProcessNames() const;
  // The editor (true) or the notice that the schedule will be disabled.
  void SetScheduleEnabled(bool enabled);

  QComboBox* KindCombo() const { return m_kind; }
  QDateEdit* DateEdit() const { return m_date; }
  QTimeEdit* TimeEdit() const { return m_time; }
  QRadioButton* RunOnce() const { return m_once; }
  QRadioButton* ContinueEvery() const { return m_every; }
  CPeriodEdit* Period() const { return m_period; }
  QSpinBox* ScreenSaverPeriod() const { return m_screenSaverPeriod; }
  QSpinBox* AutomaticPeriod() const { return m_automaticPeriod; }
  QSpinBox* Wait() const { return m_wait; }
  QListWidget* ProcessList() const { return m_processes; }
  QStackedWidget* Pages() const { return m_pages; }
  QStackedLayout* OuterStack() const { return m_outer; }

 public slots:
  void TypeChanged(int index);
  void AddProcessName();
  void RemoveProcessName();
  void RemoveAllProcessNames();

 private:
  void BuildPages();
  QWidget* BuildAutomaticPage();
  QWidget* BuildTimedPage();
  QWidget* BuildScreenSaverPage();
  QString Text(const char* source) const;

  QComboBox* m_kind = nullptr;
  QDateEdit* m_date = nullptr;
  QTimeEdit* m_time = nullptr;
  QRadioButton* m_once = nullptr;
  QRadioButton* m_every = nullptr;
  CPeriodEdit* m_period = nullptr;
  QSpinBox* m_screenSaverPeriod = nullptr;
  QSpinBox* m_automaticPeriod = nullptr;
  QSpinBox* m_wait = nullptr;
  QListWidget* m_processes = nullptr;
  QStackedWidget* m_pages = nullptr;
  QStackedLayout* m_outer = nullptr;
  // The after-run flags of the timed trigger last shown: the editor has no
  // control for them, and an edit of the timing must not drop them.
  std::int32_t m_flags = 0;
};

class CScheduleTriggerDialog : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  // The editor starts from `schedule` (as CNq2ScheduleTriggerWidget) and
  // then shows `trigger`.
  CScheduleTriggerDialog(QWidget* parent, const CScheduleInfo& schedule, const CScheduleTrigger& trigger);
  ~CScheduleTriggerDialog() override;

  CScheduleTrigger GetTrigger() const;
  CNq2ScheduleTriggerWidget* TriggerWidget() const { return m_widget; }

 public slots:
  void OnOk();

 private:
  CNq2ScheduleTriggerWidget* m_widget = nullptr;
};

// The local time now as an OLE date, in whole seconds.
DATE GetLocalTimeAsDate();
