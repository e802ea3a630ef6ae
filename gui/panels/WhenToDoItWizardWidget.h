// The two questions a cleanup wizard page asks about its feature: run it
// now, and make it part of the maintenance schedule the wizard's last step
// creates. The choice is a bit set: 1 "Run Now", 2 the schedule box.
#pragma once

#include <QWidget>

#include "gui/foundation/Translation.h"

class QCheckBox;

// The features, as the schedule's task set orders them.
enum WhenToDoItFeature : int {
  WhenToDoItFeature_Registry = 0,
  WhenToDoItFeature_FreeSpace = 1,
  WhenToDoItFeature_EraseTraces = 2,
  WhenToDoItFeature_Optimize = 3,
};

enum WhenToDoItChoice : int {
  WhenToDoItChoice_RunNow = 1,
  WhenToDoItChoice_Schedule = 2,
};

class CWhenToDoItWizardWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // "Run Now" is shown and ticked only when `showRunNow`; the schedule box
  // always starts ticked.
  CWhenToDoItWizardWidget(int feature, bool showRunNow, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CWhenToDoItWizardWidget() override;

  // A hidden Run Now box still counts when ticked.
  int GetChoice() const;
  void SetChoice(int choice);

  QCheckBox* RunNowBox() const { return m_runNow; }
  QCheckBox* ScheduleBox() const { return m_schedule; }

 signals:
  // The user clicked "Run Now".
  void RunNow(bool checked);

 private:
  QCheckBox* m_runNow = nullptr;
  QCheckBox* m_schedule = nullptr;
};
