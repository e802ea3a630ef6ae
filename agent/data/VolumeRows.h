// The volume rows of the console's report, and the upkeep of the table
// Volumes that comes with them: rows of volumes the engine no longer knows
// are deleted with their statistics.
//
// Deleting loses statistics for good, so it is done only when it is
// certain: every drive of the engine was read (a drive that fails to read
// for a moment keeps its rows), the engine named at least one drive, names
// are compared without regard to case (as drive names are), only this
// computer's rows ("localhost") are looked at, and each vanished volume's
// rows go in one transaction.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "agent/data/AgentRows.h"
#include "win/types.h"

// Drive display names compared without regard to case.
struct VolumeNameLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const;
};

struct EngineVolumeNames {
  std::set<std::u16string, VolumeNameLess> names;
  // False when a drive of the engine could not be read.
  bool complete = true;
};

// The display names of the engine's drives.
HRESULT GetEngineVolumeNames(EngineVolumeNames& names);
// Reads this computer's rows of Volumes; keeps those the engine names and,
// when the names may be trusted, deletes the others with their statistics
// (StatsAnalyze, StatsDefragOffline, StatsDefragOnline, then the row).
// S_OK when the kept rows are exactly one per engine name, S_FALSE when
// not, a database failure otherwise.
HRESULT ReconcileVolumeRows(const EngineVolumeNames& names, std::vector<nq2utils::VolumeRow>& kept);
// One new row (never stored) per readable drive of the engine.
HRESULT BuildVolumeRowsFromEngine(std::vector<nq2utils::VolumeRow>& rows);
// The report's volume list: the stored rows when they cover every drive,
// else rows made from the engine.
HRESULT LoadVolumeRows(std::vector<nq2utils::VolumeRow>& rows);
