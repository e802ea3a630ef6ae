// What the schedule runs share: the tool objects and the engine, the drives
// of a selection, and the waits for a tool or drives to finish. Every call
// to a tool or the engine passes priority 1; a wait polls every
// SchedulerPollInterval() and gives a tool or drive 11 idle polls of grace
// to turn busy, and stops the work (answering 1) when the scheduler stops
// or the schedule is cancelled.
#pragma once

#include <string>
#include <vector>

#include "Nq2Agent.h"
#include "Nq2Cleaner.h"
#include "Nq2Engine.h"
#include "Nq2State.h"
#include "agent/service/scheduler/ToolOpListener.h"
#include "common/schedule/VolumeSelection.h"
#include "win/types.h"

// The poll interval of the waits: 5000 ms, or the DWORD
// "TestSchedulerPollInterval" of the product key (1..5000 ms), which tests
// set to run without the product's pauses.
DWORD SchedulerPollInterval();

// The agent's own hosted tools, reached through NQ2Agent as a local server.
HRESULT GetRegCleaner(INQ2RegCleaner** tool);
HRESULT GetTempRecycleClean(ITempRecycleClean** tool);
HRESULT GetTraceEraser(INq2WebBrowserCleaner** tool);
// The engine's DriveManager as a local server, after its access check.
HRESULT CreateDriveManager(IDriveManager** manager);

// The computer's volume names, in the engine's order, as the agent's own
// NQ2Agent object (a local server) gives them through its ComputerInfo.
// The first failing call is returned, the names read so far kept.
HRESULT EnumVolumeNames(std::vector<std::u16string>& names);

inline constexpr DWORD kNoDeadline = 0xFFFFFFFF;
// The tool's work has ended when it is idle and either its listener (may be
// null) saw its pass end or the grace polls ran out.
HRESULT WaitForTool(const std::u16string& schedule, INQ2Tool* tool, const CNQ2ToolOpListener* listener, DWORD deadline);
HRESULT WaitForDrive(const std::u16string& schedule, IDriveManager* manager, const std::u16string& drive,
                     DWORD deadline);
HRESULT WaitForDrives(const std::u16string& schedule, IDriveManager* manager, const std::vector<std::u16string>& drives,
                      DWORD deadline);

// The computer's drives a selection names, as the engine names them;
// selected drives the computer lacks are left out and named in a warning
// of the agent's log. S_OK also when none is left; the listing's failure.
HRESULT ResolveDriveSelection(const CVolumeSelection& selection, std::vector<std::u16string>& drives,
                              const std::u16string& schedule, const std::u16string& item);
