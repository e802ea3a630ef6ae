// The mounted volume's requests on a real volume held in memory: the
// driver's answers (the engine's driver path) against the engine's own
// decoder over the same image (its file-system path) for every record; the
// bitmap and verified-map replies at their edges; the attribute
// definitions; zeroing a file's data, checked by ntfs-3g.
#include <set>

#include "driver/tests/RichImageVolumeTest.h"
#include "driver/tests/VolumeFixture.h"
#include "engine/volume/ntfs/NtfsQueries.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "platform/io/tests/VolumeImage.h"

using namespace trevfs;

namespace trevfstest {
namespace {

// The one record where the two answers may differ, so the extent comparison below adjusts the
// decoder's reply for this record and no other.
inline constexpr ULONG kBootFileRecord = 7;

// Calls the driver's request handlers directly with a hand-made request, so no dispatch routine
// chooses the handler from the control code. A test must therefore name a handler and a code that
// belong together.
class MountedVolumeRequestTest : public RichImageVolumeTest<MountedVolumeRequestTest> {
 protected:
  using Handler = NTSTATUS (*)(VolumeControlBlock*, PIRP, PIO_STACK_LOCATION);
  // Sends one request; `information` receives the byte count.
  NTSTATUS Send(Handler handler, ULONG code, PVOID in, ULONG in_length, PVOID out, ULONG out_length,
                ULONG_PTR* information = nullptr) {
    FsControlRequest request(code, in, in_length, out, out_length);
    m_volume.NewRequest();
    const NTSTATUS status = handler(m_volume.Get(), request.irp, request.location);
    // The count is copied whatever the status, because a reply cut short with
    // STATUS_BUFFER_OVERFLOW also reports how many bytes it filled.
    if (information) *information = request.irp->IoStatus.Information;
    return status;
  }
  // The request has neither input nor output. The tests use the verified record map as soon as
  // this returns success, so they rely on the verification being finished by then.
  NTSTATUS Verify() {
    FsControlRequest request(FSCTL_TREVFS_VERIFY_VOLUME, nullptr, 0, nullptr, 0);
    return VerifyVolume(m_volume.Get(), request.irp, request.location);
  }
};

// Takes failures as answers too: a record that the driver refuses must be refused by the decoder
// with the same status. The set of compared kinds is there because a run in which both sides
// refused everything would otherwise pass.
TEST_F(MountedVolumeRequestTest, DriverAndDecoderAnswersAgreeOnEveryRecord) {
  ntfstest::CImageRecordSource source(m_image->path);
  const NTFS_VOLUME_DATA_BUFFER& data = source.Volume();
  const ULONG records = source.RecordCount();
  ASSERT_GT(records, 64u);
  std::set<std::string> compared;
  for (ULONG record = 0; record < records; ++record) {
    // The non-resident attributes of a base record.
    std::vector<UCHAR> ours(512), theirs(512);
    // One buffer is both input and output. The record number fills its first four bytes, the other
    // four input bytes are zero from the vector, and the reply then replaces them with its entry
    // count.
    Put32(ours.data(), record);
    ULONG_PTR information = 0;
    const NTSTATUS listed = Send(QueryNonResidentAttributes, FSCTL_TREVFS_QUERY_NONRESIDENT_ATTRIBUTES, ours.data(), 8,
                                 ours.data(), static_cast<ULONG>(ours.size()), &information);
    std::uint32_t asked = record;
    const NTSTATUS decoded = ntfsrec::QueryNonResidentAttributes(
        &source, data, &asked, false, static_cast<std::uint32_t>(theirs.size()), theirs.data());
    ASSERT_EQ(Hex(listed), Hex(decoded)) << "non-resident attributes of record " << record;
    // Type code 0 asks for the record's default attribute. This selector is present even when the
    // list request fails, so extents are queried for every record.
    std::vector<AttributeSelector> selectors{AttributeSelector{0, 0, 0}};
    if (listed == STATUS_SUCCESS) {
      // The reply is an 8-byte header, whose first four bytes hold the count, followed by 8 bytes
      // for each entry: three attributes give 3 * 8 + 8 = 32 bytes.
      ASSERT_EQ(information, Get32(ours.data()) * 8u + 8) << record;
      EXPECT_TRUE(std::equal(ours.begin(), ours.begin() + static_cast<std::ptrdiff_t>(information), theirs.begin()))
          << "non-resident attributes of record " << record;
      for (ULONG i = 0; i < Get32(ours.data()); ++i) {
        AttributeSelector selector;
        std::memcpy(&selector, ours.data() + 8 + 8 * i, sizeof selector);
        selectors.push_back(selector);
      }
      compared.insert("non-resident lists");
    }
    // The extents of the default attribute and of each non-resident one,
    // from the start and from virtual cluster 3.
    for (const AttributeSelector& selector : selectors) {
      // Starting at 3 makes the answer begin inside a longer attribute, possibly in the middle of
      // a run. For an attribute of three clusters or fewer it lies past the end, where both sides
      // must still return the same status.
      for (const ULONGLONG first_vcn : {0ull, 3ull}) {
        ExtentQueryRequest request{};
        request.RecordNumber = record;
        request.FirstVcn = first_vcn;
        request.TypeCode = selector.TypeCode;
        request.NameOrdinal = selector.NameOrdinal;
        std::vector<UCHAR> our_list(8192), their_list(8192);
        // The request structure is read and also written: the extents go to the output buffer,
        // while the attribute's description comes back in request.Information and is compared
        // separately below.
        const NTSTATUS status = Send(QueryExtents, FSCTL_TREVFS_QUERY_EXTENTS, &request, sizeof request,
                                     our_list.data(), static_cast<ULONG>(our_list.size()), &information);
        std::uint32_t returned = 0;
        AttributeInformation their_information{};
        // The decoder expects a null selector for the default attribute where the driver takes
        // type code 0, so the zero selector is translated here.
        const NTSTATUS expected = ntfsrec::QueryExtents(&source, data, record, selector.TypeCode ? &selector : nullptr,
                                                        first_vcn, static_cast<std::uint32_t>(their_list.size()),
                                                        their_list.data(), &returned, &their_information);
        const std::string what = "extents of record " + std::to_string(record) + " type " +
                                 std::to_string(selector.TypeCode) + ":" + std::to_string(selector.NameOrdinal) +
                                 " from " + std::to_string(first_vcn);
        ASSERT_EQ(Hex(status), Hex(expected)) << what;
        // STATUS_BUFFER_OVERFLOW is a warning and fails NT_SUCCESS, so a list too long for 8192
        // bytes is compared by its status alone.
        if (NT_SUCCESS(status)) {
          ASSERT_EQ(information, returned) << what;
          // The boot file's one run starts at cluster 0 (its run list holds
          // an offset byte of 0, so the run has clusters): the driver
          // reports cluster 0, the decoder a run without clusters.
          if (record == kBootFileRecord)
            for (std::uint32_t at = 16 + 8; at + 8 <= returned; at += 16)
              if (Get64(&their_list[at]) == kNoLcn && Get64(&our_list[at]) == 0) Put64(&their_list[at], 0);
          EXPECT_TRUE(std::equal(our_list.begin(), our_list.begin() + static_cast<std::ptrdiff_t>(returned),
                                 their_list.begin()))
              << what;
          EXPECT_EQ(std::memcmp(&request.Information, &their_information, sizeof their_information), 0) << what;
          compared.insert("extents");
        }
      }
    }
    // The names.
    std::vector<UCHAR> our_names(4096), their_names(4096);
    ULONGLONG number = record;
    const NTSTATUS named = Send(QueryNames, FSCTL_TREVFS_QUERY_NAMES, &number, 8, our_names.data(),
                                static_cast<ULONG>(our_names.size()), &information);
    const NTSTATUS expected =
        ntfsrec::QueryNames(&source, data, record, static_cast<std::uint32_t>(their_names.size()), their_names.data());
    ASSERT_EQ(Hex(named), Hex(expected)) << "names of record " << record;
    if (NT_SUCCESS(named)) {
      // The names reply carries its own length at offset 4. It must equal the byte count of the
      // request, and it bounds the comparison, so bytes behind the reply do not matter.
      const ULONG used = Get32(our_names.data() + 4);
      EXPECT_EQ(information, used) << record;
      EXPECT_TRUE(std::equal(our_names.begin(), our_names.begin() + used, their_names.begin()))
          << "names of record " << record;
      compared.insert("names");
    }
  }
  // Each kind is entered only after a successful answer, so this fails if one of the three was
  // never compared on real data.
  EXPECT_EQ(compared, (std::set<std::string>{"extents", "names", "non-resident lists"}));
}

TEST_F(MountedVolumeRequestTest, BitmapRepliesStartAtAByteAndStopAtTheOutput) {
  const auto total = static_cast<ULONG>(m_volume->TotalClusters);
  // Room for the 16-byte header, one bit for each cluster rounded up to whole bytes, and eight
  // bytes to spare, so that the first query is not cut short.
  std::vector<UCHAR> out(16 + (total + 7) / 8 + 8);
  ULONGLONG start = 13;
  ULONG_PTR information = 0;
  ASSERT_EQ(Send(QueryVolumeBitmap, FSCTL_GET_VOLUME_BITMAP, &start, 8, out.data(), static_cast<ULONG>(out.size()),
                 &information),
            STATUS_SUCCESS);
  // The start is rounded down to a multiple of eight: 13 becomes 8. The count after it runs from
  // this rounded start to the end of the volume, not from the cluster asked for.
  EXPECT_EQ(Get64(out.data()), 8u);
  EXPECT_EQ(Get64(out.data() + 8), total - 8u);
  EXPECT_EQ(information, 16u + (total - 8 + 7) / 8);
  // As the reply starts at a multiple of eight, a cluster keeps its bit position and only its byte
  // moves. Cluster 21 is bit 5 of bitmap byte (21 - 8) / 8 = 1.
  for (ULONG cluster = 8; cluster < total; ++cluster)
    ASSERT_EQ((out[16 + (cluster - 8) / 8] >> (cluster % 8)) & 1, RtlCheckBit(&m_volume->VolumeBitmap, cluster))
        << cluster;
  // A 24-byte output: eight bitmap bytes and the rest left for later.
  std::vector<UCHAR> small(24);
  start = 0;
  EXPECT_EQ(Send(QueryVolumeBitmap, FSCTL_GET_VOLUME_BITMAP, &start, 8, small.data(), 24, &information),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(information, 24u);
  EXPECT_EQ(std::memcmp(small.data() + 16, m_volume->VolumeBitmap.Buffer, 8), 0);
  // The first value is one past the last cluster. The second has only zeros in its low 32 bits, so
  // a handler that cut it to a ULONG would take it for cluster 0 and answer.
  for (const ULONGLONG bad : {ULONGLONG{total}, ULONGLONG{1} << 32})
    EXPECT_EQ(Send(QueryVolumeBitmap, FSCTL_GET_VOLUME_BITMAP, const_cast<ULONGLONG*>(&bad), 8, small.data(), 24),
              STATUS_INVALID_PARAMETER);
  // One byte less than the reply above is refused outright: the output must hold the header and
  // eight bitmap bytes, even though a single bitmap byte would fit in 17.
  EXPECT_EQ(Send(QueryVolumeBitmap, FSCTL_GET_VOLUME_BITMAP, &start, 8, small.data(), 23), STATUS_BUFFER_TOO_SMALL);

  // The verified record map exists only after a successful verification.
  ULONGLONG first_record = 0;
  std::vector<UCHAR> map(4096);
  EXPECT_EQ(Send(QueryVerifiedRecordMap, FSCTL_TREVFS_QUERY_MFT_BITMAP, &first_record, 8, map.data(), 4096),
            STATUS_INVALID_PARAMETER);  // no map: every record is out of range
  ASSERT_EQ(Verify(), STATUS_SUCCESS);
  first_record = 21;
  ASSERT_EQ(
      Send(QueryVerifiedRecordMap, FSCTL_TREVFS_QUERY_MFT_BITMAP, &first_record, 8, map.data(), 4096, &information),
      STATUS_SUCCESS);
  // Record 21 is rounded down to 16, as in the cluster bitmap. This reply has a header of only
  // eight bytes, the starting record without a count, so the bits begin at offset 8.
  EXPECT_EQ(Get64(map.data()), 16u);
  const ULONG bits = m_volume->VerifiedRecordMap.SizeOfBitMap;
  EXPECT_EQ(information, 8u + (bits - 16 + 7) / 8);
  for (ULONG record = 16; record < bits; ++record)
    EXPECT_EQ((map[8 + (record - 16) / 8] >> (record % 8)) & 1, RtlCheckBit(&m_volume->VerifiedRecordMap, record));
  // Nine bytes hold the header and one map byte, the records 16 to 23. Unlike the cluster bitmap,
  // this reply may be cut down to a single byte of bits.
  EXPECT_EQ(Send(QueryVerifiedRecordMap, FSCTL_TREVFS_QUERY_MFT_BITMAP, &first_record, 8, map.data(), 9, &information),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(information, 9u);
  // Clearing the flag leaves the map itself in place, so the refusal comes from the flag and has
  // another status than a record out of range.
  m_volume->VolumeFlags &= ~VolumeFlag::Verified;
  EXPECT_EQ(Send(QueryVerifiedRecordMap, FSCTL_TREVFS_QUERY_MFT_BITMAP, &first_record, 8, map.data(), 4096),
            STATUS_DEVICE_NOT_READY);
}

TEST_F(MountedVolumeRequestTest, VolumeDataAttributeDefinitionsAndNearestRecords) {
  std::vector<UCHAR> out(65535);
  ULONG_PTR information = 0;
  // 96 bytes is the whole NTFS_VOLUME_DATA_BUFFER. The request gives all of it or nothing, as the
  // call with 95 bytes shows.
  ASSERT_EQ(Send(QueryNtfsVolumeData, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, out.data(), 96, &information),
            STATUS_SUCCESS);
  EXPECT_EQ(information, 96u);
  EXPECT_EQ(std::memcmp(out.data(), &m_volume->VolumeData, 96), 0);
  EXPECT_EQ(Send(QueryNtfsVolumeData, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, out.data(), 95), STATUS_BUFFER_TOO_SMALL);

  // The definition file of a mkntfs volume has 2,560 bytes: a 65,535-byte
  // output takes all of them, as does one of just that size.
  std::vector<std::uint8_t> definitions;
  // Record 4 is the attribute definition file. Its contents are read here through its data
  // attribute, which gives a reference that does not come from the handler under test.
  ASSERT_EQ(DataOf(m_volume, 4, kTypeData, 0, &definitions), STATUS_SUCCESS);
  ASSERT_EQ(definitions.size(), 2560u);
  for (const ULONG length : {65535u, 2560u}) {
    // Refilled before each length, so that the second pass cannot succeed on bytes the first one
    // left in the buffer.
    std::fill(out.begin(), out.end(), 0xEE);
    ASSERT_EQ(Send(QueryAttributeDefinitions, FSCTL_TREVFS_QUERY_ATTRIBUTE_DEFINITIONS, nullptr, 0, out.data(), length,
                   &information),
              STATUS_SUCCESS)
        << length;
    EXPECT_EQ(information, 2560u);
    EXPECT_TRUE(std::equal(definitions.begin(), definitions.end(), out.begin())) << length;
  }
  // A buffer one byte short gets an error and not the part that fits, in contrast to the bitmap
  // requests.
  EXPECT_EQ(Send(QueryAttributeDefinitions, FSCTL_TREVFS_QUERY_ATTRIBUTE_DEFINITIONS, nullptr, 0, out.data(), 2559),
            STATUS_BUFFER_TOO_SMALL);

  // An extent query for a record not in use answers for the nearest lower
  // record in use and names it.
  // (A record that is no base record, right after one with data.)
  std::vector<ExtentPair> extents;
  ULONG unused = 24;
  // The buffer pointer is passed by address, so it is set back to the scratch record before every
  // read. When the search stops at a match, extents holds the list of the record just below, which
  // the reply is checked against.
  for (PUCHAR buffer = m_volume->ScratchRecord; unused + 1 < m_volume->MftRecordCount;
       ++unused, buffer = m_volume->ScratchRecord)
    if (ReadFileRecord(m_volume.Get(), unused, true, &buffer) == STATUS_NO_SUCH_FILE &&
        ExtentsOf(m_volume, unused - 1, 0, 0, &extents) == STATUS_SUCCESS)
      break;
  ExtentQueryRequest request{};
  request.RecordNumber = unused;
  ASSERT_EQ(Send(QueryExtents, FSCTL_TREVFS_QUERY_EXTENTS, &request, sizeof request, out.data(), 4096), STATUS_SUCCESS);
  EXPECT_EQ(request.Information.RecordNumber, unused - 1);
  EXPECT_EQ(Get32(out.data()), extents.size());
  // Record 0 with a first cluster of 2^32, which is past the end of the data. Cut to 32 bits it
  // would be cluster 0 and the request would succeed.
  request = {};
  request.FirstVcn = 1ull << 32;
  EXPECT_EQ(Send(QueryExtents, FSCTL_TREVFS_QUERY_EXTENTS, &request, sizeof request, out.data(), 4096),
            STATUS_END_OF_FILE);
  // The first cluster is still out of range here, so the status also shows that the input length
  // is checked before the range.
  EXPECT_EQ(Send(QueryExtents, FSCTL_TREVFS_QUERY_EXTENTS, &request, sizeof request - 1, out.data(), 4096),
            STATUS_BUFFER_TOO_SMALL);
}

// Zeroing a non-resident file keeps its size and clusters (the volume
// still verifies) and ntfs-3g then reads zeros; a record not in use has
// nothing to zero.
TEST_F(MountedVolumeRequestTest, ZeroingAFileKeepsItsClustersAndReadsAsZeros) {
  const ULONG hard = m_image->records.at("hard");
  std::vector<ExtentPair> before, after;
  ASSERT_EQ(ExtentsOf(m_volume, hard, kTypeData, 0, &before), STATUS_SUCCESS);
  ASSERT_EQ(ZeroFileData(m_volume.Get(), hard), STATUS_SUCCESS);
  AttributeQuery sizes{};
  ASSERT_EQ(ExtentsOf(m_volume, hard, kTypeData, 0, &after, &sizes), STATUS_SUCCESS);
  // NTFS reads everything between the initialized size and the data size as zeros. With the
  // initialized size at 0, the whole file of 12,288 bytes reads as zeros, whatever its clusters
  // hold.
  EXPECT_EQ(sizes.InitializedSize, 0u);
  EXPECT_EQ(sizes.DataSize, 3u * 4096);
  EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(ExtentPair)), 0);
  EXPECT_EQ(Verify(), STATUS_SUCCESS);
  // The volume lives in memory and the tools need a file, so its current bytes are written out
  // after the change.
  const auto copy = m_dir->Path() / "zeroed.img";
  iotest::WriteHostFile(copy, m_disk.bytes);
  const auto host = m_dir->Path() / "zeroed.bin";
  ntfstest::RunCommand("{ ntfscat -i " + std::to_string(hard) + " " + ntfstest::Quote(copy) + " 2>/dev/null; } > " +
                       ntfstest::Quote(host));
  // Comparing whole vectors checks the length as well: an empty or shortened output from ntfscat
  // fails here.
  EXPECT_EQ(ntfstest::ReadFileBytes(host), std::vector<std::uint8_t>(3 * 4096, 0));
  // With -n the tool only reports and leaves the copy as it is. The result is taken from its
  // message.
  iotest::RunResult fix = iotest::Run("ntfsfix -n " + iotest::Quote(copy));
  EXPECT_NE(fix.output.find("processed successfully"), std::string::npos) << fix.output;
  // Searches down from the last record for one not in use, again resetting the buffer pointer
  // before each read.
  ULONG unused = m_volume->MftRecordCount - 1;
  for (PUCHAR buffer = m_volume->ScratchRecord;
       ReadFileRecord(m_volume.Get(), unused, false, &buffer) != STATUS_NO_SUCH_FILE; buffer = m_volume->ScratchRecord)
    --unused;
  EXPECT_EQ(ZeroFileData(m_volume.Get(), unused), STATUS_NO_SUCH_FILE);
}

}  // namespace
}  // namespace trevfstest
