// IController: what the panes, dialogs and widgets of the main program ask
// of the application as a whole and of the areas without a controller of
// their own; an area with one is asked through that (OptimizeArea.h, ...).
// The application object implements it; callers reach it with
// GetController() and call it on the GUI thread only. Operations that start
// work on a server return at once; progress and the end arrive later
// through the client signals and reach the views (IView). A bool result
// says whether the work was handed to the server: a caller that gets false
// leaves its page as it was.
#pragma once

#include <cstdint>
#include <list>
#include <string>
#include <vector>

#include "ScheduleOptions.h"  // CRegistryTask names the cleaner task record
#include "StateToolRecords.h"

// The parts of a schedule definition and the schedule value.
class CFreeSpaceTask;
class CEraseTracesTask;
class COptimizeTask;
class CScheduleTrigger;
class CScheduleInfo;

class IController {
 public:
  virtual ~IController() = default;

  // Areas, skins, wizard.
  virtual void SetPane(uint32_t area) = 0;
  virtual uint32_t GetPane() = 0;
  virtual void SetSkin(uint32_t skin) = 0;
  virtual void ShowOptimizerWizard() = 0;
  virtual bool ShowOptimizerWizardMode1() = 0;
  virtual bool AnalyzeAll(int ignored) = 0;

  // The Helmsway schedule.
  virtual void RunScheduleNow() = 0;
  virtual void StopSchedule() = 0;
  virtual void SetHelmswayEnabled(bool enabled) = 0;
  // The saves of the schedule say whether the agent stored it, so that a
  // dialog can stay open on a refusal.
  virtual bool SaveHelmswayRegistryOptions(const CRegistryTask& task) = 0;
  virtual bool SaveHelmswayFreeSpaceOptions(const CFreeSpaceTask& task) = 0;
  virtual bool SaveHelmswayEraseTracesOptions(const CEraseTracesTask& task) = 0;
  virtual bool SaveHelmswayOptimizeOptions(const COptimizeTask& task) = 0;
  virtual void SaveHelmswayTiming(const CScheduleTrigger& trigger) = 0;
  virtual bool SaveHelmswaySchedule(const CScheduleInfo& info) = 0;
  virtual void DeleteHelmswaySchedule() = 0;

  // The shredder page's file list, read again.
  virtual void RefreshShredderModel() = 0;

  // Traces and the shredder.
  virtual bool EraseTraces() = 0;
  virtual bool RescanTraces() = 0;
  virtual bool AnalyzeTraces() = 0;
  virtual bool FixTraceAdvice(CAllUsersBrowserAdvice advice) = 0;
  virtual void StopTraces() = 0;
  virtual bool ShredFiles() = 0;
  virtual void StopShredder() = 0;
  virtual void SetTraceOptions(uint32_t methods, uint32_t browsers) = 0;
  virtual void ResetTraceOptions() = 0;
  virtual void SetProtectSection(int section) = 0;

  // Updates, health, final actions.
  virtual void CheckForUpdates() = 0;
  virtual void UpdateOptimizationHealth() = 0;
  virtual void UpdateRegistryHealth() = 0;
  virtual void UpdateFreeSpaceHealth() = 0;
  virtual void UpdateTracesHealth() = 0;
  virtual void UpdateAllHealth() = 0;
  virtual void RequestFinalAction(const std::u16string& text, int kind) = 0;
};
