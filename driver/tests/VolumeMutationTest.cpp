// Bounded random mutation of what the driver reads from a volume: file
// records (and the attribute lists and run lists in them), directory index
// blocks and bare run lists. Every call must answer with a status: never a
// crash, never a read or write outside a buffer (the sanitized build of this
// test checks the latter).
#include <random>

#include "driver/tests/RichImageVolumeTest.h"
#include "driver/tests/VolumeFixture.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "tests/support/include/MutationRounds.h"

using namespace trevfs;

namespace trevfstest {
namespace {

constexpr int kRecordCases = 3000;
constexpr int kIndexCases = 1500;
constexpr int kRunListCases = 20000;

// Makes one to four changes in place, each a flipped bit, a random byte, or a 16- or 32-bit value
// from the table. The size must not be 0, as it is used as a divisor.
void Mutate(UCHAR* bytes, std::size_t size, std::mt19937& rng) {
  static const std::uint32_t kValues[] = {0,    1,     7,     8,     0x18,   0x40,       0x7F,
                                          0xFF, 0x100, 0x3F8, 0x400, 0xFFFF, 0x7FFFFFFF, 0xFFFFFFFF};
  const int changes = 1 + static_cast<int>(rng() % 4);
  for (int c = 0; c < changes; ++c) {
    // Mostly the headers, where the fields the checks read live.
    const std::size_t where = rng() % 2 ? rng() % std::min<std::size_t>(size, 256) : rng() % size;
    switch (rng() % 4) {
      case 0:
        bytes[where] ^= static_cast<UCHAR>(1u << (rng() % 8));
        break;
      case 1:
        bytes[where] = static_cast<UCHAR>(rng());
        break;
      case 2:
        // A value that would run past the end is dropped, so a change can leave the bytes as they
        // were. The cast keeps the low 16 bits: 0x7FFFFFFF is written as 0xFFFF.
        if (where + 2 <= size) Put16(bytes + where, static_cast<USHORT>(kValues[rng() % std::size(kValues)]));
        break;
      default:
        if (where + 4 <= size) Put32(bytes + where, kValues[rng() % std::size(kValues)]);
        break;
    }
  }
}

class VolumeMutationTest : public RichImageVolumeTest<VolumeMutationTest> {
 protected:
  void SetUp() override {
    RichImageVolumeTest::SetUp();
    m_pristine = ntfstest::ReadFileBytes(m_image->path);
  }
  // Forgets every record read so far, so that the next reads see the disk.
  void ForgetCaches() {
    m_volume->Cache.NextFreeSlot = 0;
    if (m_volume->ListCache.Buffer) ExFreePoolWithTag(m_volume->ListCache.Buffer, kPoolTag);
    m_volume->ListCache = {};
  }
  // Gives the record's byte offset on the disk by way of the MFT run map, since the MFT may be
  // fragmented. The offset serves for both m_disk.bytes and m_pristine. The record must be one
  // that the map covers.
  std::uint64_t ByteOfRecord(ULONG record) {
    LBN lbn = 0;
    ULONG count = 0;
    const std::uint64_t byte = std::uint64_t{record} * m_volume->FileRecordSize;
    FsRtlLookupMcbEntry(&m_volume->MftRunMap, static_cast<VBN>(byte / m_volume->ClusterSize), &lbn, &count, nullptr);
    return std::uint64_t{lbn} * m_volume->ClusterSize + byte % m_volume->ClusterSize;
  }
  // Every reader of a record, with every output.
  void ReadEverything(ULONG record) {
    // Each type gets a fresh request and a fresh read, because a walk leaves its own state in the
    // volume's scratch data.
    for (ULONG type : {ULONG{0}, ULONG{kTypeData}, ULONG{kTypeIndexAllocation}}) {
      m_volume.NewRequest(record);
      m_volume->Scratch.WantedType = type;
      // The index allocation attribute of a directory has a name, so it is asked for by ordinal 1;
      // ordinal 0 is the unnamed attribute.
      m_volume->Scratch.WantedOrdinal = type == kTypeIndexAllocation ? 1 : 0;
      PUCHAR buffer = m_volume->ScratchRecord;
      // A record refused at this point ends the whole function, so the bitmap check and the
      // directory snapshot are not tried for it.
      if (!NT_SUCCESS(ReadFileRecord(m_volume.Get(), record, false, &buffer))) return;
      std::vector<ExtentPair> extents(64);
      std::vector<UCHAR> data(64 * 1024);
      std::vector<UCHAR> names_buffer(2048);
      auto* list = reinterpret_cast<NameListHeader*>(names_buffer.data());
      list->BytesUsed = sizeof(NameListHeader);
      NamesOutput names{list, static_cast<ULONG>(names_buffer.size()), FALSE, nullptr};
      MCB window, outside;
      FsRtlInitializeMcb(&window, PagedPool);
      FsRtlInitializeMcb(&outside, PagedPool);
      AttributeQuery query{};
      // For data the window starts at VCN 3, so the walk also has to deal with clusters that lie
      // before the window.
      query.FirstVcn = type == kTypeData ? 3 : 0;
      query.NextExtent = reinterpret_cast<PUCHAR>(extents.data());
      query.ExtentCapacity = static_cast<ULONG>(extents.size() * 16);
      query.DataBuffer = data.data();
      query.DataCapacity = static_cast<ULONG>(data.size());
      query.WindowMap = &window;
      query.OutsideMap = &outside;
      IndexRootOutput root{};
      AttributeInformation information{};
      // The status is ignored on purpose: with damaged input both success and failure are valid
      // answers.
      WalkAttributes(m_volume.Get(), buffer, &query, &root, &names, &information, nullptr);
      // The walk may have allocated these before it failed, so they are freed whatever the status.
      // DataBuffer starts out as the vector's memory, which must not go to the pool; only
      // DataBufferOwned says that it is a pool buffer now.
      if (root.Value) ExFreePoolWithTag(root.Value, kPoolTag);
      if (query.DataBufferOwned) ExFreePoolWithTag(query.DataBuffer, kPoolTag);
      FsRtlUninitializeMcb(&window);
      FsRtlUninitializeMcb(&outside);
      // And the listing of non-resident attributes.
      m_volume.NewRequest(record);
      buffer = m_volume->ScratchRecord;
      if (!NT_SUCCESS(ReadFileRecord(m_volume.Get(), record, false, &buffer))) return;
      // The listing has 56 bytes in all (8 + 8 * 6), and Capacity is given in bytes.
      std::vector<UCHAR> listing_buffer(8 + 8 * 6);
      auto* listing = reinterpret_cast<AttributeListing*>(listing_buffer.data());
      listing->Capacity = static_cast<ULONG>(listing_buffer.size());
      AttributeQuery listed{};
      listed.Listing = listing;
      WalkAttributes(m_volume.Get(), buffer, &listed, nullptr, nullptr, nullptr, nullptr);
    }
    // One word more than size / 32 covers a remainder: 100 bits need 100 / 32 + 1 = 4 words. All
    // clusters start as claimed and none as seen.
    std::vector<ULONG> claimed_bits(m_volume->VolumeBitmap.SizeOfBitMap / 32 + 1, ~0u);
    std::vector<ULONG> seen_bits(claimed_bits.size(), 0);
    RTL_BITMAP claimed, seen;
    RtlInitializeBitMap(&claimed, claimed_bits.data(), m_volume->VolumeBitmap.SizeOfBitMap);
    RtlInitializeBitMap(&seen, seen_bits.data(), m_volume->VolumeBitmap.SizeOfBitMap);
    m_volume.NewRequest(record);
    PUCHAR buffer = m_volume->ScratchRecord;
    if (NT_SUCCESS(ReadFileRecord(m_volume.Get(), record, false, &buffer)))
      CheckRecordAgainstBitmaps(m_volume.Get(), buffer, record, &claimed, &seen);
    // This is tried on every record, whether a directory or not. A block has to be deleted only
    // when the call succeeds.
    m_volume.NewRequest();
    DirectoryControlBlock* block = nullptr;
    if (NT_SUCCESS(BuildDirectoryBlock(m_volume.Get(), nullptr, record, nullptr, &block)))
      DeleteDirectoryControlBlock(block);
  }
  // The image as read from its file. Tests damage m_disk.bytes and copy the damaged ranges back
  // from here.
  std::vector<std::uint8_t> m_pristine;
};

TEST_F(VolumeMutationTest, DamagedRecordsNeverCrashTheReaders) {
  std::vector<ULONG> records{5};
  for (const auto& [name, record] : m_image->records) records.push_back(record);
  // The libFuzzer program starts from the image's records (it reads its
  // input as one record and the clusters after it).
  std::vector<mutation::Bytes> seeds;
  for (const ULONG record : records)
    seeds.emplace_back(
        m_pristine.begin() + static_cast<std::ptrdiff_t>(ByteOfRecord(record)),
        m_pristine.begin() + static_cast<std::ptrdiff_t>(ByteOfRecord(record) + m_volume->FileRecordSize));
  mutation::WriteFuzzSeeds("driver_trevfs_volume_fuzzer", seeds);
  // Extension records of the files with attribute lists, found by their base reference.
  for (ULONG record = 16; record < m_volume->MftRecordCount; ++record) {
    const std::uint64_t at = ByteOfRecord(record);
    // A base record has 0 in this field; an extension record has a reference to its base.
    if (Get64(&m_disk.bytes[at + kRecBaseRecord]) != 0) records.push_back(record);
  }
  // The fixed seed repeats the same sequence of damage, so a failing case can be found again.
  std::mt19937 rng(20261213);
  for (int i = 0; i < kRecordCases; ++i) {
    const ULONG record = records[rng() % records.size()];
    const std::uint64_t at = ByteOfRecord(record);
    Mutate(&m_disk.bytes[at], m_volume->FileRecordSize, rng);
    ForgetCaches();
    ReadEverything(record);
    // The base record, when an extension record was damaged.
    const ULONG base = static_cast<ULONG>(Get64(&m_pristine[at + kRecBaseRecord]));
    if (base) ReadEverything(base);
    // Only the mutated record is put back, which is enough for the next round to start from the
    // original image.
    std::copy(m_pristine.begin() + at, m_pristine.begin() + at + m_volume->FileRecordSize, m_disk.bytes.begin() + at);
  }
}

TEST_F(VolumeMutationTest, DamagedIndexBlocksNeverCrashTheSnapshot) {
  const ULONG sub = m_image->records.at("sub");
  std::vector<ExtentPair> extents;
  ASSERT_EQ(ExtentsOf(m_volume, sub, kTypeIndexAllocation, 1, &extents), STATUS_SUCCESS);
  ASSERT_FALSE(extents.empty());
  std::vector<std::pair<std::uint64_t, std::uint64_t>> blocks;  // byte offset, length
  std::uint64_t vcn = 0;
  for (const ExtentPair& extent : extents) {
    // Holes have no bytes to damage, but vcn still moves past them so that the next length is
    // right. The pairs {4, 100}, {6, kNoLcn}, {8, 200} give runs of 4 and 2 clusters.
    if (extent.Lcn != kNoLcn)
      blocks.emplace_back(extent.Lcn * m_volume->ClusterSize, (extent.NextVcn - vcn) * m_volume->ClusterSize);
    vcn = extent.NextVcn;
  }
  std::mt19937 rng(777);
  for (int i = 0; i < kIndexCases; ++i) {
    const auto& [at, length] = blocks[rng() % blocks.size()];
    const std::uint64_t record_at = ByteOfRecord(sub);
    Mutate(&m_disk.bytes[at], static_cast<std::size_t>(length), rng);
    // In one round out of four the directory's own record is damaged too, so that bad blocks meet
    // a bad index root or run list.
    if (rng() % 4 == 0) Mutate(&m_disk.bytes[record_at], m_volume->FileRecordSize, rng);
    ForgetCaches();
    m_volume.NewRequest();
    DirectoryControlBlock* block = nullptr;
    if (NT_SUCCESS(BuildDirectoryBlock(m_volume.Get(), nullptr, sub, nullptr, &block))) {
      // A snapshot that succeeds on damaged blocks may hold only record numbers inside the MFT.
      for (ULONG e = 0; e < block->EntryCount; ++e)
        ASSERT_LT(static_cast<ULONG>(block->Entries[e].FileReference), m_volume->MftRecordCount);
      DeleteDirectoryControlBlock(block);
    }
    // Both ranges are copied back every time, whether or not the record was damaged in this round.
    std::copy(m_pristine.begin() + at, m_pristine.begin() + at + length, m_disk.bytes.begin() + at);
    std::copy(m_pristine.begin() + record_at, m_pristine.begin() + record_at + m_volume->FileRecordSize,
              m_disk.bytes.begin() + record_at);
  }
}

TEST_F(VolumeMutationTest, RandomRunListsNeverCrashTheDecoder) {
  std::mt19937 rng(4242);
  std::vector<UCHAR> data(16 * 4096);
  for (int i = 0; i < kRunListCases; ++i) {
    const std::size_t size = 1 + rng() % 24;
    // Exactly the list's bytes, so that the checker sees any read past them.
    std::vector<UCHAR> list(size);
    // About a third of the bytes are made to look like run headers, with a length field of 1 to 4
    // bytes and a distance field of 0 to 4, such as 0x21. The others are arbitrary. Without the
    // likely headers, few lists would get far into the decoder.
    for (auto& b : list) b = static_cast<UCHAR>(rng() % 3 == 0 ? (rng() % 5) << 4 | (1 + rng() % 4) : rng());
    MCB window, outside;
    FsRtlInitializeMcb(&window, PagedPool);
    FsRtlInitializeMcb(&outside, PagedPool);
    // Room for four extents only, so that longer lists reach the end of the output. The check on
    // ExtentCount below holds the decoder to it.
    std::vector<ExtentPair> extents(4);
    AttributeQuery query{};
    query.FirstVcn = rng() % 8;
    query.ClusterLimit = rng() % 2 ? 0xFFFFFFFF : rng() % 16;
    query.WindowMap = &window;
    query.OutsideMap = &outside;
    query.NextExtent = reinterpret_cast<PUCHAR>(extents.data());
    query.ExtentCapacity = static_cast<ULONG>(extents.size() * 16);
    // In the other half of the cases there is no data buffer and the capacity stays 0, so
    // DataFilled must stay 0 as well. The capacity need not be a multiple of the cluster size.
    if (rng() % 2) {
      query.DataBuffer = data.data();
      query.DataCapacity = static_cast<ULONG>(rng() % data.size());
    }
    // One request in eight is for record 0, the MFT itself; the rest are for an ordinary record
    // number.
    m_volume.NewRequest(rng() % 8 == 0 ? 0 : 40);
    DecodeRunList(m_volume.Get(), list.data(), static_cast<ULONG>(list.size()), &query);
    ASSERT_LE(query.DataFilled, query.DataCapacity);
    ASSERT_LE(query.ExtentCount, extents.size());
    FsRtlUninitializeMcb(&window);
    FsRtlUninitializeMcb(&outside);
  }
}

}  // namespace
}  // namespace trevfstest
