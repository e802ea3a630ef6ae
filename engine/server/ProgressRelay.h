// CProgressRelay: the operation's messenger to the engine's service module.
// The operation and the volume model report on it from the operation's
// worker thread; each report is passed to the module's IVolumeOpMonitor
// under the relay's lock, so the reports of one operation never interleave.
// A statistics report is also written to the local database.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "Nq2Engine.h"
#include "engine/server/VolumeStatistics.h"

// The process-wide monitor the relays report to: the engine's service
// module installs itself at start; without one the reports go nowhere.
void SetEngineVolumeOpMonitor(IVolumeOpMonitor* monitor);
IVolumeOpMonitor* GetEngineVolumeOpMonitor();

class CProgressRelay {
 public:
  CProgressRelay() = default;
  CProgressRelay(const CProgressRelay&) = delete;
  CProgressRelay& operator=(const CProgressRelay&) = delete;

  bool SendProgressText(const std::u16string& volume_guid, std::uint32_t percent, const std::u16string& text);
  bool SendMapBlocks(const std::u16string& volume_guid, int block_kind, int first_block, int block_count);
  bool SendThresholdNotExceeded(const std::u16string& volume_guid, float value);
  bool SendOutOfFreeSpace(const std::u16string& volume_guid);
  // Hands the statistics to the monitor, then writes them to the local
  // database. A database failure never reaches the operation.
  void SendStatistics(const std::u16string& volume_guid, const CVolumeStatistics& statistics);

 private:
  std::mutex m_lock;
};
