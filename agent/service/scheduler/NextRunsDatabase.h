// The next-run times of the schedules, published into the local database
// (kv_local.db): each volume's NextRun in Volumes is the earliest next run
// of the enabled timed optimisations whose drives take it in, and the
// computer's in Computers the earliest of those.
#pragma once

#include <string>

#include "win/types.h"

// Refreshes the next-run dates from the current schedule list; a volume
// without a row gets one with the engine's facts of it.
HRESULT UpdateNextRunsInDatabase();
// The engine's facts of a volume named so (without case): S_FALSE with
// empty values when the engine lists no such drive.
HRESULT GetEngineVolumeInfo(const std::u16string& volume, std::u16string& file_system, DWORD& cluster_size,
                            double& total_clusters, double& free_clusters);
