// MFT records on a real volume held in memory: the update sequence, the
// header and attribute checks, the record cache and the writes and moves
// that make it forget, the bitmap cross-check, the
// extents that overflow the caller's items, the bitmap write-back and the
// valid-data-length advance.
#include <algorithm>
#include <functional>

#include "driver/tests/RichImageVolumeTest.h"
#include "driver/tests/VolumeFixture.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"

using namespace trevfs;

namespace trevfstest {
namespace {

// Fixture that sets two views of one record side by side. Record() goes through the driver's
// reader and so through its cache, while OnDisk() decodes the bytes that lie in m_disk. The
// helpers that write or move clusters call the driver's own functions, which gives the cache its
// chance to forget. A test that pokes m_disk directly has to empty the cache itself by setting
// Cache.NextFreeSlot to 0.
class MftRecordTest : public RichImageVolumeTest<MftRecordTest> {
 protected:
  // The record as read (update sequence applied), copied out of the cache.
  std::vector<UCHAR> Record(ULONG record) {
    m_volume.NewRequest(record);
    // ReadFileRecord takes the pointer by address because a cache hit replaces it with the cache's
    // own buffer. It is set to the scratch record before each read, since a pointer left on a
    // cache slot is refused for another record.
    PUCHAR buffer = m_volume->ScratchRecord;
    EXPECT_EQ(ReadFileRecord(m_volume.Get(), record, false, &buffer), STATUS_SUCCESS);
    return std::vector<UCHAR>(buffer, buffer + m_volume->FileRecordSize);
  }
  // Walks the caller's buffer rather than a fresh read, so a test can hand in bytes it altered
  // after reading. A test that only wants the status leaves `query` out, and an empty one takes
  // the result.
  NTSTATUS Walk(std::vector<UCHAR>& record, ULONG number, AttributeQuery* query = nullptr) {
    m_volume.NewRequest(number);
    AttributeQuery local{};
    return WalkAttributes(m_volume.Get(), record.data(), query ? query : &local, nullptr, nullptr, nullptr, nullptr);
  }
  // Finds a record's byte on the disk through the MFT's run map. With 1024-byte records and
  // 4096-byte clusters, record 5 starts at MFT byte 5120, which is cluster 1 with 1024 left over;
  // if that cluster lies at 300, the answer is 300 * 4096 + 1024 = 1,229,824. The map is asked on
  // each call, so an offset from before a move of the MFT must not be kept.
  std::uint64_t RecordOffset(ULONG record) {
    LBN lbn = 0;
    ULONG count = 0;
    const std::uint64_t byte = std::uint64_t{record} * m_volume->FileRecordSize;
    EXPECT_TRUE(FsRtlLookupMcbEntry(&m_volume->MftRunMap, static_cast<VBN>(byte / m_volume->ClusterSize), &lbn, &count,
                                    nullptr));
    return std::uint64_t{lbn} * m_volume->ClusterSize + byte % m_volume->ClusterSize;
  }
  // What the disk holds for a record now, its update sequence applied:
  // what any read must answer, whatever the cache kept.
  std::vector<UCHAR> OnDisk(ULONG record) {
    const std::uint64_t at = RecordOffset(record);
    std::vector<UCHAR> bytes(m_disk.bytes.begin() + at, m_disk.bytes.begin() + at + m_volume->FileRecordSize);
    // The first attribute's offset is the bound that the update sequence array has to stay below.
    // Only the copy gets its sector ends restored; m_disk keeps the raw form.
    EXPECT_EQ(
        ApplyUpdateSequence(m_volume.Get(), bytes.data(), m_volume->FileRecordSize, Get16(&bytes[kRecFirstAttribute])),
        STATUS_SUCCESS);
    return bytes;
  }
  // Writes the cluster that holds `record` with one byte of the record's
  // unused tail changed, through the driver's cluster writer.
  void RewriteRecordCluster(ULONG record) {
    const std::uint64_t at = RecordOffset(record);
    const std::uint64_t cluster = at / m_volume->ClusterSize;
    // The cluster is taken raw and whole, so other records that share it go back unchanged, with
    // their update sequences still in place.
    std::vector<UCHAR> bytes(m_disk.bytes.begin() + cluster * m_volume->ClusterSize,
                             m_disk.bytes.begin() + (cluster + 1) * m_volume->ClusterSize);
    const ULONG tail = Get32(&bytes[at % m_volume->ClusterSize + kRecBytesInUse]) + 8;
    // The last two bytes of a sector hold the update sequence number. A change there would make
    // the record look torn instead of merely different.
    ASSERT_LT(tail % m_volume->SectorSize, m_volume->SectorSize - 2) << "a sector's protected end";
    // The exclusive-or with a non-zero value changes the byte for certain, so a stale cached copy
    // cannot equal the disk by chance.
    bytes[at % m_volume->ClusterSize + tail] ^= 0x5A;
    ASSERT_EQ(WriteClusters(m_volume.Get(), cluster, 1, bytes.data()), STATUS_SUCCESS);
  }
  // Calls the driver's move handler directly, with the request packed into an IRP. The clusters
  // named are those of the attribute of `type` in `record`, `count` of them from `first_vcn` on,
  // to go to `target`.
  NTSTATUS MoveOffline(ULONG record, ULONG type, ULONG first_vcn, ULONG target, ULONG count) {
    OfflineMoveRequest request{};
    request.RecordNumber = record;
    request.TypeCode = type;
    request.FirstVcn = first_vcn;
    request.TargetLcn = target;
    request.ClusterCount = count;
    FsControlRequest fsctl(FSCTL_TREVFS_OFFLINE_MOVE, &request, sizeof request, nullptr, 0);
    m_volume.NewRequest();
    return MoveClustersOffline(m_volume.Get(), fsctl.irp, fsctl.location);
  }
  // The first `count` free clusters in a row from a third of the volume on.
  ULONG FreeStretch(ULONG count) {
    const auto total = static_cast<ULONG>(m_volume->TotalClusters);
    for (ULONG start = total / 3; start + count <= total; ++start) {
      ULONG run = 0;
      while (run < count && !RtlCheckBit(&m_volume->VolumeBitmap, start + run)) ++run;
      if (run == count) return start;
      // Steps onto the allocated cluster that ended the run, and the loop's own increment then
      // passes it. With count 4 and start 100, an allocated cluster 103 gives run 3, so the search
      // resumes at 104.
      start += run;
    }
    ADD_FAILURE() << "no free stretch of " << count;
    return 0;
  }
  // The allocated clusters of an attribute from `first_vcn` on.
  ULONG ClustersFrom(ULONG record, ULONG first_vcn) {
    // An extent starts where the one before it ended, so `vcn` runs on across the list, and holes
    // are passed over without counting. For extents ending at 4, 8 (a hole) and 10, with first_vcn
    // 2, it counts clusters 2, 3, 8 and 9.
    std::vector<ExtentPair> extents;
    EXPECT_EQ(ExtentsOf(m_volume, record, kTypeData, 0, &extents), STATUS_SUCCESS);
    ULONG count = 0;
    std::uint64_t vcn = 0;
    for (const ExtentPair& extent : extents) {
      for (; vcn < extent.NextVcn; ++vcn)
        if (extent.Lcn != kNoLcn && vcn >= first_vcn) ++count;
    }
    return count;
  }
};

TEST_F(MftRecordTest, UpdateSequenceFindsTornSectors) {
  const ULONG record = m_image->records.at("frag0");
  const std::uint64_t at = RecordOffset(record);
  std::vector<UCHAR> raw(m_disk.bytes.begin() + at, m_disk.bytes.begin() + at + 1024);
  std::vector<UCHAR> good = raw;
  ASSERT_EQ(ApplyUpdateSequence(m_volume.Get(), good.data(), 1024, Get16(&good[kRecFirstAttribute])), STATUS_SUCCESS);
  std::vector<UCHAR> torn = raw;
  // Byte 1022 begins the last two bytes of the second 512-byte sector. One flipped bit there no
  // longer matches the update sequence number.
  torn[1022] ^= 1;
  EXPECT_EQ(ApplyUpdateSequence(m_volume.Get(), torn.data(), 1024, 1024), STATUS_FILE_CORRUPT_ERROR);
  std::vector<UCHAR> short_count = raw;
  // A 1024-byte record needs 3 entries, the number itself and one for each of its two sectors. A
  // count of 2 would leave the second sector unchecked.
  Put16(&short_count[kRecUsaCount], 2);
  EXPECT_EQ(ApplyUpdateSequence(m_volume.Get(), short_count.data(), 1024, 1024), STATUS_FILE_CORRUPT_ERROR);
  std::vector<UCHAR> beyond = raw;
  // The array takes 3 * 2 = 6 bytes from its offset, so a bound 4 bytes after that offset cuts off
  // its last entry.
  EXPECT_EQ(ApplyUpdateSequence(m_volume.Get(), beyond.data(), 1024, Get16(&raw[kRecUsaOffset]) + 4),
            STATUS_FILE_CORRUPT_ERROR)
      << "the array must end before the bound";
}

TEST_F(MftRecordTest, RecordsOutsideTheMftOrNotBaseAreNotFound) {
  m_volume.NewRequest();
  PUCHAR buffer = m_volume->ScratchRecord;
  // Record numbers start at 0, so the record count is itself the first number outside the MFT.
  EXPECT_EQ(ReadFileRecord(m_volume.Get(), m_volume->MftRecordCount, true, &buffer), STATUS_NO_SUCH_FILE);
  // "holes" continues in extension records; one of them, asked as a base record.
  m_volume.NewRequest();
  std::vector<ExtentPair> extents;
  std::vector<std::vector<UCHAR>> copies(64, std::vector<UCHAR>(1024));
  std::vector<AttributeItem> items(64);
  // Each item gets a buffer of its own, and `copies` has to live as long as the items that point
  // into it.
  for (std::size_t i = 0; i < items.size(); ++i) items[i].RecordCopy = copies[i].data();
  std::vector<UCHAR> base = Record(m_image->records.at("holes"));
  AttributeQuery query{};
  query.Items = items.data();
  query.ItemCapacity = 64;
  query.LastVcn = 0xFFFFFFFF;
  ASSERT_EQ(Walk(base, m_image->records.at("holes"), &query), STATUS_SUCCESS);
  ASSERT_GT(query.ItemCount, 1u);
  // The last extent found is expected in an extension record; the check below makes sure that the
  // walk really left the base record.
  const ULONG extension = items[query.ItemCount - 1].RecordNumber;
  ASSERT_NE(extension, m_image->records.at("holes"));
  buffer = m_volume->ScratchRecord;
  // The third argument asks for a base record. The same number is not found with it and is read
  // without it, so the refusal is about the kind of record and not about damage.
  EXPECT_EQ(ReadFileRecord(m_volume.Get(), extension, true, &buffer), STATUS_NO_SUCH_FILE);
  buffer = m_volume->ScratchRecord;
  EXPECT_EQ(ReadFileRecord(m_volume.Get(), extension, false, &buffer), STATUS_SUCCESS);

  // More extents than items: an overflow the caller can act on.
  AttributeQuery small{};
  small.Items = items.data();
  // The walk above found more than one item, so room for one is certain to be too little.
  small.ItemCapacity = 1;
  small.LastVcn = 0xFFFFFFFF;
  EXPECT_EQ(Walk(base, m_image->records.at("holes"), &small), STATUS_BUFFER_OVERFLOW);
  EXPECT_TRUE(small.Overflow);
}

TEST_F(MftRecordTest, DamagedRecordsAndAttributesAreRefused) {
  const ULONG number = m_image->records.at("frag1");
  const std::vector<UCHAR> good = Record(number);
  const ULONG first = Get16(&good[kRecFirstAttribute]);
  const ULONG in_use = Get32(&good[kRecBytesInUse]);
  // Each change is made to a fresh copy of the good record, so the damages do not add up and each
  // status has a single cause.
  auto changed = [&](auto change) {
    std::vector<UCHAR> record = good;
    change(record);
    return Walk(record, number);
  };
  // The control case: the untouched copy has to pass, or the refusals below would prove nothing.
  ASSERT_EQ(changed([](auto&) {}), STATUS_SUCCESS);
  EXPECT_EQ(changed([](auto& r) { r[0] = 'B'; }), STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(changed([](auto& r) { Put32(&r[kRecBytesAllocated], 2048); }), STATUS_FILE_CORRUPT_ERROR);
  // Clearing the flags takes away the in-use bit. Such a record is free, not damaged, which is why
  // the status differs from the ones around it.
  EXPECT_EQ(changed([](auto& r) { Put16(&r[kRecFlags], 0); }), STATUS_NO_SUCH_FILE);
  EXPECT_EQ(changed([&](auto& r) { Put32(&r[kRecBytesInUse], in_use + 8); }), STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(changed([&](auto& r) { Put32(&r[first], 0x40); }), STATUS_FILE_CORRUPT_ERROR)
      << "a type 0x40 before the $FILE_NAME that follows";
  // A length of 65,536 bytes reaches far beyond the 1024-byte record.
  EXPECT_EQ(changed([&](auto& r) { Put32(&r[first + kAttrLength], 0x10000); }), STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(changed([&](auto& r) { r[first + kAttrNonResident] = 2; }), STATUS_FILE_CORRUPT_ERROR);
  // The end marker lies 8 bytes before the bytes in use end; anywhere else
  // the record is damaged.
  ASSERT_EQ(Get32(&good[in_use - 8]), kAttrEnd);
  EXPECT_EQ(changed([&](auto& r) { Put32(&r[kRecBytesInUse], in_use - 8); }), STATUS_FILE_CORRUPT_ERROR);
}

TEST_F(MftRecordTest, AttributeHeadersByType) {
  // A $FILE_NAME of 2 characters: 67 and 69 bytes fail, 70 pass.
  std::vector<UCHAR> record(1024, 0);
  UCHAR* attribute = &record[56];
  Put32(attribute + kAttrType, kTypeFileName);
  Put32(attribute + kAttrLength, 24 + 72);
  Put16(attribute + kAttrValueOffset, 24);
  // Byte 64 of the value is the name's length in characters. The fixed part takes 66 bytes and two
  // characters take 4 more, so 70 is the smallest valid value length, and 72 above is that rounded
  // up to a multiple of 8.
  attribute[24 + 64] = 2;
  struct Case {
    ULONG value_length;
    bool valid;
  };
  for (const Case c : {Case{67, false}, Case{69, false}, Case{70, true}}) {
    Put32(attribute + kAttrValueLength, c.value_length);
    EXPECT_EQ(IsAttributeHeaderValid(m_volume.Get(), record.data(), attribute), c.valid) << c.value_length;
  }
  // A non-resident attribute list of 262,152 bytes.
  std::vector<UCHAR> list(1024, 0);
  UCHAR* nonresident = &list[56];
  Put32(nonresident + kAttrType, kTypeAttributeList);
  Put32(nonresident + kAttrLength, 72);
  nonresident[kAttrNonResident] = 1;
  Put16(nonresident + kAttrPairsOffset, 64);
  Put64(nonresident + kAttrAllocatedSize, 0x50000);
  // 0x40000 is 262,144 bytes, the largest list accepted here. The allocated size of 0x50000 covers
  // both sizes tried, so the data size alone decides.
  for (ULONGLONG data : {0x40000ull, 0x40008ull}) {
    Put64(nonresident + kAttrDataSize, data);
    Put64(nonresident + kAttrInitializedSize, data);
    EXPECT_EQ(IsAttributeHeaderValid(m_volume.Get(), list.data(), nonresident), data == 0x40000) << data;
  }
  // Sizes that would lie outside the attribute: refused.
  Put16(nonresident + kAttrPairsOffset, 40);
  // In a non-resident header the data size lies at offset 48 and the valid length at 56, both past
  // the end of a 48-byte attribute.
  Put32(nonresident + kAttrLength, 48);
  EXPECT_FALSE(IsAttributeHeaderValid(m_volume.Get(), list.data(), nonresident));
  // A name that runs past the attribute: refused.
  Put16(nonresident + kAttrPairsOffset, 64);
  Put32(nonresident + kAttrLength, 72);
  Put64(nonresident + kAttrDataSize, 0x400);
  Put64(nonresident + kAttrInitializedSize, 0x400);
  // The header has to be valid again before the name is damaged, so that the next refusal can only
  // come from the name.
  ASSERT_TRUE(IsAttributeHeaderValid(m_volume.Get(), list.data(), nonresident));
  // Eight characters take 16 bytes; from offset 64 they would end at 80, past the attribute's 72.
  nonresident[kAttrNameLength] = 8;
  Put16(nonresident + kAttrNameOffset, 64);
  EXPECT_FALSE(IsAttributeHeaderValid(m_volume.Get(), list.data(), nonresident));
}

TEST_F(MftRecordTest, TheCacheKeepsSixteenRecordsAndEvictsTheLeastRecentlyUsed) {
  // The volume's twelve metadata records and four files fill the slots.
  for (ULONG record = 1; record < 12; ++record) Record(record);
  for (const char* name : {"frag0", "frag1", "frag2", "frag3"}) Record(m_image->records.at(name));
  EXPECT_EQ(m_volume->Cache.NextFreeSlot, 16u);
  Record(0);  // record 0 is now the most recent; record 1 the least
  // This is a seventeenth record, so one slot has to be given up.
  Record(m_image->records.at("bigfrag"));
  bool one_cached = false, zero_cached = false;
  for (const auto& slot : m_volume->Cache.Slots) {
    one_cached |= slot.Record == 1;
    zero_cached |= slot.Record == 0;
  }
  EXPECT_FALSE(one_cached);
  EXPECT_TRUE(zero_cached);
  // A hit hands out the cache's own buffer.
  m_volume.NewRequest();
  PUCHAR buffer = m_volume->ScratchRecord;
  ASSERT_EQ(ReadFileRecord(m_volume.Get(), 0, true, &buffer), STATUS_SUCCESS);
  EXPECT_NE(buffer, m_volume->ScratchRecord);
  // That buffer never receives another record: the slot would lie about it.
  EXPECT_EQ(ReadFileRecord(m_volume.Get(), m_image->records.at("holes"), true, &buffer), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(std::memcmp(buffer, "FILE", 4), 0);
}

TEST_F(MftRecordTest, ARecordReadAgainAfterTheDriverWroteOrMovedItIsWhatTheDiskHolds) {
  struct Case {
    const char* what;
    ULONG record;
    std::function<void()> change;
  };
  const ULONG frag0 = m_image->records.at("frag0");
  const ULONG frag1 = m_image->records.at("frag1");
  const ULONG frag2 = m_image->records.at("frag2");
  const ULONG frag3 = m_image->records.at("frag3");
  const std::vector<Case> cases = {
      {"the volume's dirty flag set in record 3 by a sector write", 3,
       [&] { ASSERT_EQ(MarkVolumeDirty(m_volume.Get()), STATUS_SUCCESS); }},
      {"the cluster holding the record written", frag1, [&] { RewriteRecordCluster(frag1); }},
      {"the file's clusters moved, its run list rewritten", frag3,
       [&] {
         const ULONG count = ClustersFrom(frag3, 0);
         ASSERT_EQ(Hex(MoveOffline(frag3, kTypeData, 0, FreeStretch(count), count)), Hex(STATUS_SUCCESS));
       }},
      {"the MFT's clusters past the mirrored ones moved, then the record's new place written", frag2,
       [&] {
         // The last cluster of the MFT that is mirrored. With 4096 mirrored bytes and 4096-byte
         // clusters, 4095 >> 12 is 0, so the move starts at cluster 1.
         const ULONG first = (m_volume->MftMirrBytes - 1) >> m_volume->ClusterShift;
         const ULONG count = ClustersFrom(0, first + 1);
         ASSERT_EQ(Hex(MoveOffline(0, kTypeData, first + 1, FreeStretch(count), count)), Hex(STATUS_SUCCESS));
         RewriteRecordCluster(frag2);
       }},
      {"the boot log's valid length at its end: the record is not written", frag0,
       [&] {
         // A valid length below the size first, so that reaching the end changes it.
         std::vector<UCHAR> shrunk = Record(frag0);
         // Steps from attribute to attribute by their lengths until the data attribute. It relies
         // on frag0 having one in its base record.
         ULONG at = Get16(&shrunk[kRecFirstAttribute]);
         while (Get32(&shrunk[at]) != kTypeData) at += Get32(&shrunk[at + kAttrLength]);
         ASSERT_EQ(shrunk[at + kAttrNonResident], 1);
         Put64(&shrunk[at + kAttrInitializedSize], 100);
         ASSERT_EQ(WriteFileRecord(m_volume.Get(), frag0, shrunk.data()), STATUS_SUCCESS);
         // The advance would pass the data size, so it ends with end-of-file. A valid length
         // changed in the cached copy alone would show below as a difference from the disk.
         ASSERT_EQ(AdvanceValidDataLength(m_volume.Get(), frag0, 0x7FFFFFFF), STATUS_END_OF_FILE);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<UCHAR> before = Record(c.record);  // now in the cache
    c.change();
    const std::vector<UCHAR> now = OnDisk(c.record);
    EXPECT_EQ(Record(c.record), now);
    // A read straight after the first answers the same, from the cache.
    m_volume.NewRequest(c.record);
    PUCHAR buffer = m_volume->ScratchRecord;
    ASSERT_EQ(ReadFileRecord(m_volume.Get(), c.record, false, &buffer), STATUS_SUCCESS);
    EXPECT_NE(buffer, m_volume->ScratchRecord) << "kept again once read";
    EXPECT_TRUE(std::equal(now.begin(), now.end(), buffer));
  }
}

TEST_F(MftRecordTest, BitmapCrossCheckFindsClustersClaimedTwice) {
  // One word more than the whole words, so that a bit count that is no multiple of 32 still has
  // its last bits covered.
  std::vector<ULONG> claimed_bits(m_volume->VolumeBitmap.SizeOfBitMap / 32 + 1);
  std::memcpy(
      claimed_bits.data(), m_volume->VolumeBitmap.Buffer,
      m_volume->VolumeBitmapBytes < claimed_bits.size() * 4 ? m_volume->VolumeBitmapBytes : claimed_bits.size() * 4);
  std::vector<ULONG> seen_bits(claimed_bits.size(), 0);
  RTL_BITMAP claimed, seen;
  RtlInitializeBitMap(&claimed, claimed_bits.data(), m_volume->VolumeBitmap.SizeOfBitMap);
  RtlInitializeBitMap(&seen, seen_bits.data(), m_volume->VolumeBitmap.SizeOfBitMap);
  const ULONG record = m_image->records.at("frag3");
  std::vector<UCHAR> bytes = Record(record);
  // The check leaves its marks in the two bitmaps. The second call gets the same pair and so meets
  // the clusters the first one took.
  ASSERT_EQ(CheckRecordAgainstBitmaps(m_volume.Get(), bytes.data(), record, &claimed, &seen), STATUS_SUCCESS);
  EXPECT_EQ(CheckRecordAgainstBitmaps(m_volume.Get(), bytes.data(), record, &claimed, &seen), STATUS_FILE_CORRUPT_ERROR)
      << "the same clusters a second time";
  // A record of every file of the volume passes once, against the real bitmap.
  std::memcpy(claimed_bits.data(), m_volume->VolumeBitmap.Buffer,
              std::min<std::size_t>(m_volume->VolumeBitmapBytes, claimed_bits.size() * 4));
  // Both bitmaps are reset, since the marks left for frag3 above would make its turn in the loop
  // fail.
  std::fill(seen_bits.begin(), seen_bits.end(), 0);
  for (ULONG number = 0; number < m_volume->MftRecordCount; ++number) {
    m_volume.NewRequest();
    PUCHAR buffer = m_volume->ScratchRecord;
    // Extension records are read as well, because their runs claim clusters too; numbers that
    // cannot be read are passed over.
    if (ReadFileRecord(m_volume.Get(), number, false, &buffer) != STATUS_SUCCESS) continue;
    EXPECT_EQ(CheckRecordAgainstBitmaps(m_volume.Get(), buffer, number, &claimed, &seen), STATUS_SUCCESS) << number;
  }
}

TEST_F(MftRecordTest, BitmapWriteBackKeepsTheBitsPastTheVolumeEnd) {
  const ULONGLONG total = m_volume->TotalClusters;
  // Clusters count from 0, so `total` is the first one outside the volume.
  EXPECT_EQ(WriteVolumeBitmapRange(m_volume.Get(), total, 1), STATUS_INVALID_PARAMETER);
  EXPECT_EQ(WriteVolumeBitmapRange(m_volume.Get(), 0, 0), STATUS_INVALID_PARAMETER);
  RtlSetBits(&m_volume->VolumeBitmap, static_cast<ULONG>(total - 1), 1);
  ASSERT_EQ(WriteVolumeBitmapRange(m_volume.Get(), total - 1, 1), STATUS_SUCCESS);
  std::vector<std::uint8_t> bitmap;
  // Record 6 is the volume's bitmap file, read back here to see what reached the disk.
  ASSERT_EQ(DataOf(m_volume, 6, kTypeData, 0, &bitmap), STATUS_SUCCESS);
  EXPECT_TRUE(bitmap[(total - 1) / 8] & (1u << ((total - 1) % 8)));
  if (total % 32) {
    // The word shared by the last clusters and the bits past the end. With 4090 clusters it is
    // word 127, at byte 508, and the mask keeps bits 26 to 31. With a multiple of 32 no word is
    // shared.
    const ULONG word = Get32(&bitmap[total / 32 * 4]);
    EXPECT_EQ(word & ~((1u << (total % 32)) - 1), m_volume->BitmapTailBits & ~((1u << (total % 32)) - 1));
  }
}

TEST_F(MftRecordTest, ValidDataLengthAdvancesUpToTheDataSize) {
  const ULONG record = m_image->records.at("frag0");
  std::vector<UCHAR> bytes = Record(record);
  AttributeQuery sizes{};
  std::vector<ExtentPair> extents;
  ASSERT_EQ(ExtentsOf(m_volume, record, kTypeData, 0, &extents, &sizes), STATUS_SUCCESS);
  // Shrink the valid length first, so that there is room to advance.
  m_volume.NewRequest();
  PUCHAR buffer = m_volume->ScratchRecord;
  ASSERT_EQ(ReadFileRecord(m_volume.Get(), record, true, &buffer), STATUS_SUCCESS);
  std::vector<UCHAR> shrunk(buffer, buffer + 1024);
  ULONG at = Get16(&shrunk[kRecFirstAttribute]);
  while (Get32(&shrunk[at]) != kTypeData) at += Get32(&shrunk[at + kAttrLength]);
  Put64(&shrunk[at + kAttrInitializedSize], 100);
  ASSERT_EQ(WriteFileRecord(m_volume.Get(), record, shrunk.data()), STATUS_SUCCESS);
  // 100 valid bytes and 50 more make the 150 expected in the driver's state and in the record.
  ASSERT_EQ(AdvanceValidDataLength(m_volume.Get(), record, 50), STATUS_SUCCESS);
  EXPECT_EQ(DriverState.BootLogOffset, 150u);
  ASSERT_EQ(ExtentsOf(m_volume, record, kTypeData, 0, &extents, &sizes), STATUS_SUCCESS);
  EXPECT_EQ(sizes.InitializedSize, 150u);
  // Far more than is left: the offset stops at the data size and the status tells the caller that
  // the end is reached.
  EXPECT_EQ(AdvanceValidDataLength(m_volume.Get(), record, 0x7FFFFFFF), STATUS_END_OF_FILE);
  EXPECT_EQ(DriverState.BootLogOffset, sizes.DataSize);
  EXPECT_EQ(AdvanceValidDataLength(m_volume.Get(), m_volume->MftRecordCount, 1), STATUS_NO_SUCH_FILE);
}

}  // namespace
}  // namespace trevfstest

namespace trevfstest {
namespace {

// Index blocks of "sub" (one 4096-byte block per cluster here).
std::vector<std::uint64_t> IndexBlocksOf(TestVolume& volume, ULONG directory) {
  std::vector<ExtentPair> extents;
  EXPECT_EQ(ExtentsOf(volume, directory, kTypeIndexAllocation, 1, &extents), STATUS_SUCCESS);
  std::vector<std::uint64_t> blocks;
  std::uint64_t vcn = 0;
  for (const ExtentPair& extent : extents) {
    // One byte offset for each allocated cluster. An extent of two clusters at 500 gives 500 *
    // 4096 and 501 * 4096; a hole gives none but still moves `vcn` on.
    for (std::uint64_t v = vcn; v < extent.NextVcn; ++v)
      if (extent.Lcn != kNoLcn) blocks.push_back((extent.Lcn + (v - vcn)) * volume->ClusterSize);
    vcn = extent.NextVcn;
  }
  return blocks;
}

TEST_F(MftRecordTest, SnapshotSkipsBlocksNotInUseAndRefusesForeignEntries) {
  const ULONG sub = m_image->records.at("sub");
  m_volume.NewRequest();
  DirectoryControlBlock* whole = nullptr;
  ASSERT_EQ(BuildDirectoryBlock(m_volume.Get(), nullptr, sub, nullptr, &whole), STATUS_SUCCESS);
  const ULONG all = whole->EntryCount;
  EXPECT_NE(FindDirectoryEntry(whole, u"HARD2"), nullptr);
  DeleteDirectoryControlBlock(whole);
  const std::vector<std::uint64_t> blocks = IndexBlocksOf(m_volume, sub);
  ASSERT_GE(blocks.size(), 2u);

  // A block whose own virtual cluster number does not match its place.
  Put64(&m_disk.bytes[blocks[1] + 16], 77);
  // The disk was changed behind the driver, so its cache is emptied before the directory is built
  // again.
  m_volume->Cache.NextFreeSlot = 0;
  m_volume.NewRequest();
  DirectoryControlBlock* fewer = nullptr;
  ASSERT_EQ(BuildDirectoryBlock(m_volume.Get(), nullptr, sub, nullptr, &fewer), STATUS_SUCCESS);
  EXPECT_LT(fewer->EntryCount, all);
  EXPECT_GT(fewer->EntryCount, 0u);
  DeleteDirectoryControlBlock(fewer);

  // An entry that names another directory as its parent.
  const std::uint64_t first_entry = blocks[0] + 24 + Get32(&m_disk.bytes[blocks[0] + 24]);
  // An entry's file name starts 16 bytes in, with the reference of the parent directory. 5 is the
  // root, not "sub".
  Put64(&m_disk.bytes[first_entry + 16], 5);
  m_volume->Cache.NextFreeSlot = 0;
  m_volume.NewRequest();
  DirectoryControlBlock* refused = nullptr;
  EXPECT_EQ(BuildDirectoryBlock(m_volume.Get(), nullptr, sub, nullptr, &refused), STATUS_FILE_CORRUPT_ERROR);
  // A refused build hands out no block, so there is nothing to delete here.
  EXPECT_EQ(refused, nullptr);
}

}  // namespace
}  // namespace trevfstest
