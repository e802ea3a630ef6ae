// The agent's connection to the engine's drive manager for the console's
// requests and the report's volume rows: the engine's DriveManager as a
// local server, its proxy set to Windows authentication at call level with
// impersonation.
#pragma once

#include "Nq2Engine.h"
#include "win/atl.h"

// The first failing call's HRESULT, or S_OK and the manager.
HRESULT ConnectDriveManager(win::atl::CComPtr<IDriveManager>& manager);
