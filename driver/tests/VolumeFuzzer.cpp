// A libFuzzer entry point over the driver's readers of on-disk metadata:
// the input becomes record 5 of a small volume held in memory (its first
// 1024 bytes) and the clusters after the MFT (the rest), and is also
// decoded as a bare run list. Built with clang only.
#include <cstring>

#include "driver/tests/VolumeFixture.h"

using namespace trevfs;

namespace {

// Feeds arbitrary bytes to the driver's metadata readers through one in-memory volume that lives
// for the whole process. Each input overwrites the disk, and caches and scratch are reset so that
// results do not depend on earlier inputs. The same bytes then pass through the attribute walk,
// the directory builder and the run list decoder.
constexpr ULONG kClusterSize = 4096;
constexpr ULONG kRecordSize = 1024;
constexpr ULONG kMftLcn = 16;
constexpr ULONG kDataLcn = 40;
constexpr ULONG kClusters = 256;

struct FuzzVolume {
  trevfstest::MemoryDisk disk;
  VolumeControlBlock volume{};
  FuzzVolume() {
    disk.bytes.assign(std::size_t{kClusters} * kClusterSize, 0);
    trevfstest::CreateMemoryDisk(&disk);
    volume.TargetDevice = disk.device;
    volume.SectorSize = 512;
    volume.SectorShift = 9;
    volume.ClusterSize = kClusterSize;
    volume.ClusterShift = 12;
    volume.FileRecordSize = kRecordSize;
    volume.TotalClusters = kClusters;
    volume.MftLcn = kMftLcn;
    PrepareVolumeMetadata(&volume);
    // The run covers 16 clusters of 4096 bytes, room for exactly the 64 records declared below. It
    // ends before cluster 32, clear of the data at 40.
    FsRtlAddMcbEntry(&volume.MftRunMap, 0, kMftLcn, 16);
    volume.MftRecordCount = 64;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Kept on the heap and never deleted, because the disk driver holds a pointer to its disk
  // member.
  static FuzzVolume* fuzz = new FuzzVolume;
  VolumeControlBlock& volume = fuzz->volume;
  auto& bytes = fuzz->disk.bytes;
  std::fill(bytes.begin(), bytes.end(), 0);
  const std::size_t record_bytes = std::min<std::size_t>(size, kRecordSize);
  // Record 5 starts at byte 70656: 16 * 4096 + 5 * 1024.
  std::memcpy(&bytes[std::size_t{kMftLcn} * kClusterSize + 5 * kRecordSize], data, record_bytes);
  const std::size_t rest =
      std::min<std::size_t>(size - record_bytes, bytes.size() - std::size_t{kDataLcn} * kClusterSize);
  std::memcpy(&bytes[std::size_t{kDataLcn} * kClusterSize], data + record_bytes, rest);
  // Without this, records cached from the previous input could be served instead of the new bytes.
  volume.Cache.NextFreeSlot = 0;
  if (volume.ListCache.Buffer) ExFreePoolWithTag(volume.ListCache.Buffer, kPoolTag);
  volume.ListCache = {};

  volume.Scratch = {};
  volume.Scratch.CurrentRecord = 5;
  PUCHAR record = volume.ScratchRecord;
  if (NT_SUCCESS(ReadFileRecord(&volume, 5, false, &record))) {
    std::vector<UCHAR> names_buffer(1024);
    auto* list = reinterpret_cast<NameListHeader*>(names_buffer.data());
    list->BytesUsed = sizeof(NameListHeader);
    NamesOutput names{list, static_cast<ULONG>(names_buffer.size()), FALSE, nullptr};
    // Room for only 16 extents, so longer run lists reach the capacity limit.
    std::vector<ExtentPair> extents(16);
    AttributeQuery query{};
    query.NextExtent = reinterpret_cast<PUCHAR>(extents.data());
    query.ExtentCapacity = static_cast<ULONG>(extents.size() * 16);
    AttributeInformation information{};
    WalkAttributes(&volume, record, &query, nullptr, &names, &information, nullptr);
  }
  volume.Scratch = {};
  volume.Cache.NextFreeSlot = 0;
  DirectoryControlBlock* block = nullptr;
  if (NT_SUCCESS(BuildDirectoryBlock(&volume, nullptr, 5, nullptr, &block))) DeleteDirectoryControlBlock(block);

  // The copy is writable and exactly as long as the input.
  std::vector<UCHAR> run_list(data, data + size);
  AttributeQuery decode{};
  decode.ClusterLimit = 0xFFFFFFFF;
  volume.Scratch = {};
  volume.Scratch.CurrentRecord = 40;
  DecodeRunList(&volume, run_list.data(), static_cast<ULONG>(run_list.size()), &decode);
  return 0;
}
