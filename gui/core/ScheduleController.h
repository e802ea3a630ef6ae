// CScheduleController: the Helmsway schedule's controller. It runs, stops,
// enables, saves and deletes the schedule in the agent's scheduler, reads
// it back into the application's model set after every change and tells
// the views; the application object hands it to the pages
//.
#pragma once

#include <QObject>
#include <string>

#include "gui/core/ControllerHosts.h"
#include "gui/core/ScheduleArea.h"

class CScheduleInfo;

// What the schedule's controller asks of the application that owns it.
class IScheduleHost : public IViewList, public IModelSetOwner, public IAgentOwner, public ITranslator {};

class CScheduleController : public QObject, public IScheduleController {
  Q_OBJECT

 public:
  explicit CScheduleController(IScheduleHost& host);

  void RunScheduleNow() override;
  void StopSchedule() override;
  void SetHelmswayEnabled(bool enabled) override;
  bool SaveHelmswayRegistryOptions(const CRegistryTask& task) override;
  bool SaveHelmswayFreeSpaceOptions(const CFreeSpaceTask& task) override;
  bool SaveHelmswayEraseTracesOptions(const CEraseTracesTask& task) override;
  bool SaveHelmswayOptimizeOptions(const COptimizeTask& task) override;
  void SaveHelmswayTiming(const CScheduleTrigger& trigger) override;
  bool SaveHelmswaySchedule(const CScheduleInfo& info) override;
  void DeleteHelmswaySchedule() override;

  // The schedule value in the model set, read again from the agent.
  void RefreshScheduleState();
  // IView::ScheduleChanged on every view.
  void BroadcastScheduleChanged();
  // The area's part of the signal wiring.
  void ConnectAgentSignals();

 public slots:
  void OnScheduleStarted(std::u16string name);
  void OnScheduleStopped(std::u16string name);

 private:
  // A copy of the model set's schedule to change one part of and save;
  // one with a default task set when none is defined yet.
  CScheduleInfo EditableHelmswaySchedule();
  void Warn(const char* title, const char* text) const;

  IScheduleHost& m_host;
};
