// Publishing the next-run times (see NextRunsDatabase.h).
#include "agent/service/scheduler/NextRunsDatabase.h"

#include <vector>

#include "agent/service/scheduler/ScheduleList.h"
#include "agent/service/scheduler/ScheduleTask.h"
#include "agent/service/scheduler/ScheduleTaskSteps.h"
#include "common/localdb/ComputerFacts.h"
#include "common/localdb/LocalDatabase.h"
#include "engine/base/DriveLookup.h"
#include "engine/base/EngineClient.h"
#include "kvdb/DbInterfaces.h"
#include "kvdb/DbOwners.h"
#include "kvdb/SqlBuilder.h"
#include "win/atl.h"
#include "win/errors.h"
#include "win/strings.h"
#include "win/sysinfo.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

using nq2utils::kLocalComputer;
// %1% takes the OLE date and %2% the row id, which UpdateNextRunsInDatabase sets as parameters 1
// and 2; the two numbers must stay in step with those calls.
const char16_t kSetVolumeNextRun[] = u"UPDATE Volumes          \nSET NextRun =  %1%      \nWHERE VolumeId = %2%; \n";
const char16_t kSetComputerNextRun[] =
    u"UPDATE Computers           \nSET NextRun      = %1%   \nWHERE ComputerId = %2%; \n";

// The earliest next run (not 0) of the enabled timed optimisations whose
// drives take the volume in; 0 when none.
double NextRunOfVolume(const CScheduleList& list, const std::u16string& volume) {
  // Zero doubles as "nothing found yet", which is why the comparison below tests best == 0 before
  // it compares dates.
  double best = 0;
  for (const auto& [name, schedule] : list.schedules) {
    if (schedule.disabled != 0 ||
        (schedule.kind != ScheduleKind_OptimizeOnce && schedule.kind != ScheduleKind_OptimizeDays &&
         schedule.kind != ScheduleKind_OptimizeWeeks))
      continue;
    // The volumes are part of the schedule's definition, so a task is built just to read its
    // options. A schedule whose task cannot be built is passed over and the others still count.
    std::unique_ptr<CKvScheduleData> task;
    if (FAILED(CreateScheduleTask(&schedule, &task))) continue;
    // The cast gives null for a task that carries no optimisation options, and the next line then
    // skips the schedule.
    const auto* options = dynamic_cast<const CNqScheduleBase*>(task.get());
    if (!options || !options->optimize.volumes.Contains(volume)) continue;
    // An item with nextRun 0 has no coming run and must not win as the smallest number. With items
    // at 45300.5, 0 and 45299.25, best goes from 0 to 45300.5, stays there, and ends at 45299.25.
    for (const auto& [key, item] : schedule.items)
      if (item.nextRun != 0 && (best == 0 || item.nextRun < best)) best = item.nextRun;
  }
  return best;
}

// The first column of the first row, when there is one.
bool QueryFirst(kvdb::IDbConnection* connection, const kvdb::CSqlBuilder& query, std::u16string& value) {
  kvdb::ReaderPtr reader(connection->GetCommand()->ExecuteQuery(query.CreateSql()));
  // No reader and no row give the same answer, and value keeps what the caller had in it.
  if (!reader || !reader->Next()) return false;
  value = reader->GetString(0);
  return true;
}

// A look-up that fails counts as no row found.
bool QueryFirstOrNone(kvdb::IDbConnection* connection, const kvdb::CSqlBuilder& query, std::u16string& value) {
  try {
    return QueryFirst(connection, query, value);
  } catch (const kvdb::CDbError&) {
    return false;
  }
}

// A statement whose failure is left behind: one bad row must not keep the
// other schedules' next runs from being written.
void ExecuteGoingOn(kvdb::IDbConnection* connection, const std::u16string& sql) {
  try {
    connection->GetCommand()->Execute(sql);
  } catch (const kvdb::CDbError&) {
  }
}

}  // namespace

HRESULT GetEngineVolumeInfo(const std::u16string& volume, std::u16string& file_system, DWORD& cluster_size,
                            double& total_clusters, double& free_clusters) {
  // The outputs are cleared before anything can fail, so every return other than the full match
  // below leaves them empty.
  file_system.clear();
  cluster_size = 0;
  total_clusters = free_clusters = 0;
  CComPtr<IDriveManager> manager;
  HRESULT hr = CreateLocalDriveManager(manager);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> list;
  if (FAILED(hr = GetVolumeGuidList(manager, list))) return hr;
  for (const std::u16string& guid : list) {
    CComPtr<IDrive> drive;
    CComBSTR name;
    // A drive that cannot be opened or named is skipped rather than ending the search, since the
    // wanted volume may still follow.
    if (FAILED(manager->GetDrive(CComBSTR(guid), &drive)) || FAILED(drive->get_KvVolumeName(&name))) continue;
    if (_wcsicmp(name.str().c_str(), volume.c_str()) != 0) continue;
    CComBSTR system;
    ULONG bytes = 0, sectors = 0;
    ULONGLONG total = 0, free = 0;
    // The facts go into locals first and reach the outputs only once all five reads have
    // succeeded, so the caller gets a whole set or none. A failure on the matching drive ends the
    // search with its error.
    if (FAILED(hr = drive->get_FileSystem(&system)) || FAILED(hr = drive->get_BytesPerSector(&bytes)) ||
        FAILED(hr = drive->get_SectorsPerCluster(&sectors)) || FAILED(hr = drive->get_NumTotalClusters(&total)) ||
        FAILED(hr = drive->get_NumFreeClusters(&free)))
      return hr;
    file_system = system.str();
    // Bytes per sector times sectors per cluster: 512 * 8 gives clusters of 4096 bytes.
    cluster_size = bytes * sectors;
    total_clusters = static_cast<double>(total);
    free_clusters = static_cast<double>(free);
    return S_OK;
  }
  // S_FALSE is a success code, so the FAILED test in UpdateNextRunsInDatabase lets it through and
  // the new row is stored with an empty file system and zero sizes.
  return S_FALSE;
}

HRESULT UpdateNextRunsInDatabase() {
  CScheduleList list;
  // The list and the volume names are fetched before the database is opened, so a failure in
  // either leaves the database untouched.
  if (HRESULT hr = list.Load(); FAILED(hr)) return hr;
  std::vector<std::u16string> volumes;
  if (HRESULT hr = EnumVolumeNames(volumes); FAILED(hr)) return hr;
  try {
    kvdb::ConnectionPtr connection = kvdb::OpenOwnedConnection(nq2utils::GetLocalDbConnectionString());
    double computer_next = 0;
    bool first = true;
    for (const std::u16string& volume : volumes) {
      const double next = NextRunOfVolume(list, volume);
      const kvdb::CSqlBuilder select = nq2utils::SelectVolumeIdSql(volume);
      std::u16string volume_id;
      // A known volume only has its date changed; the engine is asked for facts only when a row
      // has to be made.
      if (QueryFirstOrNone(connection.get(), select, volume_id)) {
        kvdb::CSqlBuilder update(kSetVolumeNextRun);
        update.SetParam(1, next);
        update.SetParam(2, volume_id);
        ExecuteGoingOn(connection.get(), update.CreateSql());
      } else {
        std::u16string file_system;
        DWORD cluster_size = 0;
        double total = 0, free = 0;
        // A failure here ends the whole refresh: later volumes and the computer's row are not
        // reached.
        if (HRESULT hr = GetEngineVolumeInfo(volume, file_system, cluster_size, total, free); FAILED(hr)) return hr;
        nq2utils::VolumeRow row;
        row.volumeId = kvdb::CreateNewIdentity();
        row.volumeName = volume;
        row.fileSystem = file_system;
        row.clusterSize = cluster_size;
        row.clusterCount = total;
        row.freeClusters = free;
        row.nextRun = next;
        // Unlike the update above, a failing insert is not swallowed. It throws to the catch at
        // the end and stops the refresh.
        connection->GetCommand()->Execute(nq2utils::InsertVolumeSql(row).CreateSql());
      }
      // The earliest real date among the volumes.
      if (first) {
        // The first volume's value is taken as it is, even 0; later ones replace it only with a
        // date above 1.0 that is earlier, or when the value held is below 1.0. For 0, 45310.5,
        // 45302.25 and 0 the result goes 0, 45310.5, 45302.25 and stays there.
        computer_next = next;
        first = false;
      } else if (next > 1.0 && (computer_next > next || computer_next < 1.0)) {
        computer_next = next;
      }
    }
    const kvdb::CSqlBuilder computer = nq2utils::SelectComputerNameSql();
    std::u16string name;
    // Only the presence of a row matters here, as the name read is not used again. QueryFirst lets
    // a database error through, so a failed look-up ends in the catch and is not taken for a
    // missing row.
    if (QueryFirst(connection.get(), computer, name)) {
      kvdb::CSqlBuilder update(kSetComputerNextRun);
      update.SetParam(1, computer_next);
      update.SetParam(2, std::u16string(kLocalComputer));
      connection->GetCommand()->Execute(update.CreateSql());
    } else {
      double total_size = 0, free_space = 0;
      if (HRESULT hr = GetDriveTotals(&total_size, &free_space); FAILED(hr)) return hr;
      nq2utils::LocalComputerRow row;
      row.name = nq2utils::ComputerNameOf(ComputerNameNetBIOS);
      row.domain = nq2utils::ComputerNameOf(ComputerNameDnsDomain);
      // The address is looked up from the name, so row.name has to be filled first.
      row.address = nq2utils::FirstHostAddress(row.name);
      row.total_size = total_size;
      row.free_space = free_space;
      row.next_run = computer_next;
      ExecuteGoingOn(connection.get(), nq2utils::InsertLocalComputerSql(row));
    }
  } catch (const kvdb::CDbError& error) {
    // Database errors leave as an HRESULT, so callers need not handle CDbError.
    return kvdb::HResultOfDbError(error);
  }
  return S_OK;
}
