/*
 * Parses the console's request records into structs and lays response structs out as bytes. On the
 * way in, a request's Read takes the header first and then chains small field readers with &&, so
 * the first field that fails ends the read and may leave the struct partly filled. On the way out,
 * a row type's Size and Put must agree byte for byte: SerializeResponse allocates what
 * GetSerializedSize answers, and Write then advances a bare pointer with no end to check against.
 * In both directions the order of the calls is the record's layout.
 */
#include "agent/data/ConsoleRecords.h"

#include "common/bytes/ByteWriter.h"

namespace {

// A text of the console. A U+0000 inside it would cut the statements and
// names it ends up in, so a record holding one is refused.
bool ReadText(CByteReader& in, std::u16string& text) {
  // `text` may already hold the refused value when this answers false, so a caller has to give up
  // the whole record.
  return in.Text(&text) && text.find(u'\0') == std::u16string::npos;
}

// These wrappers share one shape, reader and reference in, success out, so that ReadOptional can
// take any of them as its `read`.
bool ReadI32(CByteReader& in, std::int32_t& value) { return in.I32(&value); }
bool ReadU32(CByteReader& in, std::uint32_t& value) { return in.U32(&value); }
bool ReadF64(CByteReader& in, double& value) { return in.F64(&value); }
// Any nonzero byte counts as true, 1 and 255 alike. The flag byte in ReadOptional has the opposite
// sense: there 0 means given.
bool ReadBool(CByteReader& in, bool& value) {
  BYTE byte = 0;
  if (!in.U8(&byte)) return false;
  value = byte != 0;
  return true;
}
// The count is held against the bytes left before the loop starts: with 100 bytes left, a count of
// 26 fails, as 26 * 4 = 104. A count of 0 succeeds with an empty list.
bool ReadTextList(CByteReader& in, std::vector<std::u16string>& list) {
  std::uint32_t count = 0;
  // Each text takes at least its 4-byte count.
  if (!in.Count(&count, kStreamU32Size)) return false;
  list.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::u16string text;
    if (!ReadText(in, text)) return false;
    list.push_back(std::move(text));
  }
  return true;
}

// The flag byte (0: given), then the value, which is read whatever the flag.
template <class T, class Reader>
bool ReadOptional(CByteReader& in, std::optional<T>& field, Reader read) {
  // The next field starts right behind the value, so skipping the value of a field not given would
  // shift the rest of the record. It also means that an unreadable value fails the record whatever
  // its flag says. `field` stays untouched until both parts are read.
  BYTE flag = 1;
  T value{};
  if (!in.U8(&flag) || !read(in, value)) return false;
  if (flag == 0)
    field = std::move(value);
  else
    field.reset();
  return true;
}

// The cast keeps the bit pattern, so -1 goes out as four FF bytes and a failing HRESULT keeps its
// sign bit.
BYTE* PutI32(BYTE* at, std::int32_t value) { return SerializeInt32(at, static_cast<std::uint32_t>(value)); }

// Starts from the count's four bytes, so an empty list still takes 4; three rows of 10 bytes take
// 34.
template <class Row, class Size>
size_t ListSize(const std::vector<Row>& rows, Size size) {
  size_t total = kStreamU32Size;
  for (const Row& row : rows) total += size(row);
  return total;
}

// `put` answers the address just behind its row, which is where the next row begins.
template <class Row, class Put>
BYTE* PutList(BYTE* at, const std::vector<Row>& rows, Put put) {
  at = SerializeInt32(at, static_cast<std::uint32_t>(rows.size()));
  for (const Row& row : rows) at = put(at, row);
  return at;
}

// The factors 2 and 4 count the integers and doubles that the Put below writes. A field added to
// only one of the two makes Write run past the buffer or leave zero bytes at its end.
size_t Size(const ComputerRow& r) {
  return StreamTextSize(r.ComputerId) + StreamTextSize(r.ComputerName) + StreamTextSize(r.Domain) +
         StreamTextSize(r.IpAddress) + 2 * kStreamU32Size + 4 * kStreamF64Size;
}
BYTE* Put(BYTE* at, const ComputerRow& r) {
  at = SerializeString(at, r.ComputerId);
  at = SerializeString(at, r.ComputerName);
  at = SerializeString(at, r.Domain);
  at = SerializeString(at, r.IpAddress);
  at = PutI32(at, r.Type);
  at = PutI32(at, r.Processor);
  for (double d : {r.TotalSize, r.FreeSpace, r.LastDefragged, r.NextRun}) at = SerializeDouble(at, d);
  return at;
}

size_t Size(const nq2utils::VolumeRow& r) {
  return StreamTextSize(r.volumeId) + StreamTextSize(r.computerId) + StreamTextSize(r.volumeName) +
         StreamTextSize(r.fileSystem) + kStreamU32Size + 4 * kStreamF64Size;
}
BYTE* Put(BYTE* at, const nq2utils::VolumeRow& r) {
  at = SerializeString(at, r.volumeId);
  at = SerializeString(at, r.computerId);
  at = SerializeString(at, r.volumeName);
  at = SerializeString(at, r.fileSystem);
  // Goes out as a four-byte integer, unlike the other figures of the row, which are doubles; Size
  // counts it as the single kStreamU32Size.
  at = PutI32(at, static_cast<std::int32_t>(r.clusterSize));
  for (double d : {r.clusterCount, r.freeClusters, r.lastDefragged, r.nextRun}) at = SerializeDouble(at, d);
  return at;
}

// Statistics rows: three identities, then their numbers in column order.
template <size_t N>
size_t StatsSize(const std::u16string& a, const std::u16string& b, const std::u16string& c) {
  // N is the number of doubles behind the identities. With three empty texts StatsSize<11> gives 3
  // * 4 + 11 * 8 = 100 bytes.
  return StreamTextSize(a) + StreamTextSize(b) + StreamTextSize(c) + N * kStreamF64Size;
}
// The innermost call runs first, so the texts land in the order a, b, c.
BYTE* PutIds(BYTE* at, const std::u16string& a, const std::u16string& b, const std::u16string& c) {
  return SerializeString(SerializeString(SerializeString(at, a), b), c);
}

// The 11 is kept by hand and must equal the length of the braced list in the Put below; nothing
// checks it at compile time.
size_t Size(const StatsAnalyzeRow& r) { return StatsSize<11>(r.StatsAnalyzeId, r.ComputerId, r.VolumeId); }
BYTE* Put(BYTE* at, const StatsAnalyzeRow& r) {
  at = PutIds(at, r.StatsAnalyzeId, r.ComputerId, r.VolumeId);
  for (double d : {r.StatsDate, r.FreeSpace, r.TotalFiles, r.FragmentedFiles, r.LargestFreeSpace,
                   r.FreeSpaceFragmentation, r.FileFragmentation, r.MftExcessFragments, r.MetadataExcessFragments,
                   r.DirectoryFragmentation, r.DrivePerformance})
    at = SerializeDouble(at, d);
  return at;
}

size_t Size(const StatsDefragOnlineRow& r) { return StatsSize<16>(r.StatsDefragOnlineId, r.ComputerId, r.VolumeId); }
BYTE* Put(BYTE* at, const StatsDefragOnlineRow& r) {
  at = PutIds(at, r.StatsDefragOnlineId, r.ComputerId, r.VolumeId);
  // The Before and After of a figure stand side by side. Swapping two of these doubles still
  // compiles and keeps the size right, so only the receiver would see the mistake.
  for (double d :
       {r.StatsDate, r.FreeSpace, r.TotalFiles, r.FragmentedFilesBefore, r.FragmentedFilesAfter,
        r.LargestFreeSpaceBefore, r.LargestFreeSpaceAfter, r.FreeSpaceFragmentationBefore,
        r.FreeSpaceFragmentationAfter, r.FileFragmentationBefore, r.FileFragmentationAfter, r.MftExcessFragments,
        r.MetadataExcessFragments, r.DirectoryFragmentation, r.DrivePerformanceBefore, r.DrivePerformanceAfter})
    at = SerializeDouble(at, d);
  return at;
}

// Seven doubles: the date and three pairs of Before and After, 56 bytes behind the texts.
size_t Size(const StatsDefragOfflineRow& r) { return StatsSize<7>(r.StatsDefragOfflineId, r.ComputerId, r.VolumeId); }
BYTE* Put(BYTE* at, const StatsDefragOfflineRow& r) {
  at = PutIds(at, r.StatsDefragOfflineId, r.ComputerId, r.VolumeId);
  for (double d : {r.StatsDate, r.MftExcessFragmentsBefore, r.MftExcessFragmentsAfter, r.MetadataExcessFragmentsBefore,
                   r.MetadataExcessFragmentsAfter, r.DirectoryFragmentsBefore, r.DirectoryFragmentsAfter})
    at = SerializeDouble(at, d);
  return at;
}

size_t Size(const ConfigRow& r) {
  return StreamTextSize(r.ConfigId) + StreamTextSize(r.ComputerId) + 3 * kStreamU32Size;
}
BYTE* Put(BYTE* at, const ConfigRow& r) {
  at = SerializeString(SerializeString(at, r.ConfigId), r.ComputerId);
  // A braced list in a range-for needs elements of one type, so a field of another type has to be
  // written on its own line.
  for (std::int32_t v : {r.SchedulesFlags, r.ThrottlingFlags, r.ProcessorPriority}) at = PutI32(at, v);
  return at;
}

size_t Size(const ConsoleSchedule& r) { return StreamTextSize(r.Name) + 3 * kStreamU32Size + StreamTextSize(r.Data); }
BYTE* Put(BYTE* at, const ConsoleSchedule& r) {
  at = SerializeString(at, r.Name);
  for (std::int32_t v : {r.Owner, r.Disabled, r.Kind}) at = PutI32(at, v);
  return SerializeString(at, r.Data);
}

size_t Size(const ConsoleScheduleItem& r) {
  return StreamTextSize(r.ScheduleName) + kStreamU32Size + StreamTextSize(r.ItemName) + kStreamF64Size +
         3 * kStreamU32Size;
}
BYTE* Put(BYTE* at, const ConsoleScheduleItem& r) {
  at = SerializeString(at, r.ScheduleName);
  at = PutI32(at, r.Owner);
  at = SerializeString(at, r.ItemName);
  at = SerializeDouble(at, r.Start);
  // These three are unsigned and need no PutI32; the bytes are laid out the same way.
  for (std::uint32_t v : {r.Period, r.MaxDuration, r.Flags}) at = SerializeInt32(at, v);
  return at;
}

// A list within a list row: the run times carry their own count. Three runs take 4 + 3 * 8 = 28
// bytes behind the names, and an item without runs still takes the 4.
size_t Size(const ConsoleScheduleRuns& r) {
  return StreamTextSize(r.ScheduleName) + StreamTextSize(r.ItemName) + kStreamU32Size +
         r.RunTimes.size() * kStreamF64Size;
}
BYTE* Put(BYTE* at, const ConsoleScheduleRuns& r) {
  at = SerializeString(SerializeString(at, r.ScheduleName), r.ItemName);
  at = SerializeInt32(at, static_cast<std::uint32_t>(r.RunTimes.size()));
  for (double d : r.RunTimes) at = SerializeDouble(at, d);
  return at;
}

size_t Size(const DriveStatusEntry& e) { return StreamTextSize(e.DisplayName) + kStreamU32Size; }
BYTE* Put(BYTE* at, const DriveStatusEntry& e) { return PutI32(SerializeString(at, e.DisplayName), e.Status); }

// A Size or Put overload for a new row type has to stand above these templates. Ordinary lookup
// sees only what is declared before them, and argument-dependent lookup searches the row type's
// own namespace, not this unnamed one.
template <class Row>
size_t RowsSize(const std::vector<Row>& rows) {
  return ListSize(rows, [](const Row& row) { return Size(row); });
}
template <class Row>
BYTE* PutRows(BYTE* at, const std::vector<Row>& rows) {
  return PutList(at, rows, [](BYTE* to, const Row& row) { return Put(to, row); });
}

}  // namespace

// ---------------------------------------------------------------- reading

bool ConsoleRequestHeader::Read(CByteReader& in) { return ReadU32(in, Code) && ReadText(in, ConsoleName); }

// Each field occupies its place in the record even when it is not given; a bool then still takes
// two bytes, flag and value. Inserting or moving a field here shifts everything behind it, so the
// sender has to change with it.
bool ApplyConfigurationRequest::Read(CByteReader& in) {
  return ConsoleRequestHeader::Read(in) && ReadOptional(in, BootFilesOptimization, ReadI32) &&
         ReadOptional(in, LogFilter, ReadI32) && ReadOptional(in, LogDestination, ReadI32) &&
         ReadOptional(in, AutoUpdateInstallFlag, ReadI32) && ReadOptional(in, AutoUpdatePeriod, ReadI32) &&
         ReadOptional(in, AutoUpdateStart, ReadF64) && ReadOptional(in, AutoUpdateUrl, ReadText) &&
         ReadOptional(in, ProxyServerName, ReadText) && ReadOptional(in, ProxyUserName, ReadText) &&
         ReadOptional(in, ProxyPassword, ReadText) && ReadOptional(in, SchedulesFlag, ReadI32) &&
         ReadOptional(in, PowerManagementFlag, ReadI32) && ReadOptional(in, IoThrottling, ReadBool) &&
         ReadOptional(in, VSSMode, ReadI32) && ReadOptional(in, PriorityClass, ReadI32) &&
         ReadOptional(in, WarehouseModifiedAge, ReadU32) && ReadOptional(in, VolatileModifiedAge, ReadU32) &&
         ReadOptional(in, ZeroFreeSpacePackingFactor, ReadBool) && ReadOptional(in, FragmentationThreshold, ReadU32) &&
         ReadOptional(in, OfflineDefragFlags, ReadU32) && ReadOptional(in, BootTimeDefrag, ReadBool) &&
         ReadOptional(in, ExcludedFilesReplace, ReadTextList) && ReadOptional(in, ExcludedFilesAdd, ReadTextList);
}

// The smallest item takes 4 + 8 + 3 * 4 = 24 bytes, so a count of 3 needs at least 72 bytes left,
// or the read fails before the first item.
bool PutScheduleRequest::Read(CByteReader& in) {
  std::uint32_t count = 0;
  if (!ConsoleRequestHeader::Read(in) || !ReadText(in, ScheduleName) || !ReadBool(in, Disabled) || !ReadI32(in, Kind) ||
      !ReadText(in, Data) ||
      // An item takes at least its name's count, a date and three numbers.
      !in.Count(&count, kStreamU32Size + kStreamF64Size + 3 * kStreamU32Size))
    return false;
  Items.clear();
  for (std::uint32_t i = 0; i < count; ++i) {
    // Filled apart and moved in only when complete, so Items never holds half an item, even when a
    // later one fails the read.
    ScheduleItemEntry item;
    if (!ReadText(in, item.ItemName) || !ReadF64(in, item.Start) || !ReadI32(in, item.Period) ||
        !ReadI32(in, item.MaxDuration) || !ReadI32(in, item.Flags))
      return false;
    Items.push_back(std::move(item));
  }
  return true;
}

bool ScheduleNameRequest::Read(CByteReader& in) { return ConsoleRequestHeader::Read(in) && ReadText(in, ScheduleName); }

// Both names have the same form, so reading them in the wrong order would succeed and rename the
// wrong way round.
bool RenameScheduleRequest::Read(CByteReader& in) {
  return ConsoleRequestHeader::Read(in) && ReadText(in, OldName) && ReadText(in, NewName);
}

bool DefragOnlineRequest::Read(CByteReader& in) {
  return ConsoleRequestHeader::Read(in) && ReadText(in, DriveName) && ReadI32(in, Strategy);
}

bool DriveNameRequest::Read(CByteReader& in) { return ConsoleRequestHeader::Read(in) && ReadText(in, DriveName); }

// ---------------------------------------------------------------- writing

size_t ConsoleResponseHeader::GetSerializedSize() const { return 2 * kStreamU32Size; }

// The constructor has already added 10000 to the request's code, so the answer to 10009 starts
// with 20009.
BYTE* ConsoleResponseHeader::Write(BYTE* at) const { return PutI32(SerializeInt32(at, Code), Result); }

// Hides the header's method and does not override it, as neither is virtual. SerializeResponse
// therefore has to get the full type; through a StatusResponse reference only the eight header
// bytes would go out.
size_t DriveStatusResponse::GetSerializedSize() const {
  return ConsoleResponseHeader::GetSerializedSize() + RowsSize(Drives);
}

BYTE* DriveStatusResponse::Write(BYTE* at) const { return PutRows(ConsoleResponseHeader::Write(at), Drives); }

// Computer and Config are single rows without a count; the other seven members are lists, which
// take 28 bytes even when all are empty.
size_t ComputerReportResponse::GetSerializedSize() const {
  return ConsoleResponseHeader::GetSerializedSize() + Size(Computer) + RowsSize(VolumeRows) + RowsSize(AnalyzeRows) +
         RowsSize(DefragOnlineRows) + RowsSize(DefragOfflineRows) + Size(Config) + RowsSize(Schedules) +
         RowsSize(ScheduleItems) + RowsSize(ScheduleRuns);
}

BYTE* ComputerReportResponse::Write(BYTE* at) const {
  at = Put(ConsoleResponseHeader::Write(at), Computer);
  at = PutRows(at, VolumeRows);
  at = PutRows(at, AnalyzeRows);
  at = PutRows(at, DefragOnlineRows);
  at = PutRows(at, DefragOfflineRows);
  at = Put(at, Config);
  at = PutRows(at, Schedules);
  at = PutRows(at, ScheduleItems);
  return PutRows(at, ScheduleRuns);
}
