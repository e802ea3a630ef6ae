// The shared rows' statements (see SharedRows.h).
#include "common/localdb/SharedRows.h"

namespace nq2utils {

namespace {

// Both sides go through UPPER, so a search for "c:" finds a row stored as "C:".
constexpr char16_t kSelectVolume[] =
    u"SELECT VolumeId FROM Volumes                \nWHERE (UPPER(VolumeName) = UPPER(%1%) AND \n"
    u"       UPPER(ComputerId) = UPPER(%2%) );  \n";
constexpr char16_t kInsertVolume[] =
    u"INSERT INTO Volumes                                                     \n"
    u"  (VolumeId, ComputerId, VolumeName, FileSystem, ClusterSize,          \n"
    u"   ClusterCount, FreeClusters, LastDefragged, NextRun)                 \n"
    u"VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%, %8%, %9%);                   \n";
// The id is compared without UPPER here, so case counts unless the column's collation says
// otherwise.
constexpr char16_t kSelectComputer[] = u"SELECT ComputerName FROM Computers\nWHERE ComputerId = %1%;           \n";

}  // namespace

// The result is a builder with its parameters set, not yet text: CreateSql makes the statement
// from it.
kvdb::CSqlBuilder SelectVolumeIdSql(const std::u16string& volume, const std::u16string& computer) {
  kvdb::CSqlBuilder sql(kSelectVolume);
  sql.SetParam(1, volume);
  sql.SetParam(2, computer);
  return sql;
}

// The numbers follow the column list of kInsertVolume, so clusterCount must stay 6 and
// freeClusters 7. Only computerId has a useful default; the caller supplies volumeId and the
// names.
kvdb::CSqlBuilder InsertVolumeSql(const VolumeRow& row) {
  kvdb::CSqlBuilder sql(kInsertVolume);
  sql.SetParam(1, row.volumeId);
  sql.SetParam(2, row.computerId);
  sql.SetParam(3, row.volumeName);
  sql.SetParam(4, row.fileSystem);
  sql.SetParam(5, static_cast<unsigned int>(row.clusterSize));
  sql.SetParam(6, row.clusterCount);
  sql.SetParam(7, row.freeClusters);
  sql.SetParam(8, row.lastDefragged);
  sql.SetParam(9, row.nextRun);
  return sql;
}

kvdb::CSqlBuilder SelectComputerNameSql(const std::u16string& computer) {
  kvdb::CSqlBuilder sql(kSelectComputer);
  sql.SetParam(1, computer);
  return sql;
}

}  // namespace nq2utils
