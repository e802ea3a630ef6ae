// The remote console's records: one request record in, one response record
// out, over the console's TCP server (each record behind a 32-bit
// big-endian length) or through the agent object's ManageFromConsole. All
// integers are little-endian; texts are a u32 count of UTF-16 units and the
// units; lists a u32 count and the items; an optional field a flag byte (0:
// the value is given) and the value, which is always present.
//
// Every request reader is bounded: a record shorter than its fields, or a
// count or length beyond what remains, fails the read before anything is
// allocated for it, and nothing is read past the received bytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "agent/data/AgentRows.h"
#include "common/bytes/ByteReader.h"
#include "win/types.h"

enum class ConsoleRequestCode : std::uint32_t {
  ApplyConfiguration = 10002,
  PutSchedule = 10003,
  DeleteSchedule = 10004,
  DisableSchedule = 10005,
  EnableSchedule = 10006,
  RenameSchedule = 10007,
  RunScheduleNow = 10008,
  GetComputerReport = 10009,
  GetDriveStatus = 10010,
  StartDefragOnline = 10011,
  StopDrive = 10012,
  StopAllDrives = 10013,
};
inline constexpr std::uint32_t kConsoleResponseCodeOffset = 10000;

// ---------------------------------------------------------------- requests

struct ConsoleRequestHeader {
  std::uint32_t Code = 0;
  std::u16string ConsoleName;
  // From the first byte of the request (the code is read again).
  bool Read(CByteReader& in);
};

struct ApplyConfigurationRequest : ConsoleRequestHeader {
  std::optional<std::int32_t> BootFilesOptimization;
  std::optional<std::int32_t> LogFilter;
  std::optional<std::int32_t> LogDestination;
  std::optional<std::int32_t> AutoUpdateInstallFlag;
  std::optional<std::int32_t> AutoUpdatePeriod;
  std::optional<double> AutoUpdateStart;
  std::optional<std::u16string> AutoUpdateUrl;
  std::optional<std::u16string> ProxyServerName;
  std::optional<std::u16string> ProxyUserName;
  std::optional<std::u16string> ProxyPassword;
  std::optional<std::int32_t> SchedulesFlag;
  std::optional<std::int32_t> PowerManagementFlag;
  std::optional<bool> IoThrottling;
  std::optional<std::int32_t> VSSMode;
  std::optional<std::int32_t> PriorityClass;
  std::optional<std::uint32_t> WarehouseModifiedAge;
  std::optional<std::uint32_t> VolatileModifiedAge;
  std::optional<bool> ZeroFreeSpacePackingFactor;
  std::optional<std::uint32_t> FragmentationThreshold;
  std::optional<std::uint32_t> OfflineDefragFlags;
  std::optional<bool> BootTimeDefrag;
  std::optional<std::vector<std::u16string>> ExcludedFilesReplace;
  std::optional<std::vector<std::u16string>> ExcludedFilesAdd;
  bool Read(CByteReader& in);
};

struct ScheduleItemEntry {
  std::u16string ItemName;
  double Start = 0;
  std::int32_t Period = 0;
  std::int32_t MaxDuration = 0;
  std::int32_t Flags = 0;
};

struct PutScheduleRequest : ConsoleRequestHeader {
  std::u16string ScheduleName;
  bool Disabled = false;
  std::int32_t Kind = 0;
  std::u16string Data;
  std::vector<ScheduleItemEntry> Items;
  bool Read(CByteReader& in);
};

struct ScheduleNameRequest : ConsoleRequestHeader {
  std::u16string ScheduleName;
  bool Read(CByteReader& in);
};

struct RenameScheduleRequest : ConsoleRequestHeader {
  std::u16string OldName;
  std::u16string NewName;
  bool Read(CByteReader& in);
};

struct DefragOnlineRequest : ConsoleRequestHeader {
  std::u16string DriveName;
  std::int32_t Strategy = 0;
  bool Read(CByteReader& in);
};

struct DriveNameRequest : ConsoleRequestHeader {
  std::u16string DriveName;
  bool Read(CByteReader& in);
};

// ---------------------------------------------------------------- responses

struct ConsoleResponseHeader {
  explicit ConsoleResponseHeader(std::uint32_t request_code) : Code(request_code + kConsoleResponseCodeOffset) {}
  std::uint32_t Code;
  std::int32_t Result = 0;
  size_t GetSerializedSize() const;
  BYTE* Write(BYTE* at) const;
};
using StatusResponse = ConsoleResponseHeader;

struct DriveStatusEntry {
  std::u16string DisplayName;
  std::int32_t Status = 0;
};

struct DriveStatusResponse : ConsoleResponseHeader {
  using ConsoleResponseHeader::ConsoleResponseHeader;
  std::vector<DriveStatusEntry> Drives;
  size_t GetSerializedSize() const;
  BYTE* Write(BYTE* at) const;
};

struct ComputerRow {
  std::u16string ComputerId;
  std::u16string ComputerName;
  std::u16string Domain;
  std::u16string IpAddress;
  std::int32_t Type = 0;
  std::int32_t Processor = 0;
  double TotalSize = 0;
  double FreeSpace = 0;
  double LastDefragged = 0;
  double NextRun = 0;

  // This computer's row (LocalComputerRows.cpp): the local database's row
  // for "localhost", or one made from the running system, which is never
  // stored. On failure the row is left as it was.
  HRESULT LoadLocal();
  // S_OK when a row was read, S_FALSE when the table has none.
  HRESULT ReadFromDatabase();
  HRESULT ReadFromSystem();
};

struct ConfigRow {
  std::u16string ConfigId;
  std::u16string ComputerId;
  std::int32_t SchedulesFlags = 0;
  std::int32_t ThrottlingFlags = 0;
  std::int32_t ProcessorPriority = 0;

  // As for ComputerRow, from the table Configs or the agent's settings.
  HRESULT LoadLocal();
  HRESULT ReadFromDatabase();
  HRESULT ReadFromAgent();
};

struct ComputerReportResponse : ConsoleResponseHeader {
  using ConsoleResponseHeader::ConsoleResponseHeader;
  ComputerRow Computer;
  std::vector<nq2utils::VolumeRow> VolumeRows;
  std::vector<StatsAnalyzeRow> AnalyzeRows;
  std::vector<StatsDefragOnlineRow> DefragOnlineRows;
  std::vector<StatsDefragOfflineRow> DefragOfflineRows;
  ConfigRow Config;
  std::vector<ConsoleSchedule> Schedules;
  std::vector<ConsoleScheduleItem> ScheduleItems;
  std::vector<ConsoleScheduleRuns> ScheduleRuns;
  size_t GetSerializedSize() const;
  BYTE* Write(BYTE* at) const;
};

// A response record as the bytes the console receives.
template <class Response>
std::vector<BYTE> SerializeResponse(const Response& response) {
  std::vector<BYTE> bytes(response.GetSerializedSize());
  response.Write(bytes.data());
  return bytes;
}
