// WriteEngineStatistics: records a finished run in the local database: one
// row per computer in Computers, one per drive in Volumes, and one row per
// run in StatsAnalyze, StatsDefragOnline or StatsDefragOffline. The writes
// of one record share one connection and one transaction, so that readers
// see all of them or none and the file is synced once; a failure still
// ends the write and leaves what was written before it.
#pragma once

#include <string>

#include "engine/server/VolumeStatistics.h"
#include "win/types.h"

// The computer's total and free bytes, summed over the drives the engine
// offers (the drive manager's volume list and each drive's geometry). The
// engine's module installs the source that asks its drive manager; without
// one, the drive manager counts as unavailable.
using ComputerSizesSource = HRESULT (*)(double* total_bytes, double* free_bytes);
void SetComputerSizesSource(ComputerSizesSource source);

// The local database's connection text: "SQLITE:" and the kv_local.db path.
std::u16string LocalDbConnectionString();

// 0, or the HRESULT of the first failure that ended the write. A database
// failure is always a failure, whatever code it carries.
HRESULT WriteEngineStatistics(const VolumeStatisticsRecord& record);
HRESULT WriteEngineStatistics(const VolumeStatisticsRecord& record, const std::u16string& connection);
