/*
 * Produces a report's volume list by matching the stored rows of Volumes with the drives the
 * engine reports. LoadVolumeRows runs the steps in order: it collects the engine's names,
 * reconciles the table with them, and uses the stored rows only when that gives S_OK. On S_FALSE
 * it makes the whole list from the engine instead. The name set and its complete flag, filled in
 * the first step, decide in the second which rows are kept and whether the others may be deleted.
 */
#include "agent/data/VolumeRows.h"

#include "common/localdb/LocalDatabase.h"
#include "common/localdb/SharedRows.h"
#include "engine/base/DriveLookup.h"
#include "engine/base/EngineClient.h"
#include "kvdb/DbOwners.h"
#include "kvdb/SqlBuilder.h"
#include "win/atl.h"
#include "win/strings.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

using nq2utils::kLocalComputer;

// ReconcileVolumeRows reads the columns by position, VolumeId as 0 up to NextRun as 8, so a change
// of order here must be made there too.
constexpr char16_t kSelectVolumes[] =
    u"SELECT VolumeId     ,\n       ComputerId   ,\n       VolumeName   ,\n       FileSystem   ,\n"
    u"       ClusterSize  ,\n       ClusterCount ,\n       FreeClusters ,\n       LastDefragged,\n"
    u"       NextRun       \nFROM Volumes;        \n";

// A vanished volume's statistics, then its row.
constexpr const char16_t* kDeleteVolume[] = {
    u"DELETE FROM StatsAnalyze     \nWHERE VolumeId = %1%;         \n",
    u"DELETE FROM StatsDefragOffline     \nWHERE VolumeId = %1%;         \n",
    u"DELETE FROM StatsDefragOnline     \nWHERE VolumeId = %1%;         \n",
    u"DELETE FROM Volumes     \nWHERE VolumeId = %1%;    \n",
};

std::u16string WithId(const char16_t* statement, const std::u16string& id) {
  kvdb::CSqlBuilder builder(statement);
  builder.SetParam(1, id);
  return builder.CreateSql();
}

// One volume's four deletes, all or none.
void DeleteVolume(kvdb::IDbConnection& connection, const std::u16string& id) {
  kvdb::RunInTransaction(connection, [&] {
    for (const char16_t* statement : kDeleteVolume) connection.GetCommand()->Execute(WithId(statement, id));
  });
}

}  // namespace

// Names that differ only in case are equal to the set, so "c:\" in a row finds "C:\" from the
// engine.
bool VolumeNameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  return _wcsicmp(a.c_str(), b.c_str()) < 0;
}

HRESULT GetEngineVolumeNames(EngineVolumeNames& names) {
  names.names.clear();
  names.complete = true;
  CComPtr<IDriveManager> manager;
  std::vector<std::u16string> guids;
  HRESULT hr = ConnectDriveManager(manager);
  if (FAILED(hr) || FAILED(hr = GetVolumeGuidList(manager, guids))) return hr;
  for (const std::u16string& guid : guids) {
    CComPtr<IDrive> drive;
    std::u16string name;
    if (FAILED(manager->GetDrive(CComBSTR(guid), &drive)) || FAILED(GetDriveDisplayName(drive, name))) {
      // The loop goes on, because the names still to come decide which rows are kept; the cleared
      // flag only rules out deleting.
      names.complete = false;
      continue;
    }
    names.names.insert(name);
  }
  return S_OK;
}

HRESULT ReconcileVolumeRows(const EngineVolumeNames& names, std::vector<nq2utils::VolumeRow>& kept) {
  // With a drive unread, or no drive at all, a missing name proves nothing.
  const bool may_delete = names.complete && !names.names.empty();
  try {
    kvdb::ConnectionPtr connection = kvdb::OpenOwnedConnection(nq2utils::GetLocalDbConnectionString());
    // Ids are gathered first and deleted after the block has destroyed the reader, so no delete
    // runs in the middle of the query on the same connection.
    std::vector<std::u16string> vanished;
    {
      kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(kSelectVolumes));
      while (reader->Next()) {
        nq2utils::VolumeRow row;
        row.volumeId = reader->GetString(0);
        row.computerId = reader->GetString(1);
        if (row.computerId != kLocalComputer) continue;  // another computer's volume
        row.volumeName = reader->GetString(2);
        row.fileSystem = reader->GetString(3);
        row.clusterSize = static_cast<DWORD>(reader->GetInt(4));
        row.clusterCount = reader->GetDouble(5);
        row.freeClusters = reader->GetDouble(6);
        row.lastDefragged = reader->GetDouble(7);
        row.nextRun = reader->GetDouble(8);
        if (names.names.count(row.volumeName))
          kept.push_back(std::move(row));
        else
          vanished.push_back(std::move(row.volumeId));
      }
    }
    if (may_delete)
      for (const std::u16string& id : vanished) DeleteVolume(*connection, id);
  } catch (const kvdb::CDbError& error) {
    // kept may already be filled when a delete fails, so a caller must not use it after a failure.
    return kvdb::HResultOfDbError(error);
  } catch (const std::out_of_range&) {
    return E_FAIL;
  }
  // Three engine names with two kept rows give S_FALSE, and so does an empty result, even when the
  // engine names no drive and both sizes are 0.
  return !kept.empty() && kept.size() == names.names.size() ? S_OK : S_FALSE;
}

HRESULT BuildVolumeRowsFromEngine(std::vector<nq2utils::VolumeRow>& rows) {
  CComPtr<IDriveManager> manager;
  std::vector<std::u16string> guids;
  HRESULT hr = ConnectDriveManager(manager);
  if (FAILED(hr) || FAILED(hr = GetVolumeGuidList(manager, guids))) return hr;
  for (const std::u16string& guid : guids) {
    CComPtr<IDrive> drive;
    // A drive that fails here or below loses only its own row; the result is still S_OK.
    if (FAILED(manager->GetDrive(CComBSTR(guid), &drive))) continue;
    nq2utils::VolumeRow row;
    row.volumeId = kvdb::CreateNewIdentity();
    row.computerId = kLocalComputer;
    CComBSTR name, file_system;
    ULONG sector = 0, per_cluster = 0;
    ULONGLONG clusters = 0, free_clusters = 0;
    if (FAILED(drive->get_KvVolumeName(&name)) || FAILED(drive->get_FileSystem(&file_system)) ||
        FAILED(drive->get_BytesPerSector(&sector)) || FAILED(drive->get_SectorsPerCluster(&per_cluster)) ||
        FAILED(drive->get_NumTotalClusters(&clusters)) || FAILED(drive->get_NumFreeClusters(&free_clusters)))
      continue;
    row.volumeName = name.str();
    row.fileSystem = file_system.str();
    // Bytes per cluster: 8 sectors of 512 bytes give 4096.
    row.clusterSize = sector * per_cluster;
    row.clusterCount = static_cast<double>(clusters);
    row.freeClusters = static_cast<double>(free_clusters);
    rows.push_back(std::move(row));
  }
  return S_OK;
}

HRESULT LoadVolumeRows(std::vector<nq2utils::VolumeRow>& rows) {
  EngineVolumeNames names;
  HRESULT hr = GetEngineVolumeNames(names);
  if (FAILED(hr)) return hr;
  // Both lists are built in locals, so rows stays untouched when a step fails.
  std::vector<nq2utils::VolumeRow> kept;
  if (FAILED(hr = ReconcileVolumeRows(names, kept))) return hr;
  // S_FALSE is not a failure to FAILED, so it is told apart here; the partial rows in kept are
  // then dropped rather than mixed with new ones.
  if (hr == S_OK) {
    rows = std::move(kept);
    return S_OK;
  }
  std::vector<nq2utils::VolumeRow> made;
  if (FAILED(hr = BuildVolumeRowsFromEngine(made))) return hr;
  rows = std::move(made);
  return S_OK;
}
