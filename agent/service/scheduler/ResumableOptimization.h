// CResumableOptimization: the work of a screen-saver or QuietWatch
// schedule, done piece by piece while its trigger lasts. The pieces are the
// schedule's enabled tasks in turn (registry cleaner, free space, erase
// traces, drives), the drive task one drive at a time; a tool or drive is
// only started when its last run, or last defragmentation, lies more than
// `interval` days back. When the trigger ends the running piece is stopped
// and the next start goes on with the piece after it.
#pragma once

#include <string>
#include <vector>

#include "common/schedule/ScheduleOptions.h"
#include "common/translation/Translatable.h"
#include "win/types.h"

class CResumableOptimization : public CTranslatable {
 public:
  enum Task : int { Task_None = 0, Task_RegCleaner = 1, Task_FreeSpace = 2, Task_EraseTraces = 3, Task_Drives = 4 };

  CResumableOptimization(const CNqScheduleBase& options, std::int32_t interval, const std::u16string& name);

  // Resolves the drives (E_INVALIDARG when none) and starts from the first
  // task.
  HRESULT Prepare();
  // Moves to the next enabled task and starts it when due: 0, or 1 for a
  // tool that is not due, or a failure.
  HRESULT StartNext();
  // Checks the running piece and starts the next once it has ended.
  HRESULT Continue();
  // Stops the running piece, logging why (IdleReason codes): 0, 1 when
  // nothing has started yet, or a failure.
  HRESULT Suspend(int reason, const std::u16string& process);

  int CurrentTask() const { return m_task; }
  const std::u16string& CurrentDrive() const { return m_drive; }

 private:
  HRESULT StartTool(int task);
  HRESULT ContinueTool(int task);
  HRESULT SuspendTool(int task, const std::u16string& activity);
  std::u16string ActivityText(int reason, const std::u16string& process) const;
  void Started();

  CNqScheduleBase m_options;
  std::int32_t m_interval;
  std::u16string m_name;
  int m_task = Task_None;
  std::u16string m_drive;
  std::vector<std::u16string> m_drives;
  DWORD m_startTick = 0;
};

// The task after `current` that is on (after 4 comes 1); 0 when none is.
int NextTask(int current, const CNqScheduleBase& options);
// The drive after `current` in the list (the first for an empty one, the
// first again after the last); empty when `current` is not listed.
std::u16string NextDrive(const std::u16string& current, const std::vector<std::u16string>& drives);
