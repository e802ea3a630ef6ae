// What each metadata query asks of the record walk: which record, which
// attribute, and which destination the decoder fills.
#include "engine/volume/ntfs/NtfsQueries.h"

#include <algorithm>
#include <cstring>

#include "driver/contract/NtfsLayout.h"

namespace ntfsrec {

namespace {

// Answers six metadata queries by decoding NTFS file records. Each query creates its own context,
// loads a record into that context's buffer, names the base record and the target attribute, and
// then starts the attribute walk. The walk fills whichever state, information block or name
// builder it is handed, and null stands for an output that is not wanted. Afterwards the query
// completes the reply header or sizes from what the walk left behind. The base record and target
// must be set before the walk, and the walk reads the same record buffer that the load filled.
constexpr NTSTATUS kOverflow = STATUS_BUFFER_OVERFLOW;

// Reads a base record into the context's record buffer and makes it the
// record being decoded.
NTSTATUS ReadBase(CNtfsReadContext& context, std::uint32_t record) {
  // Passing true makes the read refuse an extension record, so the walk starts from a base record.
  NTSTATUS status = context.QueryFileRecord(record, true, context.RecordBuffer());
  if (status == STATUS_SUCCESS) context.SetBaseRecord(record);
  return status;
}

}  // namespace

NTSTATUS QueryMftBitmap(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume, std::uint64_t first_record,
                        std::uint32_t size, std::uint8_t* reply, std::uint32_t* returned) {
  // The reply begins with an 8-byte header. A size of exactly 8 is accepted and leaves no room for
  // bitmap bytes.
  if (size < 8) return STATUS_BUFFER_TOO_SMALL;
  std::unique_ptr<CNtfsReadContext> context;
  NTSTATUS status = CNtfsReadContext::Create(source, volume, &context);
  if (status != STATUS_SUCCESS) return status;
  // Record 0 describes the master file table itself, and its bitmap attribute has one bit per file
  // record.
  status = ReadBase(*context, 0);
  if (status != STATUS_SUCCESS) return status;
  context->SetTarget(kTypeBitmap, 0);
  AttributeWalkState state;
  // Eight records share a bitmap byte, and reading starts on a cluster boundary. With 4096-byte
  // clusters, record 100000 is in byte 12500, so the walk starts at cluster 3 and the header
  // reports bit 3 * 4096 * 8 = 98304. Callers must index from that reported bit, not from the
  // record they asked for.
  state.first_vcn = (first_record / 8) / context->ClusterSize();
  state.data = reply + 8;
  state.data_capacity = size - 8;
  const std::uint32_t first_bit = static_cast<std::uint32_t>(state.first_vcn) * context->ClusterSize() * 8;
  Put64(reply, first_bit);
  status = context->WalkRecordAttributes(context->RecordBuffer(), &state, nullptr, nullptr, nullptr);
  const std::uint64_t start_byte = state.first_vcn * context->ClusterSize();
  // Only initialized bytes count, measured from the starting cluster. With 20000 initialized bytes
  // and a start at 12288, 7712 are valid; a start beyond the initialized part gives 0 instead of
  // wrapping below zero.
  const std::uint64_t valid = state.initialized_size > start_byte ? state.initialized_size - start_byte : 0;
  // An overflow that cut off only bytes past the initialized part lost nothing, so it becomes
  // success. If valid bytes are missing, the overflow status is kept and the partial reply is
  // still counted below.
  if (status == kOverflow && state.data_written >= valid) status = STATUS_SUCCESS;
  if (status != STATUS_SUCCESS && status != kOverflow) return status;
  if (returned != nullptr) {
    *returned = 8 + static_cast<std::uint32_t>(std::min<std::uint64_t>(state.data_written, valid));
  }
  return status;
}

NTSTATUS QueryAttributeDefinitionTable(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume,
                                       std::uint8_t* table) {
  std::unique_ptr<CNtfsReadContext> context;
  NTSTATUS status = CNtfsReadContext::Create(source, volume, &context);
  if (status != STATUS_SUCCESS) return status;
  // Record 4 is the NTFS file that holds the attribute definitions.
  status = ReadBase(*context, 4);
  if (status != STATUS_SUCCESS) return status;
  context->SetTarget(0, 0);
  trevfs::AttributeInformation info{};
  // The first walk collects only the size, so an implausible file is refused before the caller's
  // table is touched. The second walk reads the data.
  status = context->WalkRecordAttributes(context->RecordBuffer(), nullptr, &info, nullptr, nullptr);
  if (status != STATUS_SUCCESS) return status;
  if (info.SizeHigh != 0 || info.SizeLow < 2048 || info.SizeLow > trevfs::kAttributeDefinitionTableBytes) {
    return STATUS_FILE_INVALID;
  }
  std::memset(table, 0, trevfs::kAttributeDefinitionTableBytes);
  context->SetTarget(0, 0);
  AttributeWalkState state;
  state.data = table;
  state.data_capacity = trevfs::kAttributeDefinitionTableBytes;
  status = context->WalkRecordAttributes(context->RecordBuffer(), &state, nullptr, nullptr, nullptr);
  // The size check above has already shown that the file's data fits the table, so an overflow
  // here is not passed on.
  if (status == kOverflow) status = STATUS_SUCCESS;
  // Bytes past the file's data in its last cluster are not part of the table.
  if (status == STATUS_SUCCESS && state.data_size < state.data_written) {
    // For example, 2560 bytes of data read as one 4096-byte cluster leave 1536 bytes to clear,
    // starting at offset 2560.
    std::memset(table + state.data_size, 0, state.data_written - static_cast<std::uint32_t>(state.data_size));
  }
  return status;
}

NTSTATUS QueryNonResidentAttributes(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume,
                                    std::uint32_t* record, bool nearest, std::uint32_t size, std::uint8_t* list,
                                    bool clear) {
  std::unique_ptr<CNtfsReadContext> context;
  NTSTATUS status = CNtfsReadContext::Create(source, volume, &context);
  if (status != STATUS_SUCCESS) return status;
  // The nearest search does not set the base record itself, unlike ReadBase, so that is done here.
  // The caller's record number is replaced before the walk, so it has changed even if the walk
  // then fails.
  if (nearest) {
    std::uint32_t found = 0;
    status = context->QueryNearestBaseRecord(*record, context->RecordBuffer(), &found);
    if (status != STATUS_SUCCESS) return status;
    context->SetBaseRecord(found);
    *record = found;
  } else {
    status = ReadBase(*context, *record);
    if (status != STATUS_SUCCESS) return status;
  }
  // The 8-byte header is cleared even when the caller keeps the rest of the buffer, because the
  // entry count in it is read back after the walk.
  std::memset(list, 0, clear ? size : std::min<std::uint32_t>(size, 8));
  AttributeWalkState state;
  state.nonresident_list = list;
  state.nonresident_list_size = size;
  context->SetTarget(0, 0);
  status = context->WalkRecordAttributes(context->RecordBuffer(), &state, nullptr, nullptr, nullptr);
  // The second header field is the list's length in bytes: 8 for the header and 8 per entry, so a
  // count of 3 gives 32. It is also filled in when only part of the list fit.
  if (status == STATUS_SUCCESS || status == kOverflow) Put32(list + 4, Get32(list) * 8 + 8);
  return status;
}

NTSTATUS QueryExtents(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume, std::uint32_t record,
                      const trevfs::AttributeSelector* selector, std::uint64_t first_vcn, std::uint32_t size,
                      std::uint8_t* list, std::uint32_t* returned, trevfs::AttributeInformation* info) {
  // The starting cluster is echoed even when the buffer is then refused as too small, provided the
  // 16-byte header fits.
  if (size >= 16) Put64(list + 8, first_vcn);
  // The minimum is the 16-byte header plus one 16-byte extent. The information block is left
  // untouched on this path.
  if (size < 32) return STATUS_BUFFER_TOO_SMALL;
  std::memset(info, 0, sizeof *info);
  std::unique_ptr<CNtfsReadContext> context;
  NTSTATUS status = CNtfsReadContext::Create(source, volume, &context);
  if (status != STATUS_SUCCESS) return status;
  std::uint32_t found = 0;
  status = context->QueryNearestBaseRecord(record, context->RecordBuffer(), &found);
  if (status != STATUS_SUCCESS) return status;
  context->SetBaseRecord(found);
  context->SetTarget(selector != nullptr ? selector->TypeCode : 0, selector != nullptr ? selector->NameOrdinal : 0);
  AttributeWalkState state;
  state.first_vcn = first_vcn;
  state.extents = list + 16;
  state.extent_capacity = size - 16;
  status = context->WalkRecordAttributes(context->RecordBuffer(), &state, info, nullptr, nullptr);
  if (status != STATUS_SUCCESS && status != kOverflow) return status;
  Put32(list, state.extent_count);
  Put32(list + 4, 0);
  Put64(list + 8, first_vcn);
  // The header is as large as one extent, so 3 extents make (3 + 1) * 16 = 64 bytes.
  if (returned != nullptr) *returned = (state.extent_count + 1) * 16;
  const std::uint8_t* base = context->RecordBuffer();
  info->RecordNumber = found;
  // The sequence number goes in the upper half of the field: 5 is stored as 0x50000.
  info->SequenceShifted = std::uint32_t{Get16(base + kRecSequence)} << 16;
  info->VolumeSerialNumber = static_cast<std::uint32_t>(volume.VolumeSerialNumber.QuadPart);
  // Attributes or a link count that the walk left at zero get a fixed default, so callers do not
  // see zero in either field.
  if (info->FileAttributes == 0) info->FileAttributes = 0x80;
  if (info->NumberOfLinks == 0) info->NumberOfLinks = 1;
  return status;
}

NTSTATUS QueryNames(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume, std::uint32_t record,
                    std::uint32_t size, std::uint8_t* list, bool clear) {
  std::unique_ptr<CNtfsReadContext> context;
  NTSTATUS status = CNtfsReadContext::Create(source, volume, &context);
  if (status != STATUS_SUCCESS) return status;
  status = ReadBase(*context, record);
  if (status != STATUS_SUCCESS) return status;
  std::memset(list, 0, clear ? size : std::min<std::uint32_t>(size, 8));
  NameListBuilder names;
  names.list = list;
  names.next = 8;
  names.limit = size - 8;
  // This must follow the clearing above, which would wipe it. Entries start right after the 8-byte
  // header, at the offset given to the builder.
  Put32(list + 4, 8);
  context->SetTarget(kTypeFileName, 0);
  return context->WalkRecordAttributes(context->RecordBuffer(), nullptr, nullptr, &names, nullptr);
}

NTSTATUS QueryAttributeName(INtfsVolumeSource* source, const NTFS_VOLUME_DATA_BUFFER& volume, std::uint32_t record,
                            const trevfs::AttributeSelector& selector, char16_t* name, std::uint8_t* length) {
  std::unique_ptr<CNtfsReadContext> context;
  NTSTATUS status = CNtfsReadContext::Create(source, volume, &context);
  if (status != STATUS_SUCCESS) return status;
  status = ReadBase(*context, record);
  if (status != STATUS_SUCCESS) return status;
  context->SetTarget(selector.TypeCode, selector.NameOrdinal);
  // An index of a directory is selected with its ordinal like any other
  // attribute; the walk only needs to find it.
  AttributeWalkState state;
  // No destination is supplied, so an overflow status says nothing about the name and is accepted
  // like success.
  status = context->WalkRecordAttributes(context->RecordBuffer(), &state, nullptr, nullptr, nullptr);
  if (status != STATUS_SUCCESS && status != kOverflow) return status;
  // The walk can finish without having met the requested attribute, so the selection is checked
  // before its name is used.
  if (!context->HasSelection()) return STATUS_NO_SUCH_FILE;
  const std::vector<char16_t>& selected = context->SelectedName();
  const std::size_t capacity = *length;
  const std::size_t copied = std::min(capacity, selected.size());
  // Lengths count 16-bit characters, hence the factor of two. With room for 3 characters and a
  // name of 4, the first 3 are copied, overflow is returned and the length stays 3. An unnamed
  // attribute copies nothing and gives length 0.
  if (copied != 0) std::memcpy(name, selected.data(), 2 * copied);
  if (capacity < selected.size()) return kOverflow;
  *length = static_cast<std::uint8_t>(selected.size());
  return STATUS_SUCCESS;
}

}  // namespace ntfsrec
