// The volumes of the driver's NTFS tests (see VolumeFixture.h).
#include "driver/tests/VolumeFixture.h"

#include <cstring>

namespace trevfstest {
namespace {

using namespace trevfs;

// Supplies the volumes the tests read: a driver over bytes in memory, a drive letter linked to an
// image file, and a control block filled by the driver's own readers. The memory disk is reached
// through two globals, so only one can exist at a time and it must outlive its device. Opening a
// volume goes in a fixed order, because each step needs geometry or run maps found earlier. Most
// reads start by clearing the scratch, then load a file record and walk its attributes, often once
// for sizes and again for data.
MemoryDisk* g_disk = nullptr;
PDRIVER_OBJECT g_disk_driver = nullptr;

// Returns the same status it stores in the IRP, so the dispatch result and the completion agree. A
// failure reports zero bytes. The IRP must not be touched after this call.
NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = NT_SUCCESS(status) ? information : 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS MemoryDiskDispatch(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION location = IoGetCurrentIrpStackLocation(irp);
  MemoryDisk& disk = *g_disk;
  switch (location->MajorFunction) {
    case IRP_MJ_READ:
    case IRP_MJ_WRITE: {
      // Read and write requests have the same parameter layout, so the Read member serves both.
      const std::uint64_t offset = static_cast<std::uint64_t>(location->Parameters.Read.ByteOffset.QuadPart);
      const ULONG length = location->Parameters.Read.Length;
      const bool write = location->MajorFunction == IRP_MJ_WRITE;
      (write ? disk.writes : disk.reads).emplace_back(offset, length);
      // The transfer is recorded before this test, so the count starts at 1: with failing_write 2,
      // the second write is logged and then fails with the bytes unchanged. Zero can never match.
      if (write && disk.writes.size() == disk.failing_write) return Finish(irp, STATUS_IO_DEVICE_ERROR, 0);
      if (!write && disk.on_read) disk.on_read();
      // Comparing the length with what remains after the offset avoids overflow in a sum. On a
      // 4096-byte disk, offset 3584 with length 1024 leaves only 512 bytes and is refused.
      if (offset > disk.bytes.size() || length > disk.bytes.size() - offset) return Finish(irp, STATUS_END_OF_FILE, 0);
      auto* buffer = static_cast<std::uint8_t*>(irp->UserBuffer);
      if (write)
        std::memcpy(disk.bytes.data() + offset, buffer, length);
      else
        std::memcpy(buffer, disk.bytes.data() + offset, length);
      return Finish(irp, STATUS_SUCCESS, length);
    }
    case IRP_MJ_DEVICE_CONTROL: {
      const ULONG code = location->Parameters.DeviceIoControl.IoControlCode;
      auto* out = static_cast<std::uint8_t*>(irp->AssociatedIrp.SystemBuffer);
      const auto length = static_cast<LONGLONG>(disk.bytes.size());
      // The two partition queries give different starting offsets, 1048576 here and 2097152 for
      // the extended one, so a test can tell which was used. With its flag off, a query falls
      // through to the invalid-request answer.
      if (code == IOCTL_DISK_GET_PARTITION_INFO && disk.answer_partition_info) {
        PARTITION_INFORMATION info{};
        info.StartingOffset.QuadPart = 1048576;
        info.PartitionLength.QuadPart = length;
        std::memcpy(out, &info, sizeof info);
        return Finish(irp, STATUS_SUCCESS, sizeof info);
      }
      if (code == IOCTL_DISK_GET_PARTITION_INFO_EX && disk.answer_partition_info_ex) {
        PARTITION_INFORMATION_EX info{};
        info.StartingOffset.QuadPart = 2097152;
        info.PartitionLength.QuadPart = length;
        std::memcpy(out, &info, sizeof info);
        return Finish(irp, STATUS_SUCCESS, sizeof info);
      }
      if (code == IOCTL_DISK_GET_LENGTH_INFO) {
        std::memcpy(out, &length, 8);
        return Finish(irp, STATUS_SUCCESS, 8);
      }
      if (code == IOCTL_DISK_GET_DRIVE_LAYOUT) {
        DRIVE_LAYOUT_INFORMATION info{};
        info.PartitionCount = 1;
        info.Signature = disk.signature;
        std::memcpy(out, &info, sizeof info);
        return Finish(irp, STATUS_SUCCESS, sizeof info);
      }
      return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
    default:
      return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  }
}

// Reads a whole attribute of a system file into `out` (the mount's job).
NTSTATUS ReadSystemFile(TestVolume& volume, ULONG record, PMCB map, std::vector<std::uint8_t>* out,
                        AttributeQuery* sizes) {
  // The first walk finds the sizes and fills the run map if one is given; the data is read only
  // when `out` is wanted, by a second walk from a fresh scratch.
  volume.NewRequest(record);
  PUCHAR buffer = volume->ScratchRecord;
  NTSTATUS status = ReadFileRecord(volume.Get(), record, true, &buffer);
  if (!NT_SUCCESS(status)) return status;
  AttributeQuery query{};
  query.WindowMap = map;
  status = WalkAttributes(volume.Get(), buffer, &query, nullptr, nullptr, nullptr, nullptr);
  if (!NT_SUCCESS(status)) return status;
  if (sizes) *sizes = query;
  if (!out) return status;
  // Rounds up to whole clusters: with 4096-byte clusters, 5000 becomes 8192 and 4096 stays. The
  // 1ull keeps the mask 64 bits wide, so large sizes keep their upper half.
  out->assign(static_cast<std::size_t>((query.AllocatedSize + volume->ClusterSize - 1) & ~(volume->ClusterSize - 1ull)),
              0);
  volume.NewRequest(record);
  buffer = volume->ScratchRecord;
  if (!NT_SUCCESS(status = ReadFileRecord(volume.Get(), record, true, &buffer))) return status;
  AttributeQuery data{};
  data.DataBuffer = out->data();
  data.DataCapacity = static_cast<ULONG>(out->size());
  return WalkAttributes(volume.Get(), buffer, &data, nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

PDEVICE_OBJECT CreateMemoryDisk(MemoryDisk* disk) {
  g_disk = disk;
  win::kernel::CallDriverEntry([](PDRIVER_OBJECT, PUNICODE_STRING) { return STATUS_SUCCESS; }, u"\\memorydisk",
                               &g_disk_driver);
  // Every request type goes to the one dispatcher, whose default branch completes those it does
  // not handle.
  for (auto& entry : g_disk_driver->MajorFunction) entry = MemoryDiskDispatch;
  EXPECT_EQ(IoCreateDevice(g_disk_driver, 0, nullptr, FILE_DEVICE_DISK, 0, FALSE, &disk->device), STATUS_SUCCESS);
  return disk->device;
}

void DeleteMemoryDisk() {
  win::kernel::DestroyDriverObject(g_disk_driver);
  g_disk_driver = nullptr;
  g_disk = nullptr;
}

PDEVICE_OBJECT AttachImage(const std::filesystem::path& prefix, char letter, const std::filesystem::path& image) {
  std::filesystem::create_directories(prefix / "dosdevices");
  const auto link = prefix / "dosdevices" / (std::string(1, letter) + ":");
  // create_symlink fails if the link exists, so one left by an earlier attach is removed first.
  std::filesystem::remove(link);
  std::filesystem::create_symlink(image, link);
  setenv("CALVORIX_PREFIX", prefix.c_str(), 1);
  std::u16string name = u"\\??\\X:";
  // Index 4 is the X in the template. Letter 's' gives the link "s:" but the device name ending in
  // "S:".
  name[4] = static_cast<char16_t>(std::toupper(letter));
  return win::kernel::StorageDeviceOf(name);
}

FsControlRequest::FsControlRequest(ULONG code, PVOID input, ULONG input_length, PVOID output, ULONG output_length) {
  irp = IoAllocateIrp(1, FALSE);
  location = IoGetNextIrpStackLocation(irp);
  // Makes the next stack location current by hand, as sending the IRP to a driver would, so a
  // handler can be called directly. With one location, CurrentLocation goes from 2 to 1.
  irp->Tail.Overlay.CurrentStackLocation = location;
  --irp->CurrentLocation;
  location->MajorFunction = IRP_MJ_FILE_SYSTEM_CONTROL;
  location->Parameters.FileSystemControl.FsControlCode = code;
  location->Parameters.FileSystemControl.InputBufferLength = input_length;
  location->Parameters.FileSystemControl.OutputBufferLength = output_length;
  // The transfer method is encoded in the control code. For the other methods, a request with both
  // buffers uses only the input one, so a reply is to be looked for there.
  if (METHOD_FROM_CTL_CODE(code) == METHOD_NEITHER) {
    location->Parameters.FileSystemControl.Type3InputBuffer = input;
    irp->UserBuffer = output;
  } else {
    // Buffered: one system buffer for both directions.
    irp->AssociatedIrp.SystemBuffer = input ? input : output;
  }
  irp->RequestorMode = KernelMode;
}

// Frees only the IRP; the buffers stay with the caller.
FsControlRequest::~FsControlRequest() { IoFreeIrp(irp); }

TestVolume::~TestVolume() { Close(); }

// Can be called more than once, as when the destructor follows an explicit Close: the pointers and
// m_prepared are reset after release. VolumeFlagsWord points into the sector buffer, so it is
// cleared along with it.
void TestVolume::Close() {
  if (m_vcb.VolumeFlagsSector) ExFreePoolWithTag(m_vcb.VolumeFlagsSector, kPoolTag);
  m_vcb.VolumeFlagsSector = nullptr;
  m_vcb.VolumeFlagsWord = nullptr;
  if (m_prepared) ReleaseVolumeMetadata(&m_vcb);
  m_prepared = false;
}

// This also wipes WantedType and WantedOrdinal, so a caller selecting an attribute must set them
// afterwards.
void TestVolume::NewRequest(ULONG current_record) {
  m_vcb.Scratch = {};
  m_vcb.Scratch.CurrentRecord = current_record;
}

bool TestVolume::Open(PDEVICE_OBJECT target, std::string* error) {
  m_vcb.TargetDevice = target;
  PVOID boot = nullptr;
  // The comma expression stores the failing step's name and then returns false.
  if (!NT_SUCCESS(ReadSectors(target, 0, 1, &boot, 9))) return *error = "boot sector", false;
  std::vector<UCHAR> sector(static_cast<const UCHAR*>(boot), static_cast<const UCHAR*>(boot) + 512);
  ExFreePoolWithTag(boot, kPoolTag);
  LONGLONG offset = 0, length = 0;
  if (!NT_SUCCESS(QueryPartitionExtent(target, &offset, &length))) return *error = "partition extent", false;
  if (!IsNtfsBootSector(sector.data(), static_cast<ULONGLONG>(length) / 512, target->SectorSize))
    return *error = "not an NTFS boot sector", false;
  m_vcb.SectorSize = 512;
  m_vcb.SectorShift = 9;
  // Byte 13 is the number of sectors per cluster: 8 gives 4096 bytes, and the shift then climbs
  // from 9 to 12.
  m_vcb.ClusterSize = 512u * sector[13];
  m_vcb.ClusterShift = 9;
  while ((1u << m_vcb.ClusterShift) < m_vcb.ClusterSize) ++m_vcb.ClusterShift;
  // A positive value counts clusters, a negative one is a power of two: 0xF6 is -10, which gives
  // 1024-byte records.
  const auto per_record = static_cast<signed char>(sector[0x40]);
  m_vcb.FileRecordSize = per_record > 0 ? per_record * m_vcb.ClusterSize : 1u << -per_record;
  m_vcb.TotalClusters = Get64(&sector[0x28]) / sector[13];
  m_vcb.MftLcn = Get64(&sector[0x30]);
  m_vcb.MftMirrLcn = Get64(&sector[0x38]);
  const ULONGLONG total_sectors = Get64(&sector[0x28]);
  m_vcb.PartitionBytes = static_cast<ULONGLONG>(length);
  // mkntfs keeps a copy of the boot sector in the partition's last sector.
  if (static_cast<ULONGLONG>(length) / 512 > total_sectors)
    m_vcb.BackupBootSector = static_cast<ULONGLONG>(length) / 512 - 1;
  InitializeListHead(&m_vcb.MarkedFiles);
  InitializeListHead(&m_vcb.Blocks);
  if (!NT_SUCCESS(PrepareVolumeMetadata(&m_vcb))) return *error = "metadata buffers", false;
  // From here on Close releases the metadata, even if a later step of Open fails.
  m_prepared = true;
  // Record 0 comes from the MFT's first cluster until its own runs are known.
  m_vcb.MftRecordCount = 1;
  AttributeQuery sizes{};
  if (!NT_SUCCESS(ReadSystemFile(*this, 0, &m_vcb.MftRunMap, nullptr, &sizes))) return *error = "MFT runs", false;
  // With the real record count, records beyond 0 can be read; 65536 bytes of 1024-byte records
  // make 64.
  m_vcb.MftRecordCount = static_cast<ULONG>(sizes.DataSize / m_vcb.FileRecordSize);
  NTFS_VOLUME_DATA_BUFFER& data = m_vcb.VolumeData;
  data.VolumeSerialNumber.QuadPart = static_cast<LONGLONG>(Get64(&sector[0x48]));
  data.NumberSectors.QuadPart = static_cast<LONGLONG>(total_sectors);
  data.TotalClusters.QuadPart = static_cast<LONGLONG>(m_vcb.TotalClusters);
  data.BytesPerSector = 512;
  data.BytesPerCluster = m_vcb.ClusterSize;
  data.BytesPerFileRecordSegment = m_vcb.FileRecordSize;
  // Integer division gives 0 when a record is smaller than a cluster, as with 1024 and 4096.
  data.ClustersPerFileRecordSegment = m_vcb.FileRecordSize / m_vcb.ClusterSize;
  // `sizes` still describes the MFT here; the mirror's read below overwrites it.
  data.MftValidDataLength.QuadPart = static_cast<LONGLONG>(sizes.InitializedSize);
  data.MftStartLcn.QuadPart = static_cast<LONGLONG>(m_vcb.MftLcn);
  data.Mft2StartLcn.QuadPart = static_cast<LONGLONG>(m_vcb.MftMirrLcn);
  if (!NT_SUCCESS(ReadSystemFile(*this, 1, &m_vcb.MftMirrRunMap, nullptr, &sizes))) return *error = "mirror", false;
  m_vcb.MftMirrBytes = static_cast<ULONG>(sizes.DataSize);
  std::vector<std::uint8_t> bitmap;
  if (!NT_SUCCESS(ReadSystemFile(*this, 6, &m_vcb.BitmapRunMap, &bitmap, &sizes))) return *error = "bitmap", false;
  m_vcb.VolumeBitmapBytes = static_cast<ULONG>(bitmap.size());
  // Rounds up to whole 32-bit words, which RtlInitializeBitMap expects. The bitmap refers to this
  // vector without copying it, so the vector must not be resized while the volume is in use.
  m_bitmap.assign((bitmap.size() + 3) / 4, 0);
  std::memcpy(m_bitmap.data(), bitmap.data(), bitmap.size());
  RtlInitializeBitMap(&m_vcb.VolumeBitmap, m_bitmap.data(), static_cast<ULONG>(m_vcb.TotalClusters));
  // Keeps the last word when only part of it maps real clusters. With 4095 clusters that is word
  // 127, where 31 bits are real and one lies past the end.
  if (m_vcb.TotalClusters % 32) m_vcb.BitmapTailBits = m_bitmap[m_vcb.TotalClusters / 32];
  std::vector<std::uint8_t> upcase;
  // The table has 65536 two-byte entries, so a shorter one is refused before 131072 bytes are
  // copied.
  if (!NT_SUCCESS(ReadSystemFile(*this, 10, nullptr, &upcase, nullptr)) || upcase.size() < 131072)
    return *error = "upcase table", false;
  m_upcase.assign(65536, 0);
  std::memcpy(m_upcase.data(), upcase.data(), 131072);
  m_vcb.UpcaseTable = m_upcase.data();
  if (!FindVolumeFlags()) return *error = "volume flags", false;
  NewRequest();
  return true;
}

// The sector of record 3 that holds the volume's flags word, as the mount
// keeps it for the dirty bracket.
bool TestVolume::FindVolumeFlags() {
  NewRequest(3);
  PUCHAR record = m_vcb.ScratchRecord;
  if (!NT_SUCCESS(ReadFileRecord(&m_vcb, 3, true, &record))) return false;
  ULONG value_at = 0;
  const ULONG in_use = Get32(record + kRecBytesInUse);
  // Stops at the end marker or when fewer than 24 bytes of the used part remain.
  for (ULONG at = Get16(record + kRecFirstAttribute); at + 24 <= in_use && Get32(record + at) != kAttrEnd;
       at += Get32(record + at + kAttrLength))
    if (Get32(record + at) == kTypeVolumeInformation) value_at = at + Get16(record + at + kAttrValueOffset);
  // An attribute cannot start at offset 0, where the record header lies, so 0 means not found.
  if (value_at == 0) return false;
  // The offset counts from the start of the MFT, and the flags lie 10 bytes into the value. With
  // 1024-byte records and value_at 416 it is 3498, so the sector starts at 3072 and the word is
  // 426 bytes into it.
  m_vcb.VolumeFlagsOffset = 3 * m_vcb.FileRecordSize + value_at + 10;
  const ULONG sector_offset = m_vcb.VolumeFlagsOffset & ~(m_vcb.SectorSize - 1);
  PVOID sector = nullptr;
  // The address comes from MftLcn and not from the run map, so it relies on the first four records
  // lying contiguously.
  if (!NT_SUCCESS(ReadSectors(m_vcb.TargetDevice,
                              ((m_vcb.MftLcn << m_vcb.ClusterShift) + sector_offset) >> m_vcb.SectorShift, 1, &sector,
                              m_vcb.SectorShift)))
    return false;
  // The control block keeps this buffer until Close frees it.
  m_vcb.VolumeFlagsSector = static_cast<PUCHAR>(sector);
  m_vcb.VolumeFlagsWord = m_vcb.VolumeFlagsSector + (m_vcb.VolumeFlagsOffset - sector_offset);
  return true;
}

NTSTATUS ExtentsOf(TestVolume& volume, ULONG record, ULONG type, ULONG ordinal, std::vector<ExtentPair>* extents,
                   AttributeQuery* sizes) {
  extents->assign(4096, ExtentPair{});
  volume.NewRequest(record);
  volume->Scratch.WantedType = type;
  volume->Scratch.WantedOrdinal = ordinal;
  PUCHAR buffer = volume->ScratchRecord;
  NTSTATUS status = ReadFileRecord(volume.Get(), record, true, &buffer);
  if (!NT_SUCCESS(status)) return status;
  AttributeQuery query{};
  query.NextExtent = reinterpret_cast<PUCHAR>(extents->data());
  // The capacity is in bytes, not pairs.
  query.ExtentCapacity = static_cast<ULONG>(extents->size() * sizeof(ExtentPair));
  status = WalkAttributes(volume.Get(), buffer, &query, nullptr, nullptr, nullptr, nullptr);
  // Trimmed even if the walk failed, so the caller sees only the pairs that were counted.
  extents->resize(query.ExtentCount);
  if (sizes) *sizes = query;
  return status;
}

NTSTATUS DataOf(TestVolume& volume, ULONG record, ULONG type, ULONG ordinal, std::vector<std::uint8_t>* data) {
  AttributeQuery sizes{};
  std::vector<ExtentPair> extents;
  NTSTATUS status = ExtentsOf(volume, record, type, ordinal, &extents, &sizes);
  if (!NT_SUCCESS(status)) return status;
  // A resident value lies inside the attribute itself, so it is copied from there and no second
  // walk is needed.
  if (sizes.ResidentAttribute) {
    const UCHAR* attribute = sizes.ResidentAttribute;
    const UCHAR* value = attribute + Get16(attribute + kAttrValueOffset);
    data->assign(value, value + Get32(attribute + kAttrValueLength));
    return STATUS_SUCCESS;
  }
  data->assign(static_cast<std::size_t>(sizes.AllocatedSize), 0);
  volume.NewRequest(record);
  volume->Scratch.WantedType = type;
  volume->Scratch.WantedOrdinal = ordinal;
  PUCHAR buffer = volume->ScratchRecord;
  if (!NT_SUCCESS(status = ReadFileRecord(volume.Get(), record, true, &buffer))) return status;
  AttributeQuery query{};
  query.DataBuffer = data->data();
  query.DataCapacity = static_cast<ULONG>(data->size());
  status = WalkAttributes(volume.Get(), buffer, &query, nullptr, nullptr, nullptr, nullptr);
  // The buffer was sized for the allocation; cutting it to the data size drops the slack, so 5000
  // bytes held in 8192 come back as 5000.
  data->resize(static_cast<std::size_t>(sizes.DataSize));
  return status;
}

}  // namespace trevfstest
