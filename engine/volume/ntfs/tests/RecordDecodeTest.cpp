// Damaged records and metadata: each is refused with the decoder's error
// and nothing outside the record is read (the mutation test runs the same
// code under the address checker).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "driver/contract/NtfsLayout.h"
#include "engine/volume/ntfs/NtfsQueries.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"

using namespace ntfsrec;
using namespace ntfstest;

namespace {

// Offset of the n-th attribute of `type` in a record, 0 when none.
std::uint32_t FindAttribute(const std::vector<std::uint8_t>& record, std::uint32_t type, int nth = 0) {
  // A record begins with its header, so no attribute starts at 0 and 0 can stand for "not found".
  // Each step needs the type and the length, 8 bytes, inside the record.
  std::uint32_t offset = Get16(record.data() + kRecFirstAttribute);
  while (offset + 8 <= record.size() && Get32(record.data() + offset) != kAttrEnd) {
    // The count goes down only on attributes of the wanted type, because && stops before nth-- on
    // the others. With nth = 1 the first match lowers it to 0 and the second is returned.
    if (Get32(record.data() + offset) == type && nth-- == 0) return offset;
    const std::uint32_t length = Get32(record.data() + offset + kAttrLength);
    // A length of 0 would leave the offset where it is and the walk would never end.
    if (length == 0) break;
    offset += length;
  }
  return 0;
}

// The image is built once for the suite. Each test gets a record source of its own, so overrides
// and volume patches, which change that source's memory and not the image file, end with the test.
class DamagedRecords : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    m_dir = new TempDir();
    m_image = new RichImage(BuildRichImage(m_dir->Path() / "damaged.img", 4096));
  }
  static void TearDownTestSuite() {
    delete m_image;
    delete m_dir;
  }
  void SetUp() override { m_source = std::make_unique<CImageRecordSource>(m_image->path); }

  // Hands back the status alone. Tests call it on the undamaged record first, so that a later
  // refusal can only come from the damage.
  NTSTATUS Extents(std::uint32_t record) {
    std::vector<std::uint8_t> list(4096);
    trevfs::AttributeInformation info{};
    std::uint32_t returned = 0;
    return QueryExtents(m_source.get(), m_source->Volume(), record, nullptr, 0, 4096, list.data(), &returned, &info);
  }

  static TempDir* m_dir;
  static RichImage* m_image;
  std::unique_ptr<CImageRecordSource> m_source;
};

TempDir* DamagedRecords::m_dir = nullptr;
RichImage* DamagedRecords::m_image = nullptr;

TEST_F(DamagedRecords, EachDamageIsRefused) {
  const std::uint32_t record = m_image->records.at("frag0");
  const std::vector<std::uint8_t> good = m_source->RawRecord(record);
  ASSERT_EQ(Extents(record), STATUS_SUCCESS);
  const std::uint32_t data = FindAttribute(good, kTypeData);
  const std::uint32_t name = FindAttribute(good, kTypeFileName);
  ASSERT_NE(data, 0u);
  ASSERT_NE(name, 0u);
  const std::uint32_t pairs = data + Get16(good.data() + data + kAttrPairsOffset);

  struct Case {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> damage;
    NTSTATUS status;
  };
  // In a run's header byte the low four bits count the length bytes and the high four the offset
  // bytes, so r[pairs] & 0xF leads to the highest length byte, whose top bit makes the length
  // negative. The type 0x90 put on the file name, normally 0x30, is larger than the 0x80 of the
  // data behind it, which breaks the ascending order.
  const std::vector<Case> cases = {
      {"signature", [](auto& r) { std::memcpy(r.data(), "BAAD", 4); }, STATUS_FILE_CORRUPT_ERROR},
      {"allocated size",
       [](auto& r) { Put32(r.data() + kRecBytesAllocated, 2 * Get32(r.data() + kRecBytesAllocated)); },
       STATUS_FILE_CORRUPT_ERROR},
      {"bytes in use not a multiple of 8",
       [](auto& r) { Put32(r.data() + kRecBytesInUse, Get32(r.data() + kRecBytesInUse) + 4); },
       STATUS_FILE_CORRUPT_ERROR},
      {"bytes in use past the end marker",
       [](auto& r) { Put32(r.data() + kRecBytesInUse, Get32(r.data() + kRecBytesInUse) + 8); },
       STATUS_FILE_CORRUPT_ERROR},
      {"first attribute past the record",
       [](auto& r) { Put16(r.data() + kRecFirstAttribute, static_cast<std::uint16_t>(r.size())); },
       STATUS_FILE_CORRUPT_ERROR},
      {"not in use", [](auto& r) { Put16(r.data() + kRecFlags, 0); }, STATUS_NO_SUCH_FILE},
      {"attribute length 0", [&](auto& r) { Put32(r.data() + name + kAttrLength, 0); }, STATUS_FILE_CORRUPT_ERROR},
      {"attribute length past the record", [&](auto& r) { Put32(r.data() + name + kAttrLength, 0x7FFFFFF8); },
       STATUS_FILE_CORRUPT_ERROR},
      {"negative attribute length", [&](auto& r) { Put32(r.data() + name + kAttrLength, 0xFFFFFFF8); },
       STATUS_FILE_CORRUPT_ERROR},
      {"value past the attribute", [&](auto& r) { Put32(r.data() + name + kAttrValueLength, 4000); },
       STATUS_FILE_CORRUPT_ERROR},
      {"file name longer than its value",
       [&](auto& r) { r[name + Get16(r.data() + name + kAttrValueOffset) + kFnNameLength] = 200; },
       STATUS_FILE_CORRUPT_ERROR},
      {"attribute name past the attribute", [&](auto& r) { r[name + kAttrNameLength] = 100; },
       STATUS_FILE_CORRUPT_ERROR},
      {"form neither resident nor not", [&](auto& r) { r[name + kAttrNonResident] = 2; }, STATUS_FILE_CORRUPT_ERROR},
      {"types out of order", [&](auto& r) { Put32(r.data() + name, 0x90); }, STATUS_FILE_CORRUPT_ERROR},
      {"no end marker", [&](auto& r) { Put32(r.data() + Get32(r.data() + kRecBytesInUse) - 8, 0x100); },
       STATUS_FILE_CORRUPT_ERROR},
      {"mapping pairs offset past the attribute", [&](auto& r) { Put16(r.data() + data + kAttrPairsOffset, 0x2000); },
       STATUS_FILE_CORRUPT_ERROR},
      {"compression unit above 4", [&](auto& r) { r[data + kAttrCompressionUnit] = 5; }, STATUS_FILE_CORRUPT_ERROR},
      // A run length of 5 bytes is refused even when its value would fit.
      {"five-byte run length", [&](auto& r) { r[pairs] = static_cast<std::uint8_t>((r[pairs] & 0xF0) | 5); },
       STATUS_FILE_CORRUPT_ERROR},
      {"run with a negative length", [&](auto& r) { r[pairs + (r[pairs] & 0xF)] |= 0x80; }, STATUS_FILE_CORRUPT_ERROR},
      {"run past the volume",
       [&](auto& r) {
         // 0x41 announces one length byte and four offset bytes: one cluster at 0x7FFFFFF0, read
         // from F0 FF FF 7F with the lowest byte first. The closing 0 ends the list, so only the
         // position is wrong.
         const std::uint8_t run[] = {0x41, 0x01, 0xF0, 0xFF, 0xFF, 0x7F, 0x00};
         std::memcpy(r.data() + pairs, run, sizeof run);
       },
       STATUS_FILE_CORRUPT_ERROR},
      {"no end of the pairs",
       [&](auto& r) {
         const std::uint32_t end = data + Get32(r.data() + data + kAttrLength);
         // Each 0x11 header announces one length byte and one offset byte, so the runs go on in
         // threes, 17 clusters each, and no zero byte ends them before the attribute does.
         std::memset(r.data() + pairs, 0x11, end - pairs);
       },
       STATUS_FILE_CORRUPT_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> bad = good;
    c.damage(bad);
    m_source->Override(record, bad);
    EXPECT_EQ(Extents(record), c.status);
    std::vector<std::uint8_t> names(4096);
    const NTSTATUS named = QueryNames(m_source.get(), m_source->Volume(), record, 4096, names.data());
    // The names query need not look at the damaged part, for instance the data attribute's runs,
    // so success counts too; a status other than these two fails.
    EXPECT_TRUE(named == c.status || named == STATUS_SUCCESS) << std::hex << named;
    m_source->ClearOverrides();
  }
}

TEST_F(DamagedRecords, BrokenFixUpsAreRefused) {
  const std::uint32_t record = m_image->records.at("frag0");
  const std::uint32_t size = m_source->Volume().BytesPerFileRecordSegment;
  // This takes no account of the table's runs, so it holds only while the record lies in the first
  // one. With records of 1024 bytes, record 40 begins 40960 bytes behind the table's start.
  const std::uint64_t offset =
      static_cast<std::uint64_t>(m_source->Volume().MftStartLcn.QuadPart) * 4096 + std::uint64_t{record} * size;
  std::vector<std::uint8_t> raw(m_source->VolumeBytes().begin() + static_cast<std::ptrdiff_t>(offset),
                                m_source->VolumeBytes().begin() + static_cast<std::ptrdiff_t>(offset + size));
  ASSERT_EQ(std::memcmp(raw.data(), "FILE", 4), 0) << "the test expects the table to start contiguous";
  std::vector<std::uint8_t> copy = raw;
  EXPECT_EQ(ApplyUpdateSequence(copy.data(), size, 512), STATUS_SUCCESS);
  EXPECT_EQ(copy, m_source->RawRecord(record));
  // The last two bytes of each 512-byte sector must match the update sequence number. For a
  // 1024-byte record the loop changes byte 511 and then byte 1023, each time in a new copy.
  for (std::uint32_t sector = 1; sector <= size / 512; ++sector) {
    copy = raw;
    copy[sector * 512 - 1] ^= 0x5A;
    EXPECT_EQ(ApplyUpdateSequence(copy.data(), size, 512), STATUS_FILE_CORRUPT_ERROR) << sector;
  }
  copy = raw;
  // The count covers the number itself and one saved word per sector, so 1024 bytes need 3 and
  // this writes 4.
  Put16(copy.data() + kRecUsaCount, static_cast<std::uint16_t>(size / 512 + 2));
  EXPECT_EQ(ApplyUpdateSequence(copy.data(), size, 512), STATUS_FILE_CORRUPT_ERROR);
  copy = raw;
  // An array at 506 runs over bytes 510 and 511, the very end of the sector that it is meant to
  // restore.
  Put16(copy.data() + kRecUsaOffset, 506);
  EXPECT_EQ(ApplyUpdateSequence(copy.data(), size, 512), STATUS_FILE_CORRUPT_ERROR);
}

// An attribute-list entry whose name runs past the entry makes the whole
// query corrupt.
TEST_F(DamagedRecords, AttributeListEntryNamePastTheEntry) {
  const std::uint32_t record = m_image->records.at("links");
  ASSERT_EQ(Extents(record), STATUS_SUCCESS);
  const std::vector<std::uint8_t> base = m_source->RawRecord(record);
  const std::uint32_t list = FindAttribute(base, kTypeAttributeList);
  ASSERT_NE(list, 0u);
  std::uint64_t entry_at = 0;
  if (base[list + kAttrNonResident] == 0) {
    entry_at = 0;  // resident: damaged through the record below
    std::vector<std::uint8_t> bad = base;
    // 32 steps over the first entry: 26 bytes for an entry without a name, rounded up to a
    // multiple of 8. A name of 100 two-byte characters would need 200 bytes.
    bad[list + Get16(bad.data() + list + kAttrValueOffset) + 32 + kAleNameLength] = 100;
    m_source->Override(record, bad);
  } else {
    // The list's single run: one byte of header, then its length and offset.
    const std::uint8_t* pairs = base.data() + list + Get16(base.data() + list + kAttrPairsOffset);
    const int ls = pairs[0] & 0xF, os = pairs[0] >> 4;
    // The offset is signed and stored lowest byte first, so the highest byte is taken with its
    // sign and the lower ones follow. For 21 01 34 12, ls is 1 and os is 2: lcn starts as 0x12 and
    // becomes 0x1234. A first run's offset counts from cluster 0.
    std::int64_t lcn = static_cast<std::int8_t>(pairs[ls + os]);
    for (int i = os - 1; i > 0; --i) lcn = lcn * 256 + pairs[ls + i];
    entry_at = static_cast<std::uint64_t>(lcn) * 4096 + 32;
    // The list lies outside the record here, so an override of the record could not reach it.
    m_source->PatchVolume(entry_at + kAleNameLength, {100});
  }
  EXPECT_EQ(Extents(record), STATUS_FILE_CORRUPT_ERROR);
  std::vector<std::uint8_t> names(8192);
  EXPECT_EQ(QueryNames(m_source.get(), m_source->Volume(), record, 8192, names.data()), STATUS_FILE_CORRUPT_ERROR);
}

// A run without an offset in the master file table's own record is invalid.
TEST_F(DamagedRecords, RunWithoutClustersInTheMasterFileTable) {
  std::vector<std::uint8_t> zero = m_source->RawRecord(0);
  std::vector<std::uint8_t> reply(8 + 4096);
  std::uint32_t returned = 0;
  ASSERT_EQ(QueryMftBitmap(m_source.get(), m_source->Volume(), 0, 8 + 4096, reply.data(), &returned), STATUS_SUCCESS);
  const std::uint32_t bitmap = FindAttribute(zero, kTypeBitmap);
  ASSERT_NE(bitmap, 0u);
  ASSERT_EQ(zero[bitmap + kAttrNonResident], 1);
  const std::uint32_t pairs = bitmap + Get16(zero.data() + bitmap + kAttrPairsOffset);
  // Clears the count of offset bytes, turning a header such as 0x21 into 0x01. In NTFS this marks
  // a hole, which sparse file data may have but the table's bitmap may not.
  zero[pairs] &= 0x0F;
  m_source->Override(0, zero);
  EXPECT_EQ(QueryMftBitmap(m_source.get(), m_source->Volume(), 0, 8 + 4096, reply.data(), &returned),
            STATUS_FILE_INVALID);
}

// A file system that answers a record of the wrong size is not trusted.
TEST_F(DamagedRecords, VolumeDataThatDescribesNoVolume) {
  NTFS_VOLUME_DATA_BUFFER volume = m_source->Volume();
  std::vector<std::uint8_t> list(4096);
  std::uint32_t number = 64;
  // Each change spoils one field and leaves the rest valid, so each has to be refused on its own
  // account. 3000 is not a power of two.
  for (auto change : std::vector<std::function<void(NTFS_VOLUME_DATA_BUFFER&)>>{
           [](auto& v) { v.BytesPerFileRecordSegment = 0; }, [](auto& v) { v.BytesPerCluster = 3000; },
           [](auto& v) { v.BytesPerSector = 0; }, [](auto& v) { v.TotalClusters.QuadPart = 0; }}) {
    NTFS_VOLUME_DATA_BUFFER bad = volume;
    change(bad);
    EXPECT_EQ(QueryNonResidentAttributes(m_source.get(), bad, &number, false, 4096, list.data()),
              STATUS_INVALID_PARAMETER);
  }
  NTFS_VOLUME_DATA_BUFFER other = volume;
  // Twice the size is still a power of two, so the value is plausible by itself and only the
  // records' real size contradicts it.
  other.BytesPerFileRecordSegment *= 2;  // the file system answers records of half that size
  EXPECT_EQ(QueryNonResidentAttributes(m_source.get(), other, &number, false, 4096, list.data()),
            STATUS_BUFFER_TOO_SMALL);
}

}  // namespace
