// The Defrag functions that read NTFS metadata. On a volume of the
// platform's NTFS (access mode 1) the engine fetches file records through
// FSCTL_GET_NTFS_FILE_RECORD and decodes them itself; on a volume the
// support driver mounted (access mode 2) it sends the driver's private
// request. Both answer in the same layouts.
#include <cstring>
#include <memory>
#include <new>

#include "engine/volume/defragapi/DriverTransport.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "engine/volume/defragapi/include/ListQueries.h"
#include "engine/volume/defragapi/include/RecordReadScope.h"
#include "engine/volume/ntfs/NtfsQueries.h"
#include "win/sync.h"

using namespace defragapi;

namespace {

// File records and clusters of a volume handle.
class CVolumeHandleSource : public ntfsrec::INtfsVolumeSource {
 public:
  // The handle is borrowed: the source does not close it, and it must stay open while the source
  // is in use.
  explicit CVolumeHandleSource(HANDLE volume) : m_volume(volume) {}
  NTSTATUS GetFileRecord(std::uint64_t record, void* reply, std::uint32_t reply_size,
                         std::uint32_t* returned) override {
    CRecordReadScope* scope = CRecordReadScope::Current();
    // Inside a record read scope, a record read earlier on this volume is answered from the scope,
    // which fills the reply and the count, and no request is sent.
    if (scope != nullptr && scope->Find(m_volume, record, reply, reply_size, returned)) return STATUS_SUCCESS;
    NTFS_FILE_RECORD_INPUT_BUFFER input{};
    input.FileReferenceNumber.QuadPart = static_cast<LONGLONG>(record);
    ULONG_PTR information = 0;
    const NTSTATUS status =
        SendRequest(m_volume, true, FSCTL_GET_NTFS_FILE_RECORD, &input, sizeof input, reply, reply_size, &information);
    *returned = static_cast<std::uint32_t>(information);
    // Only a complete reply is kept, and only if it is long enough to hold the file reference at
    // its start.
    if (scope != nullptr && status == STATUS_SUCCESS && information >= sizeof(std::uint64_t)) {
      std::uint64_t found = 0;
      // For a record that is not in use, NTFS returns the nearest lower one that is, so the number
      // found can differ from the number asked for. Both are given to the scope.
      std::memcpy(&found, reply, sizeof found);
      // A file reference holds a sequence number in its upper 16 bits and the record number in the
      // lower 48. The mask turns 0x0005000000000020 into record 0x20.
      scope->Keep(m_volume, record, found & 0x0000FFFFFFFFFFFFull, reply, *returned);
    }
    return status;
  }
  // Reads at a byte offset and returns only when the read has finished. On failure the count is
  // zero, so callers need not interpret a partial count.
  NTSTATUS ReadVolume(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* done) override {
    IO_STATUS_BLOCK io{};
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(offset);
    NTSTATUS status = NtReadFile(m_volume, nullptr, nullptr, nullptr, &io, buffer, length, &at, nullptr);
    // No event was passed, so completion is signalled on the volume handle itself. The final
    // status is then in the status block, not in the call's return value.
    if (status == STATUS_PENDING) {
      status = WaitForSingleObject(m_volume, INFINITE) == WAIT_OBJECT_0 ? io.Status : STATUS_INVALID_HANDLE;
    }
    *done = NT_SUCCESS(status) ? static_cast<std::uint32_t>(io.Information) : 0;
    return status;
  }

 private:
  HANDLE m_volume;
};

enum class EPath { kDecode, kDriver, kNone };

// Chooses who answers a query. The platform bit is tested first, so a record with both bits set is
// decoded here. Null information gives kNone, which lets callers use this as their null check
// before they read the volume data.
EPath PathOf(const VolumeInfoRecord* info) {
  if (info == nullptr) return EPath::kNone;
  if ((info->AccessMode & kAccessPlatformNtfs) != 0) return EPath::kDecode;
  if ((info->AccessMode & kAccessSupportDriver) != 0) return EPath::kDriver;
  return EPath::kNone;
}

// The highest record number must fit in 32 bits (else "requires a newer
// version": the record numbers do not fit the decoder) and the record must
// not lie above it.
DWORD CheckRecordNumber(const VolumeInfoRecord* info, ULONGLONG record, bool clamp, ULONGLONG* used) {
  // Requires non-null information. With clamp set, a number above the highest record is replaced
  // by the highest one; otherwise it is refused. The number to use comes back through the last
  // parameter.
  const std::int64_t per_record = info->Volume.BytesPerFileRecordSegment;
  if (per_record == 0) return ERROR_INVALID_PARAMETER;
  // The highest number is one less than the count of whole records: 262144 valid bytes at 1024 per
  // record make 256 records, so 255. Record 256 is then refused or clamped to 255.
  const std::int64_t highest = info->Volume.MftValidDataLength.QuadPart / per_record - 1;
  if (highest > 0xFFFFFFFFll) return ERROR_OLD_WIN_VERSION;
  *used = record;
  // An MFT shorter than one record gives -1. It is tested before the cast, which would turn it
  // into a huge unsigned number and let every record through.
  if (highest < 0 || record > static_cast<ULONGLONG>(highest)) {
    // Clamping needs at least one record to fall back to, so an empty MFT fails in either mode.
    if (!clamp || highest < 0) return ERROR_FILE_NOT_FOUND;
    *used = static_cast<ULONGLONG>(highest);
  }
  return ERROR_SUCCESS;
}

// Converts the raw attribute definition table into an AttributeDefinitionList.
DWORD ConvertDefinitions(const std::uint8_t* table, DWORD buffer_size, std::uint8_t* list) {
  // The list has an 8-byte header (the entry count, then the end offset), 12 bytes per descriptor,
  // and then the names. It is built in two passes, so that all descriptors are in place before the
  // buffer can run out for names.
  constexpr std::uint32_t kMaxEntries =
      trevfs::kAttributeDefinitionTableBytes / sizeof(trevfs::AttributeDefinitionEntry);
  std::uint32_t count = 0;
  // The table ends at the first entry whose name starts with a zero character; the two bytes
  // tested are that character.
  while (count < kMaxEntries && (table[count * sizeof(trevfs::AttributeDefinitionEntry)] |
                                 table[count * sizeof(trevfs::AttributeDefinitionEntry) + 1]) != 0) {
    ++count;
  }
  // No end entry within the table means that the data is not a valid definition table.
  if (count == kMaxEntries) return ERROR_FILE_INVALID;
  // Header and descriptors must fit as a whole; only the names may be cut short. Sixteen entries
  // need 16 * 12 + 8 = 200 bytes.
  if (buffer_size < count * 12 + 8) return ERROR_INSUFFICIENT_BUFFER;
  // The zeros also serve as the names' terminators, and leave NameOffset at 0 for a name that
  // finds no room.
  std::memset(list, 0, buffer_size);
  std::memcpy(list, &count, 4);
  std::uint32_t at = 8 + count * 12;
  for (std::uint32_t i = 0; i < count; ++i) {
    trevfs::AttributeDefinitionEntry entry;
    // Entries and descriptors are copied in and out with memcpy because the byte buffers promise
    // no alignment.
    std::memcpy(&entry, table + i * sizeof entry, sizeof entry);
    // A name that fills all 64 characters has no terminator, so the count is bounded. NameLength
    // is in bytes and leaves the terminator out.
    std::uint16_t characters = 0;
    while (characters < 64 && entry.Name[characters] != u'\0') ++characters;
    AttributeDefinitionDescriptor descriptor{entry.TypeCode,
                                             (entry.Flags & trevfs::kAttributeDefinitionAlwaysResident) != 0 ? 1u : 0u,
                                             0, static_cast<std::uint16_t>(characters * 2)};
    std::memcpy(list + 8 + i * 12, &descriptor, sizeof descriptor);
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    AttributeDefinitionDescriptor descriptor;
    std::memcpy(&descriptor, list + 8 + i * 12, sizeof descriptor);
    // Room for the terminator counts too. If a name does not fit, the header still gets the end of
    // the names placed so far, and the caller has every type, flag and name length.
    if (at + descriptor.NameLength + 2 > buffer_size) {
      std::memcpy(list + 4, &at, 4);
      return ERROR_MORE_DATA;
    }
    descriptor.NameOffset = static_cast<std::uint16_t>(at);
    std::memcpy(list + 8 + i * 12, &descriptor, sizeof descriptor);
    // Copies from the start of the entry, which relies on Name being its first member.
    std::memcpy(list + at, table + i * sizeof(trevfs::AttributeDefinitionEntry), descriptor.NameLength);
    // Steps over the name and its terminator. With 16 entries the first name starts at 200, and
    // "$STANDARD_INFORMATION" with 21 characters takes 42 bytes, so the next starts at 244.
    at += descriptor.NameLength + 2;
  }
  std::memcpy(list + 4, &at, 4);
  return ERROR_SUCCESS;
}

}  // namespace

DWORD defragapi::QueryNonResidentAttributeList(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record,
                                               DWORD buffer_size, void* buffer, bool clear) {
  // The list's 8-byte header must fit, whichever side answers.
  if (buffer_size < 8) return ERROR_INSUFFICIENT_BUFFER;
  switch (PathOf(info)) {
    case EPath::kDecode: {
      // The decoder takes 32-bit numbers. A larger one is refused here because the cast below
      // would silently name a different record.
      if (record > 0xFFFFFFFFull) return ERROR_FILE_NOT_FOUND;
      CVolumeHandleSource source(volume);
      std::uint32_t number = static_cast<std::uint32_t>(record);
      // The false argument is where this call differs from DefragQueryNonResidentAttributesEx,
      // which passes true and hands the number back to its caller. Here a changed number would go
      // unreported.
      return ToError(ntfsrec::QueryNonResidentAttributes(&source, info->Volume, &number, false, buffer_size,
                                                         static_cast<std::uint8_t*>(buffer), clear));
    }
    case EPath::kDriver:
      return ToError(SendRequest(volume, true, trevfs::FSCTL_TREVFS_QUERY_NONRESIDENT_ATTRIBUTES, &record,
                                 sizeof record, buffer, buffer_size, nullptr));
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

DWORD defragapi::QueryNameList(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record, DWORD buffer_size,
                               void* buffer, bool clear) {
  if (buffer_size < 32) return ERROR_INSUFFICIENT_BUFFER;
  const EPath path = PathOf(info);
  if (path == EPath::kNone || buffer == nullptr) return ERROR_INVALID_PARAMETER;
  ULONGLONG used = 0;
  // Without clamping, a successful check leaves the number as it was, so the code below goes on
  // using record. The check also bounds it to 32 bits, which makes the cast lossless.
  const DWORD checked = CheckRecordNumber(info, record, false, &used);
  if (checked != ERROR_SUCCESS) return checked;
  if (path == EPath::kDecode) {
    CVolumeHandleSource source(volume);
    return ToError(ntfsrec::QueryNames(&source, info->Volume, static_cast<std::uint32_t>(record), buffer_size,
                                       static_cast<std::uint8_t*>(buffer), clear));
  }
  return ToError(SendRequest(volume, true, trevfs::FSCTL_TREVFS_QUERY_NAMES, &record, sizeof record, buffer,
                             buffer_size, nullptr));
}

extern "C" {

DWORD DefragOfflineMoveFile(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record,
                            const trevfs::AttributeSelector* selector, ULONGLONG first_vcn, ULONGLONG target_lcn,
                            DWORD cluster_count) {
  // Only the support driver takes this request. The test comes first because the record check
  // reads through the pointer.
  if (info == nullptr || (info->AccessMode & kAccessSupportDriver) == 0) return ERROR_INVALID_PARAMETER;
  ULONGLONG used = 0;
  const DWORD checked = CheckRecordNumber(info, record, false, &used);
  if (checked != ERROR_SUCCESS) return checked;
  trevfs::OfflineMoveRequest request{};
  request.RecordNumber = record;
  // Without a selector, type and name ordinal stay zero from the initialisation.
  if (selector != nullptr) {
    request.TypeCode = selector->TypeCode;
    request.NameOrdinal = selector->NameOrdinal;
  }
  request.FirstVcn = first_vcn;
  request.TargetLcn = target_lcn;
  request.ClusterCount = cluster_count;
  return ToError(
      SendRequest(volume, true, trevfs::FSCTL_TREVFS_OFFLINE_MOVE, &request, sizeof request, nullptr, 0, nullptr));
}

DWORD DefragQueryMftBitmap(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG first_record, DWORD buffer_size,
                           void* buffer, DWORD* bytes_returned) {
  switch (PathOf(info)) {
    case EPath::kDecode: {
      if (buffer == nullptr) return ERROR_INVALID_PARAMETER;
      CVolumeHandleSource source(volume);
      std::uint32_t returned = 0;
      const NTSTATUS status = ntfsrec::QueryMftBitmap(&source, info->Volume, first_record, buffer_size,
                                                      static_cast<std::uint8_t*>(buffer), &returned);
      // The decoder's count is passed on only after full success; otherwise the caller's variable
      // keeps its value.
      if (status == STATUS_SUCCESS && bytes_returned != nullptr) *bytes_returned = returned;
      return ToError(status);
    }
    case EPath::kDriver: {
      ULONG_PTR returned = 0;
      const NTSTATUS status = SendRequest(volume, true, trevfs::FSCTL_TREVFS_QUERY_MFT_BITMAP, &first_record,
                                          sizeof first_record, buffer, buffer_size, &returned);
      // Wider than on the decoding path: the count is also passed on for a status that is neither
      // success nor an error, so a partly filled buffer still has a usable length.
      if (buffer != nullptr && bytes_returned != nullptr && !IsErrorStatus(status)) {
        *bytes_returned = static_cast<DWORD>(returned);
      }
      return ToError(status);
    }
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

// Both paths deliver the same raw table into a temporary buffer, so one conversion serves both and
// the caller's buffer is not touched when the query fails.
DWORD DefragQueryAttributeDefinitions(HANDLE volume, const VolumeInfoRecord* info, DWORD buffer_size, void* buffer) {
  const EPath path = PathOf(info);
  if (path == EPath::kNone || buffer == nullptr) return ERROR_INVALID_PARAMETER;
  // The non-throwing form turns a lack of memory into an error code, so no exception leaves this C
  // interface.
  std::unique_ptr<std::uint8_t[]> table(new (std::nothrow) std::uint8_t[trevfs::kAttributeDefinitionTableBytes]);
  if (!table) return ERROR_NO_SYSTEM_RESOURCES;
  // If the answer is shorter than the table, the zeros after it act as the end entry that the
  // conversion looks for.
  std::memset(table.get(), 0, trevfs::kAttributeDefinitionTableBytes);
  NTSTATUS status;
  if (path == EPath::kDecode) {
    CVolumeHandleSource source(volume);
    status = ntfsrec::QueryAttributeDefinitionTable(&source, info->Volume, table.get());
  } else {
    status = SendRequest(volume, true, trevfs::FSCTL_TREVFS_QUERY_ATTRIBUTE_DEFINITIONS, nullptr, 0, table.get(),
                         trevfs::kAttributeDefinitionTableBytes, nullptr);
  }
  if (!NT_SUCCESS(status)) return ToError(status);
  return ConvertDefinitions(table.get(), buffer_size, static_cast<std::uint8_t*>(buffer));
}

DWORD DefragQueryNonResidentAttributes(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record, DWORD buffer_size,
                                       void* buffer) {
  return QueryNonResidentAttributeList(volume, info, record, buffer_size, buffer, true);
}

// The record number is both input and output: on return it names the record that the list
// describes, which need not be the one asked for.
DWORD DefragQueryNonResidentAttributesEx(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG* record,
                                         DWORD buffer_size, void* buffer) {
  if (buffer_size < 8) return ERROR_INSUFFICIENT_BUFFER;
  switch (PathOf(info)) {
    case EPath::kDecode: {
      if (record == nullptr) return ERROR_INVALID_PARAMETER;
      CVolumeHandleSource source(volume);
      // A number beyond 32 bits becomes the largest one instead of losing its upper bits:
      // 0x100000005 turns into 0xFFFFFFFF, not 5.
      std::uint32_t number = *record > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(*record);
      const NTSTATUS status = ntfsrec::QueryNonResidentAttributes(&source, info->Volume, &number, true, buffer_size,
                                                                  static_cast<std::uint8_t*>(buffer));
      // An overflow still returns part of the list, and the caller must know which record it
      // belongs to. After other results the number stays unchanged.
      if (status == STATUS_SUCCESS || status == STATUS_BUFFER_OVERFLOW) *record = number;
      return ToError(status);
    }
    case EPath::kDriver:
      return ERROR_CALL_NOT_IMPLEMENTED;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

DWORD DefragQueryExtentInformationEx(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record,
                                     const trevfs::AttributeSelector* selector, ULONGLONG first_vcn, DWORD buffer_size,
                                     void* buffer, DWORD* bytes_returned, trevfs::AttributeInformation* information) {
  const EPath path = PathOf(info);
  // Rules out null information before the record check reads through it.
  if (path == EPath::kNone || buffer == nullptr) return ERROR_INVALID_PARAMETER;
  ULONGLONG used = 0;
  // Clamps, unlike the name queries: with a highest record of 255, a request for 300 is answered
  // for 255. From here on the code must use the clamped number, not record.
  const DWORD checked = CheckRecordNumber(info, record, true, &used);
  if (checked != ERROR_SUCCESS) return checked;
  // Stands in when the caller wants no attribute information, so both paths can write it without a
  // null test.
  trevfs::AttributeInformation scratch{};
  if (information == nullptr) information = &scratch;
  if (path == EPath::kDecode) {
    CVolumeHandleSource source(volume);
    std::uint32_t returned = 0;
    const NTSTATUS status =
        ntfsrec::QueryExtents(&source, info->Volume, static_cast<std::uint32_t>(used), selector, first_vcn, buffer_size,
                              static_cast<std::uint8_t*>(buffer), &returned, information);
    // A buffer overflow means that part of the extents was delivered, so the caller needs the
    // count then as well.
    if ((status == STATUS_SUCCESS || status == STATUS_BUFFER_OVERFLOW) && bytes_returned != nullptr) {
      *bytes_returned = returned;
    }
    return ToError(status);
  }
  trevfs::ExtentQueryRequest request{};
  request.RecordNumber = used;
  request.FirstVcn = first_vcn;
  if (selector != nullptr) {
    request.TypeCode = selector->TypeCode;
    request.NameOrdinal = selector->NameOrdinal;
  }
  ULONG_PTR returned = 0;
  const NTSTATUS status = SendRequest(volume, true, trevfs::FSCTL_TREVFS_QUERY_EXTENTS, &request, sizeof request,
                                      buffer, buffer_size, &returned);
  // The attribute information is taken from the request structure after the call, not from the
  // output buffer, so the structure has to be a writable local that outlives the request.
  if (!IsErrorStatus(status)) {
    if (bytes_returned != nullptr) *bytes_returned = static_cast<DWORD>(returned);
    *information = request.Information;
  }
  return ToError(status);
}

DWORD DefragQueryNameInformation(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record, DWORD reserved,
                                 DWORD buffer_size, void* buffer) {
  // The parameter must be zero; another value is refused before anything is read.
  if (reserved != 0) return ERROR_CALL_NOT_IMPLEMENTED;
  return QueryNameList(volume, info, record, buffer_size, buffer, true);
}

DWORD DefragQueryAttributeName(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record,
                               const trevfs::AttributeSelector* selector, WCHAR* name, BYTE* name_length) {
  if (info == nullptr || selector == nullptr || name == nullptr || name_length == nullptr) {
    return ERROR_INVALID_PARAMETER;
  }
  ULONGLONG used = 0;
  // Runs before the path is chosen, so a record out of range is reported as such even on a driver
  // volume, where the query itself is not implemented.
  const DWORD checked = CheckRecordNumber(info, record, false, &used);
  if (checked != ERROR_SUCCESS) return checked;
  switch (PathOf(info)) {
    case EPath::kDecode: {
      CVolumeHandleSource source(volume);
      return ToError(ntfsrec::QueryAttributeName(&source, info->Volume, static_cast<std::uint32_t>(record), *selector,
                                                 name, name_length));
    }
    case EPath::kDriver:
      return ERROR_CALL_NOT_IMPLEMENTED;
    default:
      return ERROR_INVALID_PARAMETER;
  }
}

DWORD DefragQueryAllInformation(HANDLE volume, const VolumeInfoRecord* info, ULONGLONG record,
                                const trevfs::AttributeSelector* selector, ULONGLONG first_vcn, DWORD buffer_size,
                                void* buffer, DWORD* bytes_returned, trevfs::AttributeInformation* information,
                                DWORD name_buffer_size, void* name_buffer) {
  // Extents come first, and names are fetched only after a result of ERROR_SUCCESS. If the name
  // query then fails, its error is returned although the extent buffer and the information are
  // already filled.
  const DWORD error = DefragQueryExtentInformationEx(volume, info, record, selector, first_vcn, buffer_size, buffer,
                                                     bytes_returned, information);
  if (error != ERROR_SUCCESS) return error;
  return DefragQueryNameInformation(volume, info, record, 0, name_buffer_size, name_buffer);
}

}  // extern "C"
