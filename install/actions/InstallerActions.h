// The installer library's custom actions, by the names the package calls
// them, and the helpers of theirs that tests reach.
#pragma once

#include <string>

#include "install/actions/InstallerFrame.h"

INSTALLER_ACTION InstallTrevFS(MSIHANDLE install);
INSTALLER_ACTION StartTrevFS(MSIHANDLE install);
INSTALLER_ACTION StopTrevFS(MSIHANDLE install);
INSTALLER_ACTION RemoveTrevFS(MSIHANDLE install);
INSTALLER_ACTION SaveTrevFS(MSIHANDLE install);
INSTALLER_ACTION RestoreTrevFS(MSIHANDLE install);
INSTALLER_ACTION CopyDriverFile(MSIHANDLE install);
INSTALLER_ACTION DriverCatalogReg(MSIHANDLE install);
INSTALLER_ACTION DriverCatalogUnreg(MSIHANDLE install);
INSTALLER_ACTION StartNq2Engine(MSIHANDLE install);
INSTALLER_ACTION StopNq2Engine(MSIHANDLE install);
INSTALLER_ACTION StartNq2Agent(MSIHANDLE install);
INSTALLER_ACTION StopNq2Agent(MSIHANDLE install);
INSTALLER_ACTION SetAgentType(MSIHANDLE install);
INSTALLER_ACTION StopProcesses(MSIHANDLE install);
INSTALLER_ACTION AutoUpdateDefaultSettings(MSIHANDLE install);
INSTALLER_ACTION ExcludeFiles(MSIHANDLE install);
INSTALLER_ACTION RestoreExcludeFiles(MSIHANDLE install);
INSTALLER_ACTION UsersReg(MSIHANDLE install);
INSTALLER_ACTION DeleteUsersReg(MSIHANDLE install);
INSTALLER_ACTION CheckKv8(MSIHANDLE install);
INSTALLER_ACTION CheckKv10(MSIHANDLE install);
INSTALLER_ACTION RepairKv10(MSIHANDLE install);
INSTALLER_ACTION Migrate1To2(MSIHANDLE install);
INSTALLER_ACTION CopyRegistryKey(MSIHANDLE install);

// The first process whose main module's name equals `name` exactly; 0 for
// none, all bits set when the process list cannot be read.
DWORD FindProcessByName(const std::u16string& name);
// Ends the process and waits, boundedly, until it has ended.
void TerminateProcessAndWait(DWORD process_id);
// The root folder of the system partition.
std::u16string GetSystemPartition();
