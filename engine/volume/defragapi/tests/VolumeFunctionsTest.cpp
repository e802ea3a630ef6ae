// The Defrag functions on real volumes through the platform: NTFS metadata
// decoded from the file system's records (compared with sleuthkit), the
// record-number and buffer checks, moves on NTFS and FAT confirmed and
// checked with the file systems' own tools, and the private requests on a
// volume the driver's stand-in mounted.
#include <algorithm>
#include <cstring>
#include <fstream>
#include <set>

#include "driver/contract/NtfsLayout.h"
#include "engine/volume/defragapi/include/ListQueries.h"
#include "engine/volume/defragapi/tests/DefragFixture.h"
#include "win/handles.h"
#include "win/sync.h"

using namespace defragtest;
using namespace ntfstest;
using ntfsrec::Get16;
using ntfsrec::Get32;
using ntfsrec::Get64;

namespace {

class VolumeFunctions : public DefragTest {
 protected:
  static void SetUpTestSuite() {
    m_images = new TempDir();
    m_rich = new RichImage(BuildRichImage(m_images->Path() / "rich.img", 4096));
    CommandResult fat = RunCommand("truncate -s 8M " + Quote(m_images->Path() / "fat.img") +
                                   " && mkfs.fat -F 16 -s 1 " + Quote(m_images->Path() / "fat.img"));
    ASSERT_EQ(fat.exit_code, 0) << fat.output;
  }
  static void TearDownTestSuite() {
    delete m_rich;
    delete m_images;
  }
  void SetUp() override {
    DefragTest::SetUp();
    m_ntfs = m_temp->Path() / "e.img";
    std::filesystem::copy_file(m_rich->path, m_ntfs);
    Attach('e', m_ntfs);
  }
  void TearDown() override {
    if (m_volume != nullptr && m_volume != INVALID_HANDLE_VALUE) NtClose(m_volume);
    DefragTest::TearDown();
  }
  // The NTFS volume opened for reading as the engine does, and its record.
  void OpenNtfs() {
    DWORD options = kOpenPlainRead;
    ASSERT_EQ(DefragOpenVolume('e', 0, &options, &m_volume), 0u);
    EXPECT_EQ(options, kOpenPlainRead);  // unchanged by a plain open
    ASSERT_EQ(DefragQueryNtfsInfo(m_volume, &m_info.Volume), 0u);
    m_info.AccessMode = kAccessPlatformNtfs;
  }
  std::uint32_t Record(const std::string& name) { return m_rich->records.at(name); }

  static TempDir* m_images;
  static RichImage* m_rich;
  std::filesystem::path m_ntfs;
  HANDLE m_volume = nullptr;
  VolumeInfoRecord m_info{};
};

TempDir* VolumeFunctions::m_images = nullptr;
RichImage* VolumeFunctions::m_rich = nullptr;

// Through the platform's file-record requests the answers are those of the
// decoder over the image file, and agree with istat and fls.
TEST_F(VolumeFunctions, MetadataThroughThePlatformAgreesWithSleuthkit) {
  OpenNtfs();
  CImageRecordSource image(m_ntfs);
  EXPECT_EQ(m_info.Volume.BytesPerFileRecordSegment, image.Volume().BytesPerFileRecordSegment);
  EXPECT_EQ(m_info.Volume.TotalClusters.QuadPart, image.Volume().TotalClusters.QuadPart);
  const auto names = FlsNames(m_ntfs);
  int compared = 0;
  for (const auto& [name, record] : m_rich->records) {
    SCOPED_TRACE(name);
    std::vector<std::uint8_t> list(16 + 16 * 1024);
    DWORD returned = 0;
    trevfs::AttributeInformation information{};
    std::vector<std::uint8_t> name_list(8192);
    ASSERT_EQ(
        DefragQueryAllInformation(m_volume, &m_info, record, nullptr, 0, static_cast<DWORD>(list.size()), list.data(),
                                  &returned, &information, static_cast<DWORD>(name_list.size()), name_list.data()),
        0u);
    EXPECT_EQ(information.RecordNumber, record);
    EXPECT_EQ(Get32(name_list.data()), names.count(record));
    // The clusters of the default attribute, as istat lists them.
    const bool folder = name == "sub" || name == "zdir";
    for (const auto& a : Istat(m_ntfs, record)) {
      if (a.resident || a.type != (folder ? 0xA0u : 0x80u) || a.name != (folder ? "$I30" : "")) continue;
      std::vector<std::uint64_t> clusters;
      std::uint64_t vcn = 0;
      for (std::uint32_t i = 0; i < Get32(list.data()); ++i) {
        const std::uint64_t next = Get64(list.data() + 16 + 16 * i), lcn = Get64(list.data() + 24 + 16 * i);
        for (std::uint64_t first = vcn; vcn < next; ++vcn)
          clusters.push_back(lcn == trevfs::kNoLcn ? 0 : lcn + vcn - first);
      }
      clusters.resize(std::min(clusters.size(), a.clusters.size()));
      EXPECT_EQ(clusters, a.clusters);
      ++compared;
    }
    std::vector<std::uint8_t> nonresident(512);
    ULONGLONG number = record;
    EXPECT_EQ(DefragQueryNonResidentAttributesEx(m_volume, &m_info, &number, 512, nonresident.data()), 0u);
    EXPECT_EQ(number, record);
  }

  EXPECT_GE(compared, 9);

  // The bitmap of the table and the attribute definitions.
  std::vector<std::uint8_t> bitmap(8 + 4096);
  DWORD returned = 0;
  ASSERT_EQ(DefragQueryMftBitmap(m_volume, &m_info, 0, static_cast<DWORD>(bitmap.size()), bitmap.data(), &returned),
            0u);
  CommandResult icat = RunCommand("icat -f ntfs " + Quote(m_ntfs) + " 0-176 | wc -c");
  EXPECT_EQ(returned, 8 + std::stoul(icat.output));
  std::vector<std::uint8_t> definitions(4096);
  ASSERT_EQ(DefragQueryAttributeDefinitions(m_volume, &m_info, 4096, definitions.data()), 0u);
  const std::uint32_t count = Get32(definitions.data());
  EXPECT_GE(count, 15u);
  // $DATA (0x80) is there, named, and not always resident; $FILE_NAME (0x30) is.
  bool data = false, file_name = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* d = definitions.data() + 8 + 12 * i;
    const std::u16string text(reinterpret_cast<const char16_t*>(definitions.data() + Get16(d + 8)), Get16(d + 10) / 2);
    if (Get32(d) == 0x80) data = text == u"$DATA" && (Get32(d + 4) & 1) == 0;
    if (Get32(d) == 0x30) file_name = text == u"$FILE_NAME" && (Get32(d + 4) & 1) == 1;
    EXPECT_EQ(Get16(definitions.data() + Get16(d + 8) + Get16(d + 10)), 0);
  }
  EXPECT_TRUE(data);
  EXPECT_TRUE(file_name);
  const DWORD used = Get32(definitions.data() + 4);
  // Too small for the descriptors: 122; room for only some names: 234.
  EXPECT_EQ(DefragQueryAttributeDefinitions(m_volume, &m_info, count * 12 + 7, definitions.data()),
            ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(DefragQueryAttributeDefinitions(m_volume, &m_info, used - 4, definitions.data()), ERROR_MORE_DATA);
  EXPECT_LE(Get32(definitions.data() + 4), used - 4);
  EXPECT_GT(Get32(definitions.data() + 4), count * 12 + 8);
}

// The exported functions clear the caller's whole buffer; the engine's own
// forms build the same lists and leave the bytes past them alone.
TEST_F(VolumeFunctions, ListsWithAndWithoutClearingTheBuffer) {
  OpenNtfs();
  constexpr std::uint8_t kStale = 0xA5;
  // Bytes 4..7 of both lists hold how many bytes the list fills.
  auto expectLists = [&](const std::vector<std::uint8_t>& cleared, const std::vector<std::uint8_t>& kept) {
    const std::uint32_t used = Get32(cleared.data() + 4);
    ASSERT_GE(used, 8u);
    ASSERT_LE(used, cleared.size());
    EXPECT_TRUE(std::equal(cleared.begin(), cleared.begin() + used, kept.begin()));
    EXPECT_TRUE(std::all_of(cleared.begin() + used, cleared.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(kept.begin() + used, kept.end(), [](std::uint8_t b) { return b == kStale; }));
  };
  int folders = 0;
  for (const auto& [name, record] : m_rich->records) {
    SCOPED_TRACE(name);
    std::vector<std::uint8_t> cleared(4096, kStale), kept(4096, kStale);
    ASSERT_EQ(DefragQueryNonResidentAttributes(m_volume, &m_info, record, 4096, cleared.data()), 0u);
    ASSERT_EQ(defragapi::QueryNonResidentAttributeList(m_volume, &m_info, record, 4096, kept.data(), false), 0u);
    expectLists(cleared, kept);
    folders += Get32(cleared.data()) != 0 && Get32(cleared.data() + 8) == 0xA0 ? 1 : 0;
    std::fill(cleared.begin(), cleared.end(), kStale);
    std::fill(kept.begin(), kept.end(), kStale);
    ASSERT_EQ(DefragQueryNameInformation(m_volume, &m_info, record, 0, 4096, cleared.data()), 0u);
    ASSERT_EQ(defragapi::QueryNameList(m_volume, &m_info, record, 4096, kept.data(), false), 0u);
    EXPECT_GE(Get32(kept.data()), 1u);
    expectLists(cleared, kept);
  }
  EXPECT_GE(folders, 1);
}

TEST_F(VolumeFunctions, RecordNumberAndBufferChecks) {
  OpenNtfs();
  const ULONGLONG highest =
      static_cast<ULONGLONG>(m_info.Volume.MftValidDataLength.QuadPart) / m_info.Volume.BytesPerFileRecordSegment - 1;
  std::vector<std::uint8_t> list(4096);
  DWORD returned = 0;
  trevfs::AttributeInformation information{};
  // The reserved value is checked before the buffer size.
  EXPECT_EQ(DefragQueryNameInformation(m_volume, &m_info, 5, 1, 4, list.data()), ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(DefragQueryNameInformation(m_volume, &m_info, 5, 0, 31, list.data()), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(DefragQueryNameInformation(m_volume, &m_info, highest + 1, 0, 4096, list.data()), ERROR_FILE_NOT_FOUND);
  // Above the highest number, the extent query takes the highest.
  EXPECT_EQ(DefragQueryExtentInformationEx(m_volume, &m_info, highest + 1000, nullptr, 0, 4096, list.data(), &returned,
                                           &information),
            0u);
  EXPECT_LE(information.RecordNumber, highest);
  // A table too large for 32-bit record numbers.
  VolumeInfoRecord huge = m_info;
  huge.Volume.MftValidDataLength.QuadPart = (1ll << 33) * m_info.Volume.BytesPerFileRecordSegment;
  EXPECT_EQ(DefragQueryExtentInformationEx(m_volume, &huge, 5, nullptr, 0, 4096, list.data(), &returned, &information),
            1150u);
  EXPECT_EQ(DefragQueryNameInformation(m_volume, &huge, 5, 0, 4096, list.data()), ERROR_OLD_WIN_VERSION);
  // Access modes: the decoding-only functions refuse the driver's mode.
  VolumeInfoRecord driver = m_info, none = m_info;
  driver.AccessMode = kAccessSupportDriver;
  none.AccessMode = 0;
  ULONGLONG number = 5;
  EXPECT_EQ(DefragQueryNonResidentAttributesEx(m_volume, &driver, &number, 4096, list.data()),
            ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(DefragQueryNonResidentAttributesEx(m_volume, &none, &number, 4096, list.data()), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DefragQueryNonResidentAttributesEx(m_volume, &m_info, &number, 7, list.data()), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(DefragQueryNonResidentAttributes(m_volume, &m_info, 5, 7, list.data()), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(DefragQueryMftBitmap(m_volume, &none, 0, 4096, list.data(), &returned), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DefragOfflineMoveFile(m_volume, &m_info, 64, nullptr, 0, 100, 1), ERROR_INVALID_PARAMETER);
  WCHAR name[8];
  BYTE length = 8;
  const trevfs::AttributeSelector index{0xA0, 1, 0};
  EXPECT_EQ(DefragQueryAttributeName(m_volume, &driver, Record("sub"), &index, name, &length),
            ERROR_CALL_NOT_IMPLEMENTED);
  EXPECT_EQ(DefragQueryAttributeName(m_volume, &none, Record("sub"), &index, name, &length), ERROR_INVALID_PARAMETER);

  // The attribute-name capacity: 3 characters of "$I30" fit.
  length = 3;
  std::memset(name, 0, sizeof name);
  EXPECT_EQ(DefragQueryAttributeName(m_volume, &m_info, Record("sub"), &index, name, &length), ERROR_MORE_DATA);
  EXPECT_EQ(length, 3);
  EXPECT_EQ(std::u16string(name), u"$I3");
  length = 8;
  EXPECT_EQ(DefragQueryAttributeName(m_volume, &m_info, Record("sub"), &index, name, &length), 0u);
  EXPECT_EQ(length, 4);
  EXPECT_EQ(std::u16string(name, 4), u"$I30");

  // A directory without a selector: its index allocation, with the directory bit.
  ASSERT_EQ(DefragQueryExtentInformationEx(m_volume, &m_info, Record("sub"), nullptr, 0, 4096, list.data(), &returned,
                                           &information),
            0u);
  EXPECT_NE(information.FileAttributes & 0x10, 0u);
  EXPECT_GE(Get32(list.data()), 1u);

  // An extension record: the nearest base record below; the name query for
  // the number as given then fails.
  std::uint32_t extension = 0;
  CImageRecordSource image(m_ntfs);
  for (std::uint32_t n = Record("manystreams") + 1; n < image.RecordCount() && extension == 0; ++n) {
    const auto raw = image.RawRecord(n);
    if (!raw.empty() && (Get16(raw.data() + 22) & 1) && Get64(raw.data() + 32) != 0) extension = n;
  }
  ASSERT_NE(extension, 0u);
  std::vector<std::uint8_t> names(4096);
  EXPECT_EQ(DefragQueryAllInformation(m_volume, &m_info, extension, nullptr, 0, 4096, list.data(), &returned,
                                      &information, 4096, names.data()),
            2u);
  EXPECT_EQ(information.RecordNumber, Record("manystreams"));
}

// Moves a run of a file through the platform, confirmed by the function;
// the image stays clean and the file reads back whole.
TEST_F(VolumeFunctions, OnlineMoveOnNtfs) {
  OpenNtfs();
  HANDLE writable = Open(u"\\??\\E:", GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(writable);
  HANDLE file = Open(u"\\??\\E:\\frag1", GENERIC_READ);
  ASSERT_TRUE(file);
  const std::string before =
      RunCommand("icat -f ntfs " + Quote(m_ntfs) + " " + std::to_string(Record("frag1")) + " | md5sum").output;
  std::vector<std::uint8_t> extents(16 + 16 * 64);
  DWORD returned = 0;
  ASSERT_EQ(DefragOnlineQueryExtentInformation(file, 0, static_cast<DWORD>(extents.size()), extents.data(), &returned),
            0u);
  const std::uint32_t count = Get32(extents.data());
  ASSERT_GE(count, 2u);
  EXPECT_EQ(returned, 16 + 16 * count);
  const std::uint64_t clusters = Get64(extents.data() + 16 + 16 * (count - 1));
  // Free room: the last free clusters of the bitmap.
  std::vector<std::uint8_t> bitmap(16 + 8192);
  ASSERT_EQ(DefragQueryAllocationBitmap(m_volume, 0, static_cast<DWORD>(bitmap.size()), bitmap.data(), &returned), 0u);
  const std::uint64_t total = Get64(bitmap.data() + 8);
  std::uint64_t target = 0;
  for (std::uint64_t lcn = total - clusters; lcn > 0; --lcn) {
    bool free = true;
    for (std::uint64_t i = 0; i < clusters && free; ++i) free = !(bitmap[16 + (lcn + i) / 8] & (1 << ((lcn + i) % 8)));
    if (free) {
      target = lcn;
      break;
    }
  }
  ASSERT_NE(target, 0u);
  ASSERT_EQ(DefragOnlineMoveFile(writable, file, 0, target, static_cast<DWORD>(clusters)), 0u);
  ASSERT_EQ(DefragOnlineQueryExtentInformation(file, 0, static_cast<DWORD>(extents.size()), extents.data(), &returned),
            0u);
  EXPECT_EQ(Get32(extents.data()), 1u);
  EXPECT_EQ(Get64(extents.data() + 24), target);
  // A move onto clusters in use is refused.
  EXPECT_NE(DefragOnlineMoveFile(writable, file, 0, 0, 1), 0u);
  // A small bitmap buffer gives the part that fit and 234.
  EXPECT_EQ(DefragQueryAllocationBitmap(m_volume, 0, 16 + 8, bitmap.data(), &returned), ERROR_MORE_DATA);
  EXPECT_EQ(returned, 24u);
  ULONGLONG reference = 0;
  EXPECT_EQ(DefragQueryFileId(m_volume, file, &reference), 0u);
  EXPECT_EQ(reference & 0x0000FFFFFFFFFFFFull, Record("frag1"));
  NtClose(file);
  NtClose(writable);
  NtClose(m_volume);
  m_volume = nullptr;
  CommandResult check = RunCommand("ntfsfix -n " + Quote(m_ntfs));
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_EQ(RunCommand("icat -f ntfs " + Quote(m_ntfs) + " " + std::to_string(Record("frag1")) + " | md5sum").output,
            before);
}

TEST_F(VolumeFunctions, OnlineMoveOnFat) {
  const std::filesystem::path fat = m_temp->Path() / "d.img";
  std::filesystem::copy_file(m_images->Path() / "fat.img", fat);
  std::vector<std::uint8_t> bytes(40 * 512);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
  {
    std::ofstream(m_temp->Path() / "data.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  ASSERT_EQ(RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(fat) + " " + Quote(m_temp->Path() / "data.bin") +
                       " ::/DATA.BIN")
                .exit_code,
            0);
  Attach('d', fat);
  HANDLE volume = Open(u"\\??\\D:", GENERIC_READ | GENERIC_WRITE);
  ASSERT_TRUE(volume);
  HANDLE file = Open(u"\\??\\D:\\DATA.BIN", GENERIC_READ);
  ASSERT_TRUE(file);
  std::vector<std::uint8_t> extents(16 + 16 * 8);
  DWORD returned = 0;
  ASSERT_EQ(DefragOnlineQueryExtentInformation(file, 0, static_cast<DWORD>(extents.size()), extents.data(), &returned),
            0u);
  const std::uint64_t first = Get64(extents.data() + 24);
  // Move clusters 10..19 of the file far away.
  const std::uint64_t target = first + 2000;
  ASSERT_EQ(DefragOnlineMoveFile(volume, file, 10, target, 10), 0u);
  ASSERT_EQ(DefragOnlineQueryExtentInformation(file, 10, static_cast<DWORD>(extents.size()), extents.data(), &returned),
            0u);
  EXPECT_EQ(Get64(extents.data() + 8), 10u);
  EXPECT_EQ(Get64(extents.data() + 24), target);
  NtClose(file);
  NtClose(volume);
  CommandResult check = RunCommand("fsck.fat -n " + Quote(fat));
  EXPECT_EQ(check.exit_code, 0) << check.output;
  ASSERT_EQ(
      RunCommand("MTOOLS_SKIP_CHECK=1 mcopy -n -i " + Quote(fat) + " ::/DATA.BIN " + Quote(m_temp->Path() / "back.bin"))
          .exit_code,
      0);
  EXPECT_EQ(ReadFileBytes(m_temp->Path() / "back.bin"), bytes);
}

// On a volume the platform's NTFS has, the open for moves takes it from its
// file system, but no driver mounts it: step 771 and 1005. With a file
// open on it, the lock is refused: 644 and a sharing violation.
TEST_F(VolumeFunctions, OpenForMovesWithoutTheDriversFileSystem) {
  const DWORD check = trevfs::CheckValueFromLoadStamp(m_control->load_stamp);
  DWORD options = kOpenForMoves;
  HANDLE volume = nullptr;
  EXPECT_EQ(DefragOpenVolume('e', check, &options, &volume), ERROR_UNRECOGNIZED_VOLUME);
  EXPECT_EQ(options, kStepNotMounted);
  EXPECT_EQ(volume, INVALID_HANDLE_VALUE);

  HANDLE busy = Open(u"\\??\\E:\\frag0", GENERIC_READ);
  ASSERT_TRUE(busy);
  options = kOpenForMoves;
  EXPECT_EQ(DefragOpenVolume('e', check, &options, &volume), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(options, kStepLockRefused);
  NtClose(busy);
  CommandResult fix = RunCommand("ntfsfix -n " + Quote(m_ntfs));
  EXPECT_EQ(fix.exit_code, 0) << fix.output;
}

// A volume the driver's stand-in mounted: the open for moves ends at step
// 655, and the private requests carry their layouts.
TEST_F(VolumeFunctions, DriverMountedVolume) {
  auto fs = AddDriverFileSystem('F');
  Attach('f', m_images->Path() / "fat.img");
  const DWORD check = trevfs::CheckValueFromLoadStamp(m_control->load_stamp);
  DWORD options = kOpenForMoves | kOpenKeepMounted;
  HANDLE volume = nullptr;
  ASSERT_EQ(DefragOpenVolume('f', check, &options, &volume), 0u);
  EXPECT_EQ(options, kStepLockedMounted);
  trevfs::OpenVolumeRequest open;
  std::memcpy(&open, m_control->last_input[trevfs::IOCTL_TREVFS_OPEN_VOLUME_FOR_MOUNT].data(), 16);
  EXPECT_EQ(open.KeepMounted, 1u);
  EXPECT_EQ(open.CheckValue, check);

  VolumeInfoRecord info{};
  info.Volume.BytesPerFileRecordSegment = 1024;
  info.Volume.MftValidDataLength.QuadPart = 1024 * 1000;
  info.AccessMode = kAccessSupportDriver;
  // The extent query: the request carries record, first VCN and selector;
  // the information comes back from the request.
  fs->reply.assign(48, 0);
  const std::uint32_t one = 1;
  std::memcpy(fs->reply.data(), &one, 4);
  std::vector<std::uint8_t> list(4096);
  DWORD returned = 0;
  trevfs::AttributeInformation information{};
  const trevfs::AttributeSelector selector{0x80, 2, 0};
  ASSERT_EQ(
      DefragQueryExtentInformationEx(volume, &info, 5000, &selector, 7, 4096, list.data(), &returned, &information),
      0u);
  EXPECT_EQ(returned, 48u);
  trevfs::ExtentQueryRequest request;
  std::memcpy(&request, fs->last_input[trevfs::FSCTL_TREVFS_QUERY_EXTENTS].data(), 80);
  EXPECT_EQ(request.RecordNumber, 999u);  // clamped to the highest
  EXPECT_EQ(request.FirstVcn, 7u);
  EXPECT_EQ(request.TypeCode, 0x80u);
  EXPECT_EQ(request.NameOrdinal, 2u);
  EXPECT_EQ(information.RecordNumber, 999u);
  EXPECT_EQ(information.NumberOfLinks, 3u);
  // A list that did not fit: the part and 234.
  fs->answer = STATUS_BUFFER_OVERFLOW;
  EXPECT_EQ(DefragQueryNameInformation(volume, &info, 12, 0, 64, list.data()), ERROR_MORE_DATA);
  EXPECT_EQ(Get64(fs->last_input[trevfs::FSCTL_TREVFS_QUERY_NAMES].data()), 12u);
  fs->answer = STATUS_SUCCESS;
  EXPECT_EQ(DefragOfflineMoveFile(volume, &info, 64, &selector, 3, 500, 9), 0u);
  trevfs::OfflineMoveRequest move;
  std::memcpy(&move, fs->last_input[trevfs::FSCTL_TREVFS_OFFLINE_MOVE].data(), 40);
  EXPECT_EQ(move.RecordNumber, 64u);
  EXPECT_EQ(move.TypeCode, 0x80u);
  EXPECT_EQ(move.NameOrdinal, 2u);
  EXPECT_EQ(move.FirstVcn, 3u);
  EXPECT_EQ(move.TargetLcn, 500u);
  EXPECT_EQ(move.ClusterCount, 9u);
  EXPECT_EQ(DefragOfflineMoveFile(volume, &info, 1000, nullptr, 0, 0, 1), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(DefragOfflineComplete(volume), 0u);

  // File identity from the driver: an 8-byte reply is the number; a reply
  // of another size leaves it; the zero-file request names the file.
  const HANDLE file = reinterpret_cast<HANDLE>(std::uintptr_t{0x51});
  const std::uint64_t number = 0x0002000000000123ull;
  fs->reply.assign(8, 0);
  std::memcpy(fs->reply.data(), &number, 8);
  ULONGLONG reference = 0;
  EXPECT_EQ(DefragQueryFileId(volume, file, &reference), 0u);
  EXPECT_EQ(reference, number);
  EXPECT_EQ(Get64(fs->last_input[trevfs::FSCTL_TREVFS_QUERY_FILE_ID].data()), 0x51u);
  fs->reply.assign(4, 0);
  reference = 7;
  EXPECT_EQ(DefragQueryFileId(volume, file, &reference), 0u);
  EXPECT_EQ(reference, 7u);
  fs->reply.clear();
  EXPECT_EQ(DefragZeroFile(volume, file), 0u);
  EXPECT_EQ(Get64(fs->last_input[trevfs::FSCTL_TREVFS_ZERO_FILE].data()), 0x51u);
  // The driver's mode of the metadata queries sends its requests.
  fs->reply.assign(16, 0);
  const std::uint32_t bitmap_start = 64;
  std::memcpy(fs->reply.data(), &bitmap_start, 4);
  DWORD bitmap_bytes = 0;
  EXPECT_EQ(DefragQueryMftBitmap(volume, &info, 70, 16, list.data(), &bitmap_bytes), 0u);
  EXPECT_EQ(bitmap_bytes, 16u);
  EXPECT_EQ(Get64(fs->last_input[trevfs::FSCTL_TREVFS_QUERY_MFT_BITMAP].data()), 70u);
  EXPECT_EQ(DefragQueryNonResidentAttributes(volume, &info, 33, 64, list.data()), 0u);
  EXPECT_EQ(Get64(fs->last_input[trevfs::FSCTL_TREVFS_QUERY_NONRESIDENT_ATTRIBUTES].data()), 33u);

  // The verification: pending, a wait with a 0 time-out comes back at once
  // and can be repeated; the end is the verification's status.
  trevfs::VerifyRecord verify{};
  EXPECT_EQ(DefragVerifyVolume(volume, &verify), ERROR_IO_PENDING);
  ASSERT_NE(verify.Event, ~std::uint64_t{0});
  EXPECT_EQ(DefragWaitVerifyVolume(&verify, 0), ERROR_TIMEOUT);
  EXPECT_EQ(DefragWaitVerifyVolume(&verify, 0), ERROR_TIMEOUT);
  fs->FinishVerification(STATUS_FILE_CORRUPT_ERROR);
  EXPECT_EQ(DefragWaitVerifyVolume(&verify, 10000), ERROR_FILE_CORRUPT);
  EXPECT_EQ(verify.Event, ~std::uint64_t{0});
  EXPECT_EQ(DefragWaitVerifyVolume(&verify, 0), ERROR_FILE_CORRUPT);  // the stored status
  NtClose(volume);
}

}  // namespace
