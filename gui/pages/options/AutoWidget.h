// CAutoWidget: the Helmsway pane. The upper half has one group per task of
// the Helmsway schedule (state, summary, "Change..."), the lower half the
// schedule's timing with its own "Change...". The pane keeps no copy of the
// schedule: it shows the model set's value and hands every change to the
// controller, which saves it and tells the views.
#pragma once

#include <QFrame>

#include "gui/foundation/Translation.h"
#include "gui/foundation/View.h"

class CHelmswayDriveGroup;
class CHelmswayEraseTracesBrowsersLabelGroup;
class CHelmswayEraseTracesOptionsLabelGroup;
class CHelmswayFreeSpaceOptionsLabelGroup;
class CHelmswayOptionLabel;
class CHelmswayOptionsGroup;
class CHelmswayRegCleanerOptionsLabelGroup;
class CHelmswayScheduleTriggerView;
class CModelSet;
class CScheduleInfo;
class IController;
class IOptimizeController;
class IRegistryController;
class IScheduleController;
class ITracesController;
class QGroupBox;
class QPushButton;
class QSettings;

// What the window that makes the pane hands it: the schedule's controller,
// those of the areas whose options a task also sets, the application's
// controller (the optimiser wizard), the models the pane shows, and what
// the tasks' dialogs need besides.
struct CAutoWidgetParts {
  IScheduleController& schedule;
  IRegistryController& registry;
  ITracesController& traces;
  IController& app;
  const CModelSet& models;
  // The drives the optimise task's dialog offers.
  IOptimizeController& optimize;
  // Where the erase-traces and registry dialogs keep their choices.
  QSettings& settings;
};

class CAutoWidget : public QFrame, public IView, public CTranslatable {
  Q_OBJECT

 public:
  explicit CAutoWidget(const CAutoWidgetParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CAutoWidget() override;

  void ScheduleChanged() override;

  // The task groups in the order registry, free space, erase traces,
  // optimise; null before the first show.
  QGroupBox* TaskGroup(int index) const;
  QPushButton* TaskButton(int index) const;
  CHelmswayOptionLabel* TaskState(int index) const;
  QPushButton* TriggerButton() const { return m_triggerButton; }
  CHelmswayScheduleTriggerView* TriggerView() const { return m_triggerView; }

 public slots:
  void OnChangeCleanRegistry();
  void OnChangeFreeSpace();
  void OnChangeEraseTraces();
  void OnChangeOptimizeDrive();
  void OnChangeTrigger();
  // Deletes the schedule once none of its tasks is on.
  void CheckPresenseOfTasks();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  struct Task {
    QGroupBox* group = nullptr;
    QPushButton* button = nullptr;
    CHelmswayOptionLabel* state = nullptr;
  };

  const CScheduleInfo& CurrentSchedule() const;
  void BuildPane();
  void Refresh();
  QGroupBox* BuildTaskGroup(Task& task, const char* title, const char* icon, const QList<QWidget*>& summaries,
                            bool spaceAboveButton);

  CAutoWidgetParts m_parts;
  bool m_built = false;
  Task m_tasks[4];
  CHelmswayRegCleanerOptionsLabelGroup* m_registryOptions = nullptr;
  CHelmswayDriveGroup* m_freeSpaceDrives = nullptr;
  CHelmswayFreeSpaceOptionsLabelGroup* m_freeSpaceOptions = nullptr;
  CHelmswayEraseTracesOptionsLabelGroup* m_eraseTracesOptions = nullptr;
  CHelmswayEraseTracesBrowsersLabelGroup* m_eraseTracesBrowsers = nullptr;
  CHelmswayDriveGroup* m_optimizeDrives = nullptr;
  CHelmswayOptionsGroup* m_optimizeMethods = nullptr;
  QPushButton* m_triggerButton = nullptr;
  CHelmswayScheduleTriggerView* m_triggerView = nullptr;
};
