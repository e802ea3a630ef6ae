// The agent's log and statistics answers unpacked into plain values: log
// entries, a drive's statistics points, the dated histories of the
// cleaning tools, their totals and the worst fragmentation of the drives.
// Each unpacker takes a tree the agent delivered and follows the tree's
// layout; what a short tree gives is said at each.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Nq2Utils.h"

struct AgentLogEntry {
  double LogTime = 0;  // OLE DATE
  std::u16string Source;
  std::u16string Message;
  int EventType = 0;
  int EventId = 0;
};

struct CStatisticsPoint {
  double date = 0;  // OLE DATE
  double before = 0;
  double after = 0;
};

// Date (OLE DATE) to (before, after); rows of one date collapse, the one
// read last wins.
using CStatisticsHistory = std::map<double, std::pair<double, double>>;

// "NumLogPoints" entries under "/1", "/2" ... appended to `entries`; the
// failing read's HRESULT with the entries read so far.
HRESULT UnpackLog(INQ2AbstractData* tree, std::vector<AgentLogEntry>& entries, int& total_available);

// Appends the points newest first as the agent sends them, then turns the
// three series oldest first. A short tree ends with the failing read's
// HRESULT and the points read so far, newest first.
HRESULT UnpackVolumeStats(INQ2AbstractData* tree, std::vector<CStatisticsPoint>& performance,
                          std::vector<CStatisticsPoint>& fragmentation,
                          std::vector<CStatisticsPoint>& free_space_fragmentation);

// The histories stop quietly at the first missing value, keeping what they
// stored.
void UnpackRegistryCleanerHistory(INQ2AbstractData* tree, CStatisticsHistory& errors);
void UnpackFreeSpaceHistory(INQ2AbstractData* tree, CStatisticsHistory& recycle);
// computer history, computer MRU, browser cache, browser cookies, browser history
void UnpackEraseTracesHistory(INQ2AbstractData* tree, CStatisticsHistory* histories[5]);

// The totals: every output -1 again when a value is missing, with the
// failing read's HRESULT.
HRESULT UnpackFreeSpaceTotals(INQ2AbstractData* tree, double& total_size, double& free_space, double& recycle_bin,
                              double& temp_files);
HRESULT UnpackRegistryCleanerTotals(INQ2AbstractData* tree, int (&errors)[9]);
HRESULT UnpackEraseTracesTotals(INQ2AbstractData* tree, int (&traces)[5]);

// The worst fragmentation over the drives the program shows, matched by
// the name the agent stores for a volume (its display name: "C:\", or the
// volume's GUID path when it has no mount point), exactly and with case.
// Drives without a point are left out; both -1 when no drive has one, and
// with the failing read's HRESULT on a short tree.
HRESULT UnpackOptimizationHistory(INQ2AbstractData* tree, const std::vector<std::u16string>& drive_names,
                                  double& worst_file_fragmentation, double& worst_free_space_fragmentation);
