// Run lists (the mapping pairs of a non-resident attribute): decoding into
// the attribute walk's outputs, encoding a run map back into bytes, and the
// check of one record's clusters against the allocation bitmap. The driver
// keeps cluster numbers and lengths in 32 bits, so it takes length and
// offset fields of at most four bytes.
#include "driver/VolumeAccess.h"

namespace trevfs {
namespace {

inline constexpr ULONG kMaxFieldBytes = 4;
inline constexpr ULONG kNoCluster = 0xFFFFFFFF;
inline constexpr ULONG kBadClusterFile = 8;

// One run as the list states it: its length, its signed distance and
// whether it has an offset field at all.
struct RawRun {
  ULONG Length;
  LONG Distance;
  bool HasOffset;
  ULONG Bytes;  // header byte and fields
};

// Reads the run at `p` with the header checks that every reader of a run
// list makes. The caller has checked that `p` lies inside the list.
NTSTATUS ReadRawRun(const UCHAR* list, ULONG p, ULONG available, RawRun* run) {
  const UCHAR header = list[p];
  const ULONG length_bytes = header & 0xF;
  const ULONG offset_bytes = header >> 4;
  if (length_bytes == 0 || length_bytes > 8 || offset_bytes > 8 ||
      static_cast<ULONGLONG>(p) + length_bytes + offset_bytes >= available)
    return STATUS_FILE_CORRUPT_ERROR;
  if (list[p + length_bytes] & 0x80) return STATUS_FILE_CORRUPT_ERROR;
  if (length_bytes > kMaxFieldBytes || offset_bytes > kMaxFieldBytes) return STATUS_FILE_CORRUPT_ERROR;
  ULONG length = 0;
  for (ULONG i = 0; i < length_bytes; ++i) length |= static_cast<ULONG>(list[p + 1 + i]) << (8 * i);
  // A run of no clusters is no run NTFS writes; it would only confuse the
  // windows below.
  if (length == 0) return STATUS_FILE_CORRUPT_ERROR;
  ULONG distance = 0;
  for (ULONG i = 0; i < offset_bytes; ++i) distance |= static_cast<ULONG>(list[p + 1 + length_bytes + i]) << (8 * i);
  if (offset_bytes > 0 && offset_bytes < 4 && (list[p + length_bytes + offset_bytes] & 0x80))
    distance |= ~0u << (8 * offset_bytes);  // sign extension
  run->Length = length;
  run->Distance = static_cast<LONG>(distance);
  run->HasOffset = offset_bytes > 0;
  run->Bytes = 1 + length_bytes + offset_bytes;
  return STATUS_SUCCESS;
}

// The run's logical cluster and whether it is a hole; `base` moves on.
bool PlaceRun(const UCHAR* list, ULONG p, const RawRun& run, ULONG* base, ULONG* lcn) {
  if (!run.HasOffset) {
    *lcn = 0;
    return true;
  }
  // The very first run may state a hole as a one-byte distance of -1.
  const bool first_run_hole = p == 0 && (list[0] >> 4) == 1 && list[1 + (list[0] & 0xF)] == 0xFF;
  *lcn = *base + static_cast<ULONG>(run.Distance);
  *base = *lcn;
  return first_run_hole || (run.Distance != 0 && (*lcn == 0 || *lcn == kNoCluster));
}

// Adds a run to a map; a refusal means the list maps one cluster twice.
NTSTATUS AddToMap(PMCB map, ULONG vcn, ULONG lcn, ULONG count) {
  try {
    if (!FsRtlAddMcbEntry(map, vcn, lcn, count)) return STATUS_FILE_CORRUPT_ERROR;
  } catch (const NtStatusException& exception) {
    return ExceptionFilter(exception, false);
  }
  return STATUS_SUCCESS;
}

NTSTATUS DeliverData(VolumeControlBlock* volume, AttributeQuery* query, bool hole, ULONG lcn, ULONG* count) {
  const ULONG room = query->DataCapacity > query->DataFilled ? query->DataCapacity - query->DataFilled : 0;
  ULONG take = *count;
  if ((static_cast<ULONGLONG>(take) << volume->ClusterShift) > room) {
    query->Overflow = TRUE;
    take = room >> volume->ClusterShift;
    if (take == 0) return STATUS_BUFFER_OVERFLOW;
  }
  PUCHAR target = query->DataBuffer + query->DataFilled;
  const ULONG bytes = take << volume->ClusterShift;
  if (hole) {
    std::memset(target, 0, bytes);
  } else if (NTSTATUS status = ReadClusters(volume, lcn, take, target); !NT_SUCCESS(status)) {
    return status;
  }
  query->DataFilled += bytes;
  *count = take;
  return STATUS_SUCCESS;
}

NTSTATUS DeliverExtent(AttributeQuery* query, ULONG vcn, ULONG count, bool hole, ULONG lcn) {
  if (static_cast<ULONGLONG>(query->ExtentCount) * 16 >= query->ExtentCapacity) {
    query->Overflow = TRUE;
    return STATUS_BUFFER_OVERFLOW;
  }
  try {
    PUCHAR pair = query->NextExtent;
    Put64(pair, static_cast<ULONGLONG>(vcn) + count);
    Put64(pair + 8, hole ? kNoLcn : lcn);
  } catch (const NtStatusException& exception) {
    // The caller's output: any exception there is its answer.
    return exception.status;
  }
  query->NextExtent += 16;
  ++query->ExtentCount;
  return STATUS_SUCCESS;
}

// The smallest field of bytes whose sign-extended value is `value`.
ULONG SignedFieldBytes(LONGLONG value) {
  ULONG bytes = 1;
  while (bytes < 8) {
    const LONGLONG limit = 1LL << (8 * bytes - 1);
    if (value >= -limit && value < limit) break;
    ++bytes;
  }
  return bytes;
}

}  // namespace

NTSTATUS DecodeRunList(VolumeControlBlock* volume, const UCHAR* list, ULONG available, AttributeQuery* query) {
  ULONG base = 0;
  for (ULONG p = 0;;) {
    // A list that runs off its attribute without the final zero is damaged.
    if (p >= available) return STATUS_FILE_CORRUPT_ERROR;
    if (list[p] == 0) return STATUS_SUCCESS;
    if ((list[p] >> 4) == 0 && volume->Scratch.CurrentRecord == 0) return STATUS_FILE_INVALID;
    RawRun run;
    if (NTSTATUS status = ReadRawRun(list, p, available, &run); !NT_SUCCESS(status)) return status;
    ULONG lcn = 0;
    const bool hole = PlaceRun(list, p, run, &base, &lcn);
    p += run.Bytes;

    ULONG vcn = query->NextVcn;
    ULONG count = run.Length;
    if (static_cast<ULONGLONG>(vcn) + count > 0xFFFFFFFFull) return STATUS_FILE_CORRUPT_ERROR;
    query->NextVcn = vcn + count;
    if (!hole && static_cast<ULONGLONG>(lcn) + count > volume->TotalClusters) return STATUS_FILE_CORRUPT_ERROR;

    if (vcn < query->FirstVcn) {
      const ULONG before = query->FirstVcn - vcn < count ? query->FirstVcn - vcn : count;
      if (!hole && query->OutsideMap)
        if (NTSTATUS status = AddToMap(query->OutsideMap, vcn, lcn, before); !NT_SUCCESS(status)) return status;
      if (before == count) continue;
      if (hole) return STATUS_INVALID_PARAMETER;
      vcn += before;
      lcn += before;
      count -= before;
    }
    if (static_cast<ULONGLONG>(query->ClustersDone) + count > query->ClusterLimit) {
      const ULONG keep = query->ClusterLimit > query->ClustersDone ? query->ClusterLimit - query->ClustersDone : 0;
      if (!hole && query->OutsideMap)
        if (NTSTATUS status = AddToMap(query->OutsideMap, vcn + keep, lcn + keep, count - keep); !NT_SUCCESS(status))
          return status;
      if (keep == 0) continue;
      if (!hole) count = keep;
    }
    if (!hole && query->WindowMap)
      if (NTSTATUS status = AddToMap(query->WindowMap, vcn, lcn, count); !NT_SUCCESS(status)) return status;
    if (query->DataBuffer) {
      if (NTSTATUS status = DeliverData(volume, query, hole, lcn, &count); !NT_SUCCESS(status)) return status;
      if (query->Overflow) {
        if (!hole) query->ClustersDone += count;
        return STATUS_BUFFER_OVERFLOW;
      }
    }
    if (query->NextExtent)
      if (NTSTATUS status = DeliverExtent(query, vcn, count, hole, lcn); !NT_SUCCESS(status)) return status;
    if (!hole) query->ClustersDone += count;
  }
}

NTSTATUS EncodeRunList(PMCB map, ULONG first_vcn, ULONG last_vcn, PUCHAR output, ULONG capacity, PULONG written) {
  *written = 0;
  ULONG position = 0;
  ULONG previous = 0;
  for (ULONGLONG f = first_vcn; f <= last_vcn;) {
    LBN lcn = 0;
    ULONG found = 0;
    ULONGLONG count;
    if (FsRtlLookupMcbEntry(map, static_cast<VBN>(f), &lcn, &found, nullptr) && found > 0) {
      count = found < last_vcn - f + 1 ? found : last_vcn - f + 1;
    } else {
      lcn = 0;
      count = last_vcn - f + 1;
    }
    f += count;
    if (count & 0x80000000ull) return STATUS_FILE_CORRUPT_ERROR;
    ULONG length_bytes = 1;
    while (count >= (1ull << (8 * length_bytes - 1))) ++length_bytes;
    ULONG offset_bytes = 0;
    LONGLONG distance = 0;
    if (lcn != 0) {
      distance = static_cast<LONGLONG>(lcn) - static_cast<LONGLONG>(previous);
      previous = lcn;
      // Four bytes of -1, so that a reader never takes a one-byte -1 in the
      // first run for a hole.
      offset_bytes = distance == -1 ? 4 : SignedFieldBytes(distance);
    }
    if (static_cast<ULONGLONG>(position) + length_bytes + offset_bytes + 2 > capacity) return STATUS_NOT_IMPLEMENTED;
    output[position++] = static_cast<UCHAR>(offset_bytes << 4 | length_bytes);
    for (ULONG i = 0; i < length_bytes; ++i) output[position++] = static_cast<UCHAR>(count >> (8 * i));
    for (ULONG i = 0; i < offset_bytes; ++i)
      output[position++] = static_cast<UCHAR>(static_cast<ULONGLONG>(distance) >> (8 * i));
  }
  if (position + 1 > capacity) return STATUS_NOT_IMPLEMENTED;
  output[position++] = 0;
  *written = position;
  return STATUS_SUCCESS;
}

NTSTATUS CheckRecordAgainstBitmaps(VolumeControlBlock* volume, const UCHAR* record, ULONG record_number,
                                   PRTL_BITMAP claimed, PRTL_BITMAP seen) {
  if (!NT_SUCCESS(CheckRecordHeader(volume, record)) || !NT_SUCCESS(CheckAttributeSequence(volume, record)))
    return STATUS_FILE_CORRUPT_ERROR;
  const ULONG in_use = Get32(record + kRecBytesInUse);
  for (ULONG at = Get16(record + kRecFirstAttribute); at < in_use;) {
    const UCHAR* attribute = record + at;
    if (Get32(attribute + kAttrType) == kAttrEnd) break;
    const ULONG length = Get32(attribute + kAttrLength);
    if (attribute[kAttrNonResident] == 1) {
      const ULONG list_offset = Get16(attribute + kAttrPairsOffset);
      const UCHAR* list = attribute + list_offset;
      const ULONG available = length - list_offset;
      ULONG base = 0;
      for (ULONG p = 0; p < available && list[p] != 0;) {
        RawRun run;
        if (!NT_SUCCESS(ReadRawRun(list, p, available, &run))) return STATUS_FILE_CORRUPT_ERROR;
        ULONG lcn = 0;
        const bool hole = PlaceRun(list, p, run, &base, &lcn);
        p += run.Bytes;
        if (hole || (record_number == kBadClusterFile && lcn == kNoCluster)) continue;
        if (static_cast<ULONGLONG>(lcn) + run.Length > volume->TotalClusters) return STATUS_FILE_CORRUPT_ERROR;
        // Every cluster must be allocated in the volume bitmap and claimed by
        // no other run so far.
        if (!RtlAreBitsSet(claimed, lcn, run.Length) || !RtlAreBitsClear(seen, lcn, run.Length))
          return STATUS_FILE_CORRUPT_ERROR;
        RtlClearBits(claimed, lcn, run.Length);
        RtlSetBits(seen, lcn, run.Length);
      }
    }
    at += length;
  }
  return STATUS_SUCCESS;
}

}  // namespace trevfs
