// The drive maps of the free-space and duplicates areas: the fixed and
// removable drives that have a letter now and that the optimisation engine
// lists, each with its size and free space as Windows reports them. Both
// areas rebuild their maps the same way; only the maps differ.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>

#include "gui/core/ModelDefrager.h"
#include "gui/core/ModelFreeSpace.h"
#include "gui/foundation/View.h"

using SpaceDriveMap = std::map<std::u16string, FreeSpaceDrive>;

// Drive states of the two tables.
enum ESpaceDriveStatus : uint32_t {
  SpaceDriveIdle = 0,
  SpaceDriveAnalyzing = 1,  // also: being searched for duplicates
  SpaceDriveWorking = 2,
};

// Gives each selected drive that the map holds the status.
void SetSelectedDrivesStatus(SpaceDriveMap& drives, const std::list<std::u16string>& selected, uint32_t status);

// Appends the root unless the selection holds it already.
void SelectSpaceDrive(std::list<std::u16string>& selected, const std::u16string& root);

// The record of the drive at `letter` ("E:\" as its name, status 0): false,
// `drive` untouched, when the drive is neither fixed nor removable, is a
// floppy drive, or its size or its volume facts cannot be read.
bool ReadSpaceDrive(char16_t letter, FreeSpaceDrive* drive);

// Whether the optimisation model holds a drive whose display name is the
// root, compared without regard to case.
bool IsOptimizerDrive(const CModelDefrager& defrager, const std::u16string& root);

// Brings the map in line with the drive letters Windows reports now, in
// letter order, keeping the roots `offered` accepts: a root gone leaves the
// map and the selection; a new root that reads is added and selected; a
// known root's size and free space are read again (its status kept).
// True when the map changed.
bool RefreshSpaceDrives(SpaceDriveMap& drives, std::list<std::u16string>& selected,
                        const std::function<bool(const std::u16string&)>& offered);
