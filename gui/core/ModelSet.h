// CModelSet: everything the main window's panes show, one object that the
// application object holds for its life. The controller writes the models,
// the panes read them, all on the GUI thread. The models are created in a
// fixed order and destroyed in the reverse one; none is ever replaced.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/ModelCommon.h"
#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelDuplicatesFreeSpace.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/ModelFreeSpace.h"
#include "gui/core/ModelHome.h"
#include "gui/foundation/Skin.h"
#include "gui/schedule/ScheduleInfo.h"

// An action waiting for the user after a run.
struct FinalAction {
  enum EKind : int {
    Reboot = 1,
    LogOff = 2,
    CloseWebBrowser = 4,
  };
  int kind = 0;
  std::u16string message;
};

// The current automatic-maintenance schedule and whether a run of it is in
// progress.
class ScheduleHolder {
 public:
  bool IsRunning() const { return m_running; }
  void SetRunning(bool running) { m_running = running; }
  CScheduleInfo& Info() { return *m_info; }
  const CScheduleInfo& Info() const { return *m_info; }

 private:
  bool m_running = false;
  std::unique_ptr<CScheduleInfo> m_info = std::make_unique<CScheduleInfo>();
};

class CModelSet {
 public:
  CModelSet();
  ~CModelSet();
  CModelSet(const CModelSet&) = delete;
  CModelSet& operator=(const CModelSet&) = delete;

  CModelHome* Home() const { return m_home.get(); }
  CModelCleanRegistry* CleanRegistry() const { return m_registry.get(); }
  CModelEraseTraces* EraseTraces() const { return m_traces.get(); }
  CModelDefrager* Defrager() const { return m_defrager.get(); }
  CModelFreeSpace* FreeSpace() const { return m_freeSpace.get(); }
  CModelDuplicatesFreeSpace* DuplicatesFreeSpace() const { return m_duplicates.get(); }
  CSkin& Skin() { return m_skin; }
  ScheduleHolder& Schedule() { return *m_schedule; }
  const ScheduleHolder& Schedule() const { return *m_schedule; }
  std::list<FinalAction>& FinalActions() { return m_finalActions; }

  int CurrentArea() const { return m_currentArea; }
  // Only the code changes; telling the views is the controller's.
  void SetCurrentArea(int area) { m_currentArea = area; }

 private:
  // Members in construction order; destruction runs the other way.
  std::list<FinalAction> m_finalActions;
  int m_currentArea = AreaHome;
  CSkin m_skin;
  std::unique_ptr<CModelHome> m_home;
  std::unique_ptr<CModelCleanRegistry> m_registry;
  std::unique_ptr<CModelEraseTraces> m_traces;
  std::unique_ptr<CModelDefrager> m_defrager;
  std::unique_ptr<CModelFreeSpace> m_freeSpace;
  std::unique_ptr<CModelDuplicatesFreeSpace> m_duplicates;
  std::unique_ptr<ScheduleHolder> m_schedule;
};
