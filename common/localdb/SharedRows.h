// The rows of the local database that every statistics writer shares: the
// local computer's row of Computers (id "localhost") and the rows of
// Volumes, made and looked up by one set of statements. Each statistics
// table keeps its own writer.
#pragma once

#include <string>

#include "kvdb/SqlBuilder.h"
#include "win/types.h"

namespace nq2utils {

// The id of the local computer's row of Computers.
inline constexpr char16_t kLocalComputer[] = u"localhost";

// The VolumeId of the row of `computer` named `volume`, names compared
// without regard to case.
kvdb::CSqlBuilder SelectVolumeIdSql(const std::u16string& volume, const std::u16string& computer = kLocalComputer);

// A new row of Volumes.
struct VolumeRow {
  std::u16string volumeId;
  std::u16string computerId = kLocalComputer;
  std::u16string volumeName;
  std::u16string fileSystem;
  DWORD clusterSize = 0;
  double clusterCount = 0;
  double freeClusters = 0;
  double lastDefragged = 0;
  double nextRun = 0;
};
kvdb::CSqlBuilder InsertVolumeSql(const VolumeRow& row);

// The ComputerName of the row `computer` of Computers.
kvdb::CSqlBuilder SelectComputerNameSql(const std::u16string& computer = kLocalComputer);

}  // namespace nq2utils
