// Finding the engine's drives through its drive manager, for the engine's
// own imports and for the agent (computer information, console requests,
// scheduled runs), which reach the engine as clients.
#pragma once

#include <string>
#include <vector>

#include "Nq2Engine.h"

// The manager's VolumeGuids cut at "|", empty pieces dropped.
HRESULT GetVolumeGuidList(IDriveManager* manager, std::vector<std::u16string>& list);
// The drive whose KvVolumeName is `root` ("C", "C:" and "C:\" alike),
// compared without case; E_INVALIDARG when there is none.
HRESULT FindDriveByRoot(IDriveManager* manager, const std::u16string& root, IDrive** drive);
// The drive's KvVolumeName; the text is emptied first, E_POINTER for no drive.
HRESULT GetDriveDisplayName(IDrive* drive, std::u16string& name);
