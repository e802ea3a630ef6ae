// The engine as its clients reach it: its DriveManager created as a local
// server, and for the agent's console requests the proxy's security set to
// Windows authentication at call level with impersonation. The other
// clients, and the engine's own code (which reaches its objects without a
// proxy), create the manager alone.
#pragma once

#include "Nq2Engine.h"
#include "win/atl.h"

// CoCreateInstance of DriveManager as a local server, asking for
// IDriveManager. The manager is released first.
HRESULT CreateLocalDriveManager(win::atl::CComPtr<IDriveManager>& manager);

// CreateLocalDriveManager, then CoSetProxyBlanket (RPC_C_AUTHN_WINNT,
// RPC_C_AUTHZ_NONE, no principal, RPC_C_AUTHN_LEVEL_CALL,
// RPC_C_IMP_LEVEL_IMPERSONATE, no identity, EOAC_NONE). The first failing
// call's HRESULT with no manager held, or S_OK and the manager.
HRESULT ConnectDriveManager(win::atl::CComPtr<IDriveManager>& manager);

// Cluster size times total clusters, and times free clusters, summed over
// the engine's drives; a drive whose values cannot be read is skipped.
// Failing to create the manager or to read its list is that error (both
// outputs 0).
HRESULT GetDriveTotals(double* total_bytes, double* free_bytes);
