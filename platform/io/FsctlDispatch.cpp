// Windows' answers to the cluster-level control codes, made from the plain
// answers of a file system (see FsctlDispatch.h).
#include "platform/io/FsctlDispatch.h"

#include <algorithm>
#include <cstring>

#include "win/fileaccess.h"
#include "win/ioctl.h"
#include "win/littleendian.h"

namespace win::io {
namespace {

// Takes a raw control request, checks its buffers, asks the volume object for plain data and packs
// the result into the fixed Windows structures. FileSystemControl is the way in: it zeroes the
// returned count and then picks a helper by control code, answers small requests itself, or passes
// an unknown code to the volume. The bitmap, run list and range helpers fill as much of the
// caller's buffer as fits and report STATUS_BUFFER_OVERFLOW when more remains. No state is kept
// here between calls, so a caller continues a cut answer by sending a new starting position.
NTSTATUS VolumeBitmap(CFileSystemVolume& volume, const void* in, std::uint32_t in_length, void* out,
                      std::uint32_t out_length, std::uint32_t* returned) {
  if (!in || in_length < sizeof(STARTING_LCN_INPUT_BUFFER)) return STATUS_INVALID_PARAMETER;
  // The structure's size already includes the start of its data array, so passing this check also
  // keeps the subtraction for room below from wrapping.
  if (!out || out_length < sizeof(VOLUME_BITMAP_BUFFER)) return STATUS_BUFFER_TOO_SMALL;
  const std::uint64_t total = volume.Geometry().total_clusters;
  const std::int64_t asked = static_cast<std::int64_t>(win::Get64(in));
  // This also refuses every request on a volume with zero clusters, so total - start below is at
  // least 1.
  if (asked < 0 || static_cast<std::uint64_t>(asked) >= total) return STATUS_INVALID_PARAMETER;
  // The answer starts on a byte of the bitmap.
  const std::uint64_t start = static_cast<std::uint64_t>(asked) & ~std::uint64_t{7};
  const std::uint64_t clusters = total - start;
  // Rounded up, so a last partial byte is counted. With 100 clusters and 13 asked, start is 8,
  // clusters is 92 and 12 bytes are needed.
  const std::uint64_t bytes_needed = (clusters + 7) / 8;
  const std::uint64_t room = out_length - offsetof(VOLUME_BITMAP_BUFFER, Buffer);
  const std::uint64_t bytes = std::min(bytes_needed, room);
  auto* answer = static_cast<VOLUME_BITMAP_BUFFER*>(out);
  answer->StartingLcn.QuadPart = static_cast<LONGLONG>(start);
  // The count runs from start to the end of the volume even when the buffer holds less, which
  // tells the caller how much is left to ask for.
  answer->BitmapSize.QuadPart = static_cast<LONGLONG>(clusters);
  std::memset(answer->Buffer, 0, bytes);
  // The smaller of the two limits keeps the read inside both the volume and the buffer. In the
  // example above, room for 8 bytes reads 64 of the 92 clusters and the answer ends in
  // STATUS_BUFFER_OVERFLOW.
  NTSTATUS status = volume.ReadBitmap(start, std::min(clusters, bytes * 8), answer->Buffer);
  if (!NT_SUCCESS(status)) return status;
  *returned = static_cast<std::uint32_t>(offsetof(VOLUME_BITMAP_BUFFER, Buffer) + bytes);
  return bytes < bytes_needed ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// Answers with the file's runs from the one that holds the asked cluster onwards. The search takes
// the first run ending past that cluster, so it relies on the volume listing runs in rising VCN
// order.
NTSTATUS RetrievalPointers(CFileSystemVolume& volume, CVolumeFile* file, const void* in, std::uint32_t in_length,
                           void* out, std::uint32_t out_length, std::uint32_t* returned) {
  if (!file) return STATUS_INVALID_PARAMETER;
  if (!in || in_length < sizeof(STARTING_VCN_INPUT_BUFFER)) return STATUS_INVALID_PARAMETER;
  if (!out || out_length < sizeof(RETRIEVAL_POINTERS_BUFFER)) return STATUS_BUFFER_TOO_SMALL;
  const std::int64_t asked = static_cast<std::int64_t>(win::Get64(in));
  if (asked < 0) return STATUS_INVALID_PARAMETER;
  std::vector<Extent> extents;
  NTSTATUS status = volume.RetrievalPointers(*file, &extents);
  if (!NT_SUCCESS(status)) return status;
  // The first run answered is the one holding the asked cluster, whole.
  auto first = std::find_if(extents.begin(), extents.end(),
                            [&](const Extent& e) { return static_cast<std::uint64_t>(asked) < e.vcn + e.length; });
  // Reached when the asked cluster lies past the last run, and also for a file with no runs at
  // all.
  if (first == extents.end()) return STATUS_END_OF_FILE;
  auto* answer = static_cast<RETRIEVAL_POINTERS_BUFFER*>(out);
  // At least 1, because the size check above covers a structure with one extent in it.
  const std::size_t room = (out_length - offsetof(RETRIEVAL_POINTERS_BUFFER, Extents)) / sizeof(answer->Extents[0]);
  const std::size_t wanted = static_cast<std::size_t>(extents.end() - first);
  const std::size_t count = std::min(room, wanted);
  answer->ExtentCount = static_cast<DWORD>(count);
  // This is the start of the run, which can be lower than the cluster asked for. With runs of 8
  // and 4 clusters from VCN 0, asking for 9 answers StartingVcn 8 and a NextVcn of 12.
  answer->StartingVcn.QuadPart = static_cast<LONGLONG>(first->vcn);
  for (std::size_t i = 0; i < count; ++i) {
    const Extent& e = first[static_cast<std::ptrdiff_t>(i)];
    // Only the end of a run is stored; its start is the NextVcn before it, or StartingVcn for the
    // first. That works because holes are listed as runs too, with -1 as their LCN.
    answer->Extents[i].NextVcn.QuadPart = static_cast<LONGLONG>(e.vcn + e.length);
    answer->Extents[i].Lcn.QuadPart = e.lcn == kHoleLcn ? -1 : static_cast<LONGLONG>(e.lcn);
  }
  *returned =
      static_cast<std::uint32_t>(offsetof(RETRIEVAL_POINTERS_BUFFER, Extents) + count * sizeof(answer->Extents[0]));
  // After an overflow, the last NextVcn is the starting VCN for the next request.
  return count < wanted ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// The byte ranges of a sparse file that have clusters, from its runs; a
// file not marked sparse is allocated through its whole length, as Windows
// answers. STATUS_BUFFER_OVERFLOW when more ranges follow the ones that fit.
NTSTATUS AllocatedRanges(CFileSystemVolume& volume, CVolumeFile* file, const void* in, std::uint32_t in_length,
                         void* out, std::uint32_t out_length, std::uint32_t* returned) {
  if (!file || file->IsDirectory()) return STATUS_INVALID_PARAMETER;
  if (!in || in_length < sizeof(FILE_ALLOCATED_RANGE_BUFFER)) return STATUS_INVALID_PARAMETER;
  if (!out || out_length < sizeof(FILE_ALLOCATED_RANGE_BUFFER)) return STATUS_BUFFER_TOO_SMALL;
  FILE_ALLOCATED_RANGE_BUFFER query;
  std::memcpy(&query, in, sizeof query);
  const std::int64_t start = query.FileOffset.QuadPart, length = query.Length.QuadPart;
  // The sum is tested by subtraction, since start + length could overflow a signed value. Length
  // is already known not to be negative, so the subtraction cannot overflow.
  if (start < 0 || length < 0 || start > INT64_MAX - length) return STATUS_INVALID_PARAMETER;
  // Nothing past the file's size is reported, even where the last cluster reaches beyond it.
  const std::uint64_t end = std::min<std::uint64_t>(static_cast<std::uint64_t>(start + length), file->Entry().size);
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;  // [from, to)
  if (file->Entry().attributes & FILE_ATTRIBUTE_SPARSE_FILE) {
    std::vector<Extent> extents;
    NTSTATUS status = volume.RetrievalPointers(*file, &extents);
    if (!NT_SUCCESS(status)) return status;
    const std::uint64_t cluster = volume.Geometry().bytes_per_cluster;
    // Each run is cut to the queried bytes. With 4096-byte clusters, data in clusters 0-1 and 4, a
    // hole between, and a query from 1000 to an end of 18000, the ranges are [1000, 8192) and
    // [16384, 18000).
    for (const Extent& e : extents) {
      if (e.lcn == kHoleLcn) continue;
      const std::uint64_t from = std::max<std::uint64_t>(e.vcn * cluster, static_cast<std::uint64_t>(start));
      const std::uint64_t to = std::min((e.vcn + e.length) * cluster, end);
      if (from >= to) continue;
      // Runs that touch in the file but lie apart on the disk form one range for the caller.
      if (!ranges.empty() && ranges.back().second == from)
        ranges.back().second = to;
      else
        ranges.emplace_back(from, to);
    }
  } else if (static_cast<std::uint64_t>(start) < end) {
    ranges.emplace_back(static_cast<std::uint64_t>(start), end);
  }
  const std::size_t room = out_length / sizeof(FILE_ALLOCATED_RANGE_BUFFER);
  // Zero when the query has length 0, starts at or past the file's end, or meets only holes; the
  // answer is then STATUS_SUCCESS with no bytes returned.
  const std::size_t count = std::min(room, ranges.size());
  auto* answer = static_cast<FILE_ALLOCATED_RANGE_BUFFER*>(out);
  for (std::size_t i = 0; i < count; ++i) {
    answer[i].FileOffset.QuadPart = static_cast<LONGLONG>(ranges[i].first);
    answer[i].Length.QuadPart = static_cast<LONGLONG>(ranges[i].second - ranges[i].first);
  }
  *returned = static_cast<std::uint32_t>(count * sizeof(FILE_ALLOCATED_RANGE_BUFFER));
  return count < ranges.size() ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS;
}

// Moves clusters of the file named by the handle inside the request, not of the file the request
// was sent on. It writes no output, so the returned count stays 0.
NTSTATUS MoveFile(CFileSystemVolume& volume, const void* in, std::uint32_t in_length, const FileResolver& resolve) {
  if (!in || in_length < sizeof(MOVE_FILE_DATA)) return STATUS_INVALID_PARAMETER;
  MOVE_FILE_DATA data;
  std::memcpy(&data, in, sizeof data);
  if (!volume.IsWritable()) return STATUS_ACCESS_DENIED;
  // An empty resolver gives the same STATUS_INVALID_HANDLE as a handle it cannot match.
  VolumeFilePtr target = resolve ? resolve(data.FileHandle) : nullptr;
  if (!target) return STATUS_INVALID_HANDLE;
  if (data.StartingVcn.QuadPart < 0 || data.StartingLcn.QuadPart < 0) return STATUS_INVALID_PARAMETER;
  // Tested after the handle and the signs, so an empty move with bad arguments still fails.
  if (data.ClusterCount == 0) return STATUS_SUCCESS;
  return volume.MoveClusters(*target, static_cast<std::uint64_t>(data.StartingVcn.QuadPart),
                             static_cast<std::uint64_t>(data.StartingLcn.QuadPart), data.ClusterCount);
}

}  // namespace

// The count is cleared before anything else, so a helper that fails early needs no clean-up and
// reports no output.
NTSTATUS FileSystemControl(CFileSystemVolume& volume, CVolumeFile* file, std::uint32_t code, const void* in,
                           std::uint32_t in_length, void* out, std::uint32_t out_length, std::uint32_t* returned,
                           const FileResolver& resolve) {
  *returned = 0;
  switch (code) {
    case FSCTL_GET_VOLUME_BITMAP:
      return VolumeBitmap(volume, in, in_length, out, out_length, returned);
    case FSCTL_GET_RETRIEVAL_POINTERS:
      return RetrievalPointers(volume, file, in, in_length, out, out_length, returned);
    case FSCTL_MOVE_FILE:
      return MoveFile(volume, in, in_length, resolve);
    case FSCTL_QUERY_ALLOCATED_RANGES:
      return AllocatedRanges(volume, file, in, in_length, out, out_length, returned);
    case FSCTL_IS_VOLUME_DIRTY: {
      if (!out || out_length < sizeof(ULONG)) return STATUS_INVALID_PARAMETER;
      bool dirty = false;
      // The flag is fetched before the output is touched, so a failed query leaves the caller's
      // buffer as it was.
      NTSTATUS status = volume.IsDirty(&dirty);
      if (!NT_SUCCESS(status)) return status;
      ULONG flags = dirty ? VOLUME_IS_DIRTY : 0;
      std::memcpy(out, &flags, sizeof flags);
      *returned = sizeof flags;
      return STATUS_SUCCESS;
    }
    case FSCTL_MARK_HANDLE:
      // The marks only steer the change journal, which these volumes lack.
      if (!in || in_length < sizeof(MARK_HANDLE_INFO)) return STATUS_INVALID_PARAMETER;
      return STATUS_SUCCESS;
    case FSCTL_ALLOW_EXTENDED_DASD_IO:
      return STATUS_SUCCESS;
    case FSCTL_GET_COMPRESSION: {
      if (!file) return STATUS_INVALID_PARAMETER;
      if (!out || out_length < sizeof(USHORT)) return STATUS_INVALID_PARAMETER;
      // The file's attributes alone decide the answer; the volume is not asked.
      // FSCTL_SET_COMPRESSION tests the same bit, so both must change together.
      const USHORT format = (file->Entry().attributes & 0x800) ? COMPRESSION_FORMAT_LZNT1 : COMPRESSION_FORMAT_NONE;
      std::memcpy(out, &format, sizeof format);
      *returned = sizeof format;
      return STATUS_SUCCESS;
    }
    case FSCTL_SET_COMPRESSION: {
      if (!file) return STATUS_INVALID_PARAMETER;
      if (!in || in_length < sizeof(USHORT)) return STATUS_INVALID_PARAMETER;
      if (volume.Geometry().file_system != u"NTFS") return STATUS_INVALID_DEVICE_REQUEST;
      USHORT format;
      std::memcpy(&format, in, sizeof format);
      // Any format other than COMPRESSION_FORMAT_NONE counts as a wish for compression. LZNT1 on a
      // compressed file therefore succeeds, while LZNT1 on a plain one is refused.
      const bool compressed = (file->Entry().attributes & 0x800) != 0;
      // Asking for the state the file is already in changes nothing.
      if ((format == COMPRESSION_FORMAT_NONE) == !compressed) return STATUS_SUCCESS;
      return STATUS_MEDIA_WRITE_PROTECTED;
    }
    default:
      // The volume also receives the returned count, already 0, and must set it if it writes
      // output.
      return volume.SpecificFsControl(code, file, in, in_length, out, out_length, returned);
  }
}

}  // namespace win::io
