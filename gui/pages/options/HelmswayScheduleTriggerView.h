// CHelmswayScheduleTriggerView: the read-only summary of when the
// maintenance schedule runs: a headline, and below it the recurrence and
// the action after the run (timed kinds), the minimum period (screen-saver
// kind) or the period and the wait for low activity (automatic kind).
#pragma once

#include <QWidget>

#include "gui/foundation/Translation.h"

class CAccLabel;
class CScheduleInfo;
class QStackedWidget;

class CHelmswayScheduleTriggerView : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // The pages of the view.
  enum EPage : int { PageDisabled = 0, PageTimed = 1, PageScreenSaver = 2, PageAutomatic = 3 };

  explicit CHelmswayScheduleTriggerView(QWidget* parent = nullptr);
  ~CHelmswayScheduleTriggerView() override;

  void SetSchedule(const CScheduleInfo& schedule);

  int CurrentPage() const;
  // The labels, for the views' tests and the pane's layout.
  CAccLabel* Headline() const { return m_headlineText; }
  CAccLabel* Recurrence() const { return m_recurrenceText; }
  CAccLabel* AfterRun() const { return m_afterRunText; }
  CAccLabel* RecurrenceIcon() const { return m_recurrenceIcon; }
  CAccLabel* AfterRunIcon() const { return m_afterRunIcon; }
  CAccLabel* ScreenSaverPeriod() const { return m_screenSaverPeriodText; }
  CAccLabel* AutomaticPeriod() const { return m_automaticPeriodText; }
  CAccLabel* AutomaticWait() const { return m_automaticWaitText; }
  QList<CAccLabel*> Icons() const;

 public slots:
  void SkinChanged();

 private:
  void BuildPages();
  void ShowTimedSchedule(const CScheduleInfo& schedule);
  void ShowScreenSaverSchedule(const CScheduleInfo& schedule);
  void ShowAutomaticSchedule(const CScheduleInfo& schedule);
  QString Text(const char* source) const;
  QString Text(const char* source, int number) const;

  CAccLabel* m_headlineText = nullptr;
  CAccLabel* m_headlineIcon = nullptr;
  CAccLabel* m_recurrenceText = nullptr;
  CAccLabel* m_afterRunText = nullptr;
  CAccLabel* m_recurrenceIcon = nullptr;
  CAccLabel* m_afterRunIcon = nullptr;
  CAccLabel* m_screenSaverPeriodText = nullptr;
  CAccLabel* m_screenSaverPeriodIcon = nullptr;
  CAccLabel* m_automaticPeriodText = nullptr;
  CAccLabel* m_automaticWaitText = nullptr;
  CAccLabel* m_automaticPeriodIcon = nullptr;
  CAccLabel* m_automaticWaitIcon = nullptr;
  QStackedWidget* m_pages = nullptr;
};
