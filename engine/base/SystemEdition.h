// The two facts about the running Windows that decide the engine's layout
// rules: whether it is Windows 2000 (version 5.0) and whether it is a
// workstation edition. A version that cannot be read counts as neither.
#pragma once

bool IsWindows2000();
bool IsWorkstationEdition();
// Not a workstation edition, or Windows 2000: the engine then manages only
// the system files of the layout list and leaves shadow copies alone.
bool IsRestrictedSystem();
