// libFuzzer entry point: the input is one file record that the file system
// hands out for every record number, then the bytes of a cluster that every
// cluster of the volume holds (zeros past the input's end); every query runs
// over them. So what a record's runs point at (a non-resident attribute
// list, the attribute definitions' data) is the fuzzer's too.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "driver/contract/NtfsLayout.h"
#include "engine/volume/ntfs/NtfsQueries.h"

namespace {

constexpr std::uint32_t kRecord = 1024;
constexpr std::uint32_t kCluster = 4096;
constexpr std::uint64_t kClusters = 256;

class CFuzzSource : public ntfsrec::INtfsVolumeSource {
 public:
  explicit CFuzzSource(const std::uint8_t* data, std::size_t size) : m_record(kRecord, 0), m_cluster(kCluster, 0) {
    std::memcpy(m_record.data(), data, size < kRecord ? size : kRecord);
    if (size > kRecord)
      std::memcpy(m_cluster.data(), data + kRecord, size - kRecord < kCluster ? size - kRecord : kCluster);
  }
  NTSTATUS GetFileRecord(std::uint64_t record, void* reply, std::uint32_t reply_size,
                         std::uint32_t* returned) override {
    if (reply_size < 12 + kRecord) return STATUS_BUFFER_TOO_SMALL;
    auto* out = static_cast<std::uint8_t*>(reply);
    ntfsrec::Put64(out, record);
    ntfsrec::Put32(out + 8, kRecord);
    std::memcpy(out + 12, m_record.data(), kRecord);
    *returned = 12 + kRecord;
    return STATUS_SUCCESS;
  }
  NTSTATUS ReadVolume(std::uint64_t offset, void* buffer, std::uint32_t length, std::uint32_t* done) override {
    const std::uint64_t end = kClusters * kCluster;
    if (offset >= end) return STATUS_END_OF_FILE;
    const std::uint64_t take = length < end - offset ? length : end - offset;
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::uint64_t i = 0; i < take;) {
      const std::uint64_t in_cluster = (offset + i) % kCluster;
      const std::uint64_t piece = std::min<std::uint64_t>(kCluster - in_cluster, take - i);
      std::memcpy(out + i, m_cluster.data() + in_cluster, piece);
      i += piece;
    }
    *done = static_cast<std::uint32_t>(take);
    return STATUS_SUCCESS;
  }

 private:
  std::vector<std::uint8_t> m_record;
  std::vector<std::uint8_t> m_cluster;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CFuzzSource source(data, size);
  NTFS_VOLUME_DATA_BUFFER volume{};
  volume.BytesPerSector = 512;
  volume.BytesPerCluster = kCluster;
  volume.BytesPerFileRecordSegment = kRecord;
  volume.TotalClusters.QuadPart = kClusters;
  volume.MftValidDataLength.QuadPart = 64 * kRecord;
  std::vector<std::uint8_t> list(4096);
  trevfs::AttributeInformation info{};
  std::uint32_t returned = 0, number = 40;
  ntfsrec::QueryExtents(&source, volume, 40, nullptr, 0, 4096, list.data(), &returned, &info);
  ntfsrec::QueryNames(&source, volume, 40, 4096, list.data());
  ntfsrec::QueryNonResidentAttributes(&source, volume, &number, false, 4096, list.data());
  char16_t name[255];
  std::uint8_t length = 255;
  ntfsrec::QueryAttributeName(&source, volume, 40, {0x80, 1, 0}, name, &length);
  std::vector<std::uint8_t> table(65536);
  ntfsrec::QueryAttributeDefinitionTable(&source, volume, table.data());
  ntfsrec::QueryMftBitmap(&source, volume, 0, 4096, list.data(), &returned);
  return 0;
}
