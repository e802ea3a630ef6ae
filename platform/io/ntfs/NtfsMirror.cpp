// Checking and rewriting $MFTMirr before a mount (see NtfsMirror.h).
#include "platform/io/ntfs/NtfsMirror.h"

#include <cstring>
#include <vector>

#include "win/eventlog.h"
#include "win/littleendian.h"
#include "win/text.h"
// Last: the library's headers define names that the platform's also use.
#include "platform/io/ntfs/NtfsLibrary.h"

namespace win::io::ntfs {
namespace {

constexpr std::uint32_t kDataAttribute = 0x80;
constexpr std::uint32_t kEndOfAttributes = 0xFFFFFFFF;
constexpr DWORD kMirrorRewrittenEvent = 1;

struct Layout {
  std::uint64_t cluster = 0;
  std::uint64_t record = 0;
  std::uint64_t mft_offset = 0;
  std::uint64_t mirror_offset = 0;
  std::uint64_t mft_lcn = 0;
  std::uint64_t mirror_lcn = 0;
  std::uint32_t records = 0;  // how many records the copy holds
};

bool ReadLayout(const std::uint8_t* boot, std::uint64_t image_size, Layout* layout) {
  const std::uint32_t sector = win::Get16(boot + 11);
  const std::uint8_t per_cluster = boot[13];
  // Past 128 sectors a cluster is written as a negative power of two.
  const std::uint64_t sectors = per_cluster <= 0x80 ? per_cluster : std::uint64_t{1} << (256 - per_cluster);
  if (sectors == 0 || sectors > 4096) return false;
  layout->cluster = sector * sectors;
  const auto per_record = static_cast<std::int8_t>(boot[0x40]);
  if (per_record > 0)
    layout->record = layout->cluster * static_cast<std::uint64_t>(per_record);
  else if (per_record > -31)
    layout->record = std::uint64_t{1} << -per_record;
  if (layout->record < sector || layout->record > 65536 || (layout->record & (layout->record - 1))) return false;
  layout->records =
      layout->cluster <= 4 * layout->record ? 4 : static_cast<std::uint32_t>(layout->cluster / layout->record);
  layout->mft_lcn = win::Get64(boot + 0x30);
  layout->mirror_lcn = win::Get64(boot + 0x38);
  const std::uint64_t clusters = image_size / layout->cluster;
  const std::uint64_t span = (layout->records * layout->record + layout->cluster - 1) / layout->cluster;
  if (layout->mft_lcn >= clusters || layout->mirror_lcn >= clusters || span > clusters - layout->mft_lcn ||
      span > clusters - layout->mirror_lcn)
    return false;
  layout->mft_offset = layout->mft_lcn * layout->cluster;
  layout->mirror_offset = layout->mirror_lcn * layout->cluster;
  return true;
}

// A record with its update sequence applied; false when it is not a whole
// file record.
bool FixedUp(const std::uint8_t* raw, std::size_t size, std::vector<std::uint8_t>* record) {
  record->assign(raw, raw + size);
  if (std::memcmp(record->data(), "FILE", 4) != 0) return false;
  return Ntfs3gCalls().mst_post_read_fixup(reinterpret_cast<ntfs3g::NTFS_RECORD*>(record->data()),
                                           static_cast<ntfs3g::u32>(size)) == 0;
}

// The first run of the record's unnamed $DATA: where the file starts and
// how many clusters it holds there.
bool FirstDataRun(const std::vector<std::uint8_t>& record, std::uint64_t* lcn, std::uint64_t* length) {
  std::size_t at = win::Get16(record.data() + 0x14);
  while (at + 8 <= record.size()) {
    const std::uint8_t* a = record.data() + at;
    const std::uint32_t type = win::Get32(a), size = win::Get32(a + 4);
    if (type == kEndOfAttributes || size < 16 || size > record.size() - at) return false;
    if (type == kDataAttribute && a[8] == 1 && a[9] == 0 && size >= 0x40 && win::Get64(a + 0x10) == 0) {
      const std::size_t pairs = win::Get16(a + 0x20);
      if (pairs >= size) return false;
      const std::uint8_t header = a[pairs];
      const unsigned length_bytes = header & 0x0F, offset_bytes = header >> 4;
      if (length_bytes == 0 || length_bytes > 8 || offset_bytes == 0 || offset_bytes > 8 ||
          pairs + 1 + length_bytes + offset_bytes > size)
        return false;
      std::uint64_t value = 0;
      for (unsigned i = 0; i < length_bytes; ++i) value |= std::uint64_t{a[pairs + 1 + i]} << (8 * i);
      *length = value;
      value = 0;
      for (unsigned i = 0; i < offset_bytes; ++i) value |= std::uint64_t{a[pairs + 1 + length_bytes + i]} << (8 * i);
      // The first offset is relative to cluster 0 and never negative.
      if (a[pairs + length_bytes + offset_bytes] & 0x80) return false;
      *lcn = value;
      return true;
    }
    at += size;
  }
  return false;
}

// Whether the table's records are whole and lie where the boot sector says
// (so that they may be copied), and whether the copy differs from them as
// libntfs-3g compares: the bytes in use of each record, update sequence
// applied.
struct Verdict {
  bool table_whole = false;
  bool copy_differs = false;
};

Verdict Judge(const Layout& layout, const std::vector<std::uint8_t>& table, const std::vector<std::uint8_t>& copy) {
  Verdict verdict;
  std::vector<std::uint8_t> ours, theirs;
  const std::size_t size = static_cast<std::size_t>(layout.record);
  for (std::uint32_t i = 0; i < layout.records; ++i) {
    const std::uint8_t* raw = table.data() + i * size;
    const std::uint8_t* mirrored = copy.data() + i * size;
    if (!FixedUp(raw, size, &ours)) {
      // Records past the system files may be unused and blank: they must
      // then be blank in the copy as well.
      if (i < 4 || std::memcmp(raw, mirrored, size) != 0) return verdict;
      continue;
    }
    if (i < 2) {
      std::uint64_t lcn = 0, length = 0;
      const std::uint64_t wanted = i == 0 ? layout.mft_lcn : layout.mirror_lcn;
      if (!FirstDataRun(ours, &lcn, &length) || lcn != wanted ||
          length * layout.cluster < std::uint64_t{layout.records} * layout.record)
        return verdict;
    }
    const std::size_t in_use = win::Get32(ours.data() + 0x18);
    if (in_use > size) return verdict;
    if (!FixedUp(mirrored, size, &theirs) || std::memcmp(ours.data(), theirs.data(), in_use) != 0)
      verdict.copy_differs = true;
  }
  verdict.table_whole = true;
  return verdict;
}

void LogRepair(const std::filesystem::path& image) {
  HANDLE log = RegisterEventSourceW(nullptr, u"Ntfs");
  if (!log) return;
  const std::u16string text = u"The copy of the master file table on " + win::FromUtf8(image.string()) +
                              u" was behind the table after an interrupted write and has been rewritten from it.";
  LPCWSTR strings[] = {text.c_str()};
  ReportEventW(log, EVENTLOG_WARNING_TYPE, 0, kMirrorRewrittenEvent, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(log);
}

}  // namespace

NTSTATUS RepairMirror(const std::filesystem::path& image, CBlockDevice& device, const std::uint8_t* boot) {
  Layout layout;
  if (!ReadLayout(boot, device.Size(), &layout)) return STATUS_SUCCESS;
  const std::size_t bytes = static_cast<std::size_t>(layout.records * layout.record);
  std::vector<std::uint8_t> table(bytes), copy(bytes);
  if (!NT_SUCCESS(device.ReadAt(layout.mft_offset, table.data(), bytes)) ||
      !NT_SUCCESS(device.ReadAt(layout.mirror_offset, copy.data(), bytes)))
    return STATUS_SUCCESS;
  const Verdict verdict = Judge(layout, table, copy);
  if (!verdict.table_whole || !verdict.copy_differs) return STATUS_SUCCESS;
  // One write of the whole copy, then a flush: stopped half-way, the copy
  // still differs and the next mount writes it again; the table itself is
  // never touched.
  std::unique_ptr<CBlockDevice> own;
  CBlockDevice* writer = &device;
  if (!device.IsWritable()) {
    NTSTATUS status = CBlockDevice::Open(image, true, &own);
    if (!NT_SUCCESS(status)) return status == STATUS_SHARING_VIOLATION ? status : STATUS_SUCCESS;
    writer = own.get();
  }
  NTSTATUS status = writer->WriteAt(layout.mirror_offset, table.data(), bytes);
  if (NT_SUCCESS(status)) status = writer->Flush();
  if (!NT_SUCCESS(status)) return status;
  LogRepair(image);
  return STATUS_SUCCESS;
}

}  // namespace win::io::ntfs
