// CKeptModels: the newest complete analysis of each volume, kept in the
// engine for the run that follows it on the same volume, so that a
// defragmenting run right after an analysis starts from the analysis'
// records instead of reading every record of the volume again.
//
// A kept analysis is taken by the next run that opens its volume, whatever
// that run is (so one never outlives a change the engine itself made to the
// volume), and forgotten after kLifetimeMs. What changed on the volume
// since is found by the run itself: it reads every file's runs again when
// the file's region is loaded, as it always has.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/server/VolumeStatistics.h"
#include "engine/volume/DiskMap.h"
#include "engine/volume/Volume.h"
#include "win/types.h"

// One kept analysis: the model's records, the statistics and the disk map
// as its scan left them, and the stamp of the settings it was made with.
struct CKeptModel {
  CKeptScan scan;
  CVolumeStatistics statistics;
  std::vector<CDiskMap::Block> map;
  std::uint64_t settings = 0;
  ULONGLONG keptAt = 0;  // GetTickCount64
};

class CKeptModels {
 public:
  // Age classes are counted from the analysis' clock: a kept analysis is
  // used only while that is near enough to the run's.
  static constexpr ULONGLONG kLifetimeMs = 10 * 60 * 1000;

  static CKeptModels& Instance();

  // Replaces what was kept for the volume.
  void Keep(const std::u16string& volumeGuid, std::unique_ptr<CKeptModel> model);
  // What was kept for the volume, no longer kept; null when nothing was or
  // it is older than kLifetimeMs.
  std::unique_ptr<CKeptModel> Take(const std::u16string& volumeGuid);
  // Frees what is older than kLifetimeMs (the engine's monitor calls it).
  void ForgetExpired();
  // Milliseconds until the oldest kept analysis expires; INFINITE when
  // nothing is kept.
  DWORD MsUntilNextExpiry();
  // Whether an analysis of the volume is kept.
  bool Holds(const std::u16string& volumeGuid);

 private:
  static bool Expired(const CKeptModel& model, ULONGLONG now) { return now - model.keptAt >= kLifetimeMs; }

  std::mutex m_lock;
  std::map<std::u16string, std::unique_ptr<CKeptModel>> m_models;
};
