// The boot-time move on real mkntfs volumes: ordinary and sparse files,
// files whose data continues in extension records, named streams,
// directories, the MFT (its boot-sector part and the rest), its mirror and
// the bitmap file, each moved and then checked by ntfs-3g's and
// sleuthkit's tools and by the driver's own verification; the refusals;
// a run list that no longer fits its record; failed writes after the
// bitmap claim; and a mover stopped after each of its writes.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "driver/tests/VolumeFixture.h"
#include "engine/volume/ntfs/tests/NtfsTestImage.h"
#include "platform/io/BlockDevice.h"
#include "platform/io/ntfs/NtfsVolume.h"
#include "platform/io/tests/VolumeImage.h"
#include "tests/support/include/WriteKill.h"

// libntfs-3g's C headers declare names the Windows types also use.
namespace ntfs3g {
extern "C" {
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/types.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}
}  // namespace ntfs3g
#undef min
#undef max

using namespace trevfs;

namespace trevfstest {
namespace {

// One attribute's clusters by virtual cluster (0 for a hole).
using ClusterMap = std::vector<std::uint64_t>;

struct Selector {
  std::string name;  // a file of the rich image, or a system file's own name
  ULONG record;
  ULONG type;
  ULONG ordinal;
  std::string stream = "";  // the attribute's name as istat shows it
};

class OfflineMoveTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    m_dir = new ntfstest::TempDir;
    m_image = new ntfstest::RichImage(ntfstest::BuildRichImage(m_dir->Path() / "base.img", 4096));
    m_contents = new std::map<std::string, std::vector<std::uint8_t>>;
    for (const auto& [name, record] : m_image->records) {
      if (name == "sub" || name == "zdir" || name == "empty") continue;
      (*m_contents)[name] = Cat(m_image->path, record);
    }
    if (DriverState.MaxIoSize == 0) DriverState.MaxIoSize = kDefaultMaxIoSize;
    if (DriverState.MftZoneReservation == 0) DriverState.MftZoneReservation = 1;
  }
  static void TearDownTestSuite() {
    delete m_contents;
    delete m_image;
    delete m_dir;
  }

  // ntfscat -f: a volume that a stopped move left dirty is read all the same.
  static std::vector<std::uint8_t> Cat(const std::filesystem::path& image, ULONG record) {
    const auto host = m_dir->Path() / "cat.bin";
    ntfstest::RunCommand("{ ntfscat -f -i " + std::to_string(record) + " " + ntfstest::Quote(image) +
                         " 2>/dev/null; } > " + ntfstest::Quote(host));
    return ntfstest::ReadFileBytes(host);
  }

  // A fresh copy of the image, opened as drive Y:.
  void OpenCopy() {
    m_path = m_dir->Path() / (std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + ".img");
    std::filesystem::copy_file(m_image->path, m_path, std::filesystem::copy_options::overwrite_existing);
    Open(m_path);
  }
  void Open(const std::filesystem::path& path) {
    PDEVICE_OBJECT storage = AttachImage(m_dir->Path() / "prefix", 'y', path);
    ASSERT_NE(storage, nullptr);
    std::string error;
    ASSERT_TRUE(m_volume.Open(storage, &error)) << error;
  }

  ULONG Record(const std::string& name) const { return m_image->records.at(name); }

  ClusterMap Clusters(const Selector& s) {
    std::vector<ExtentPair> extents;
    EXPECT_EQ(ExtentsOf(m_volume, s.record, s.type, s.ordinal, &extents), STATUS_SUCCESS) << s.name;
    ClusterMap clusters;
    std::uint64_t vcn = 0;
    for (const ExtentPair& extent : extents)
      for (const std::uint64_t first = vcn; vcn < extent.NextVcn; ++vcn)
        clusters.push_back(extent.Lcn == kNoLcn ? 0 : extent.Lcn + (vcn - first));
    return clusters;
  }

  // The first stretch of `count` free clusters at or after `from`.
  ULONG FreeStretch(ULONG count, ULONG from) {
    const auto total = static_cast<ULONG>(m_volume->TotalClusters);
    for (ULONG start = from; start + count <= total; ++start) {
      ULONG run = 0;
      while (run < count && !RtlCheckBit(&m_volume->VolumeBitmap, start + run)) ++run;
      if (run == count) return start;
      start += run;
    }
    ADD_FAILURE() << "no free stretch of " << count;
    return 0;
  }

  NTSTATUS Move(ULONGLONG record, ULONG type, ULONG ordinal, ULONGLONG first_vcn, ULONGLONG target, ULONG count,
                ULONG input_length = sizeof(OfflineMoveRequest)) {
    OfflineMoveRequest request{};
    request.RecordNumber = record;
    request.TypeCode = type;
    request.NameOrdinal = static_cast<std::uint16_t>(ordinal);
    request.FirstVcn = first_vcn;
    request.TargetLcn = target;
    request.ClusterCount = count;
    FsControlRequest fsctl(FSCTL_TREVFS_OFFLINE_MOVE, &request, input_length, nullptr, 0);
    m_volume.NewRequest();
    return MoveClustersOffline(m_volume.Get(), fsctl.irp, fsctl.location);
  }

  static ntfstest::TempDir* m_dir;
  static ntfstest::RichImage* m_image;
  static std::map<std::string, std::vector<std::uint8_t>>* m_contents;
  std::filesystem::path m_path;
  TestVolume m_volume;
};
ntfstest::TempDir* OfflineMoveTest::m_dir = nullptr;
ntfstest::RichImage* OfflineMoveTest::m_image = nullptr;
std::map<std::string, std::vector<std::uint8_t>>* OfflineMoveTest::m_contents = nullptr;

// The clusters of the window [first, first + allocated count) after a
// move: the allocated ones at the target in order, the holes kept.
ClusterMap Relocated(const ClusterMap& before, ULONG first, ULONG count, ULONG target) {
  ClusterMap after = before;
  ULONG moved = 0;
  for (std::size_t vcn = first; vcn < after.size() && moved < count; ++vcn)
    if (after[vcn] != 0) after[vcn] = target + moved++;
  return after;
}

ULONG AllocatedFrom(const ClusterMap& clusters, ULONG first, ULONG last_exclusive) {
  return static_cast<ULONG>(std::count_if(clusters.begin() + first, clusters.begin() + last_exclusive,
                                          [](std::uint64_t lcn) { return lcn != 0; }));
}

TEST_F(OfflineMoveTest, MovesFilesDirectoriesAndTheMftThenTheToolsAgree) {
  OpenCopy();
  const ULONG boot_part =
      (m_volume->MftMirrBytes - 1) >> m_volume->ClusterShift;  // last cluster the boot sector locates
  struct Case {
    Selector selector;
    ULONG first_vcn;
    int trim;  // clusters left out at each end of the window (negative: the whole attribute from first_vcn)
  };
  const std::vector<Case> cases = {
      {{"frag0", Record("frag0"), kTypeData, 0}, 0, -1},
      {{"bigfrag", Record("bigfrag"), kTypeData, 0}, 7, 9},           // spans several extension records
      {{"holes", Record("holes"), kTypeData, 0}, 0, -1},              // holes between the clusters stay holes
      {{"streams", Record("streams"), kTypeData, 2, "beta"}, 0, -1},  // the named stream "beta"
      {{"sub", Record("sub"), 0, 0, "$I30"}, 0, -1},                  // a directory's index allocation
      {{"$MFT", 0, kTypeData, 0}, 0, -1},                             // its boot-sector part (set below)
      {{"$MFT", 0, kTypeData, 0}, boot_part + 1, -1},                 // the rest
      {{"$MFTMirr", 1, kTypeData, 0}, 0, -1},
      {{"$Bitmap", 6, kTypeData, 0}, 0, -1},
  };
  std::map<std::pair<ULONG, ULONG>, std::pair<Selector, ClusterMap>> expected;  // (record, type) -> clusters
  ULONG mft_target = 0, mirror_target = 0;
  ULONG search_from = static_cast<ULONG>(m_volume->TotalClusters / 3);
  for (const Case& c : cases) {
    const ClusterMap before = Clusters(c.selector);
    ASSERT_LT(c.first_vcn, before.size()) << c.selector.name;
    ULONG count;
    if (c.selector.record == 0 && c.first_vcn == 0)
      count = boot_part + 1;
    else if (c.trim < 0)
      count = AllocatedFrom(before, c.first_vcn, static_cast<ULONG>(before.size()));
    else
      count = AllocatedFrom(before, c.first_vcn, static_cast<ULONG>(before.size()) - c.trim);
    ASSERT_GT(count, 0u) << c.selector.name;
    const ULONG target = FreeStretch(count, search_from);
    search_from = target + count + 3;
    const NTSTATUS status = Move(c.selector.record, c.selector.type, c.selector.ordinal, c.first_vcn, target, count);
    ASSERT_EQ(status, STATUS_SUCCESS) << c.selector.name << " at " << c.first_vcn << ": " << Hex(status);
    EXPECT_EQ(m_volume->VolumeFlags & VolumeFlag::Invalid, 0u);
    const ClusterMap after = Clusters(c.selector);
    EXPECT_EQ(after, Relocated(before, c.first_vcn, count, target)) << c.selector.name;
    EXPECT_TRUE(RtlAreBitsSet(&m_volume->VolumeBitmap, target, count));
    if (c.selector.record == 0 && c.first_vcn == 0) mft_target = target;
    if (c.selector.record == 1) mirror_target = target;
    expected[{c.selector.record, c.selector.type * 16 + c.selector.ordinal}] = {c.selector, after};
  }
  EXPECT_EQ(m_volume->MftLcn, mft_target);
  EXPECT_EQ(m_volume->VolumeData.MftStartLcn.QuadPart, mft_target);
  EXPECT_EQ(m_volume->VolumeData.MftZoneStart.QuadPart, mft_target & ~31u);
  EXPECT_EQ(m_volume->VolumeData.Mft2StartLcn.QuadPart, mirror_target);
  m_volume.Close();

  // Both boot sectors name the new places.
  const auto bytes = ntfstest::ReadFileBytes(m_path);
  for (const std::size_t boot : {std::size_t{0}, bytes.size() - 512}) {
    EXPECT_EQ(Get64(&bytes[boot + 0x30]), mft_target) << "boot sector at " << boot;
    EXPECT_EQ(Get64(&bytes[boot + 0x38]), mirror_target) << "boot sector at " << boot;
  }
  // Every file reads back unchanged, and sleuthkit finds the runs where the
  // driver put them.
  for (const auto& [name, data] : *m_contents) EXPECT_TRUE(Cat(m_path, Record(name)) == data) << name;
  for (const auto& [key, value] : expected) {
    const auto& [selector, clusters] = value;
    const auto attributes = ntfstest::Istat(m_path, selector.record);
    std::vector<std::uint64_t> seen;
    const ULONG type = selector.type == 0 ? kTypeIndexAllocation : selector.type;
    for (const auto& attribute : attributes)
      if (attribute.type == type && !attribute.resident && attribute.name == selector.stream) seen = attribute.clusters;
    ClusterMap want = clusters;
    want.resize(seen.size());
    EXPECT_EQ(seen, want) << selector.name;
  }
  std::string report;
  iotest::RunResult fix = iotest::Run("ntfsfix -n " + iotest::Quote(m_path));
  EXPECT_TRUE(fix.exit_code == 0 && fix.output.find("processed successfully") != std::string::npos) << fix.output;
  iotest::RunResult resize = iotest::Run("ntfsresize --info --force --no-progress-bar " + iotest::Quote(m_path));
  EXPECT_EQ(resize.exit_code, 0) << resize.output;
  // The driver's own check of the moved volume, read afresh from disk.
  Open(m_path);
  FsControlRequest verify(FSCTL_TREVFS_VERIFY_VOLUME, nullptr, 0, nullptr, 0);
  EXPECT_EQ(VerifyVolume(m_volume.Get(), verify.irp, verify.location), STATUS_SUCCESS);
}

// The move of a window that spans several extension records, on a volume
// in memory whose k-th write fails, for every k: before the bitmap claims
// the target nothing is lost and the volume stays trusted; from the claim
// on, the volume is Invalid and no longer Verified.
TEST_F(OfflineMoveTest, AFailedWriteFromTheBitmapClaimOnMakesTheVolumeInvalid) {
  const std::vector<std::uint8_t> base = ntfstest::ReadFileBytes(m_image->path);
  const Selector big{"bigfrag", Record("bigfrag"), kTypeData, 0};
  struct Outcome {
    NTSTATUS status;
    ULONG flags;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> writes;
    std::vector<std::uint64_t> bitmap_clusters;
  };
  auto run = [&](std::size_t failing) {
    MemoryDisk disk;
    disk.bytes = base;
    disk.failing_write = failing;
    CreateMemoryDisk(&disk);
    Outcome outcome{};
    std::string error;
    if (m_volume.Open(disk.device, &error)) {
      const ClusterMap before = Clusters(big);
      const ULONG count = AllocatedFrom(before, 7, static_cast<ULONG>(before.size()) - 9);
      const ULONG target = FreeStretch(count, static_cast<ULONG>(m_volume->TotalClusters / 2));
      VBN vbn;
      LBN lbn;
      ULONG run_count;
      for (ULONG run = 0; FsRtlGetNextMcbEntry(&m_volume->BitmapRunMap, run, &vbn, &lbn, &run_count); ++run)
        for (ULONG i = 0; i < run_count; ++i) outcome.bitmap_clusters.push_back(lbn + i);
      m_volume->VolumeFlags |= VolumeFlag::Verified;
      disk.writes.clear();
      outcome.status = Move(big.record, kTypeData, 0, 7, target, count);
      outcome.flags = m_volume->VolumeFlags;
      outcome.writes = disk.writes;
    } else {
      ADD_FAILURE() << error;
    }
    m_volume.Close();
    DeleteMemoryDisk();
    return outcome;
  };
  const Outcome full = run(0);
  ASSERT_EQ(full.status, STATUS_SUCCESS);
  std::size_t claim = 0;  // the first write of the bitmap, counted from 1
  for (std::size_t i = 0; i < full.writes.size() && claim == 0; ++i) {
    const std::uint64_t cluster = full.writes[i].first / 4096;
    if (std::find(full.bitmap_clusters.begin(), full.bitmap_clusters.end(), cluster) != full.bitmap_clusters.end())
      claim = i + 1;
  }
  ASSERT_GT(claim, 1u);
  ASSERT_LT(claim, full.writes.size());
  for (std::size_t failing = 1; failing <= full.writes.size(); ++failing) {
    const Outcome outcome = run(failing);
    EXPECT_EQ(outcome.status, STATUS_IO_DEVICE_ERROR) << "write " << failing;
    const bool invalid = (outcome.flags & VolumeFlag::Invalid) != 0;
    EXPECT_EQ(invalid, failing >= claim) << "write " << failing << " (the claim is write " << claim << ")";
    EXPECT_EQ((outcome.flags & VolumeFlag::Verified) != 0, !invalid) << "write " << failing;
  }
}

TEST_F(OfflineMoveTest, RefusalsChangeNothing) {
  OpenCopy();
  const ULONG frag = Record("frag1");
  const ClusterMap clusters = Clusters({"frag1", frag, kTypeData, 0});
  const ULONG count = AllocatedFrom(clusters, 0, static_cast<ULONG>(clusters.size()));
  const ULONG free = FreeStretch(count, static_cast<ULONG>(m_volume->TotalClusters / 2));
  const auto total = static_cast<ULONG>(m_volume->TotalClusters);
  FileControlBlock marked{};
  marked.NodeType = kFileNodeType;
  marked.RecordNumber = Record("frag3");
  struct Case {
    const char* what;
    ULONGLONG record;
    ULONG type;
    ULONGLONG first_vcn, target;
    ULONG count;
    NTSTATUS status;
    ULONG input_length = sizeof(OfflineMoveRequest);
    ULONG flags = 0;
  };
  const std::vector<Case> cases = {
      {"short input", frag, kTypeData, 0, free, count, STATUS_BUFFER_TOO_SMALL, sizeof(OfflineMoveRequest) - 1},
      {"record above 32 bits", frag | (1ull << 32), kTypeData, 0, free, count, STATUS_END_OF_FILE},
      {"target above 32 bits", frag, kTypeData, 0, free | (1ull << 32), count, STATUS_END_OF_FILE},
      {"no clusters", frag, kTypeData, 0, free, 0, STATUS_INVALID_PARAMETER},
      {"past the volume's end", frag, kTypeData, 0, total - 1, 2, STATUS_INVALID_PARAMETER},
      {"onto allocated clusters", frag, kTypeData, 0, clusters.front(), count, STATUS_ALREADY_COMMITTED},
      {"a marked file", Record("frag3"), kTypeData, 0, free, 1, STATUS_ACCESS_DENIED},
      {"the boot file", 7, kTypeData, 0, free, 1, STATUS_INVALID_PARAMETER},
      {"the bad-cluster file", 8, kTypeData, 0, free, 1, STATUS_INVALID_PARAMETER},
      {"part of the MFT's boot-sector part", 0, kTypeData, 0, free, ((m_volume->MftMirrBytes - 1) >> 12) + 2,
       STATUS_INVALID_PARAMETER},
      {"the MFT's start on an encrypted volume", 0, kTypeData, 0, free, ((m_volume->MftMirrBytes - 1) >> 12) + 1,
       STATUS_ACCESS_DENIED, sizeof(OfflineMoveRequest), VolumeFlag::EncryptedVolume},
      {"more clusters than the file has", frag, kTypeData, 0, free, count + 1, STATUS_INVALID_PARAMETER},
      {"a window starting in no cluster", frag, kTypeData, clusters.size() + 5, free, 1, STATUS_INVALID_PARAMETER},
  };
  InsertTailList(&m_volume->Blocks, &marked.VolumeLinks);
  InsertTailList(&m_volume->MarkedFiles, &marked.MarkedLinks);
  const std::vector<std::uint8_t> before = ntfstest::ReadFileBytes(m_path);
  for (const Case& c : cases) {
    m_volume->VolumeFlags = VolumeFlag::Verified | c.flags;
    EXPECT_EQ(Hex(Move(c.record, c.type, 0, c.first_vcn, c.target, c.count, c.input_length)), Hex(c.status)) << c.what;
    EXPECT_EQ(m_volume->VolumeFlags, VolumeFlag::Verified | c.flags) << c.what;
    EXPECT_TRUE(ntfstest::ReadFileBytes(m_path) == before) << c.what;
  }
  RemoveEntryList(&marked.MarkedLinks);
  RemoveEntryList(&marked.VolumeLinks);
}

// Gives a record a resident named stream "pad" that takes every byte the
// record has left, through libntfs-3g; with `list`, first an attribute list
// (resident, naming only the record itself).
void FillRecord(const std::filesystem::path& image, ULONG record, bool list = false) {
  ntfs3g::ntfs_volume* volume = ntfs3g::ntfs_mount(image.c_str(), ntfs3g::NTFS_MNT_NONE);
  ASSERT_NE(volume, nullptr);
  ntfs3g::ntfs_inode* inode = ntfs3g::ntfs_inode_open(volume, record);
  ASSERT_NE(inode, nullptr);
  if (list) {
    EXPECT_EQ(ntfs3g::ntfs_inode_add_attrlist(inode), 0);
  }
  ntfs3g::ntfschar* name = nullptr;
  const int length = ntfs3g::ntfs_mbstoucs("pad", &name);
  EXPECT_EQ(ntfs3g::ntfs_attr_add(inode, ntfs3g::AT_DATA, name, static_cast<ntfs3g::u8>(length), nullptr, 0), 0);
  const ntfs3g::u32 left = inode->mrec->bytes_allocated - inode->mrec->bytes_in_use;
  ntfs3g::ntfs_attr* pad = ntfs3g::ntfs_attr_open(inode, ntfs3g::AT_DATA, name, static_cast<ntfs3g::u32>(length));
  EXPECT_NE(pad, nullptr);
  if (pad) {
    EXPECT_EQ(ntfs3g::ntfs_attr_truncate(pad, left), 0);
    ntfs3g::ntfs_attr_close(pad);
  }
  free(name);
  ntfs3g::ntfs_inode_close(inode);
  ntfs3g::ntfs_umount(volume, ntfs3g::FALSE);
}

// Splitting a run of a record that has no byte left makes a run list that
// no longer fits: the move is refused before anything is written, and the
// move of the whole run, whose list keeps its length, still goes through.
TEST_F(OfflineMoveTest, ARunListThatNoLongerFitsItsRecordWritesNothing) {
  m_path = m_dir->Path() / "full-record.img";
  std::filesystem::copy_file(m_image->path, m_path, std::filesystem::copy_options::overwrite_existing);
  const ULONG record = Record("hard");
  FillRecord(m_path, record);
  iotest::RunResult fix = iotest::Run("ntfsfix -n " + iotest::Quote(m_path));
  ASSERT_TRUE(fix.exit_code == 0 && fix.output.find("processed successfully") != std::string::npos) << fix.output;
  Open(m_path);
  PUCHAR buffer = m_volume->ScratchRecord;
  ASSERT_EQ(ReadFileRecord(m_volume.Get(), record, true, &buffer), STATUS_SUCCESS);
  ASSERT_EQ(Get32(buffer + kRecBytesInUse), m_volume->FileRecordSize) << "the record is full";
  const Selector hard{"hard", record, kTypeData, 0};
  const ClusterMap before = Clusters(hard);
  ASSERT_EQ(before.size(), 3u);
  ASSERT_TRUE(before[1] == before[0] + 1 && before[2] == before[1] + 1) << "one run";
  const ULONG target = FreeStretch(3, static_cast<ULONG>(m_volume->TotalClusters / 2));
  m_volume->VolumeFlags = VolumeFlag::Verified;
  const std::vector<std::uint8_t> image_before = ntfstest::ReadFileBytes(m_path);
  EXPECT_EQ(Hex(Move(record, kTypeData, 0, 1, target, 1)), Hex(STATUS_NOT_IMPLEMENTED));
  EXPECT_EQ(m_volume->VolumeFlags, VolumeFlag::Verified);
  EXPECT_FALSE(RtlCheckBit(&m_volume->VolumeBitmap, target));
  EXPECT_EQ(Clusters(hard), before);
  EXPECT_TRUE(ntfstest::ReadFileBytes(m_path) == image_before) << "nothing written";

  ASSERT_EQ(Hex(Move(record, kTypeData, 0, 0, target, 3)), Hex(STATUS_SUCCESS));
  EXPECT_EQ(Clusters(hard), (ClusterMap{target, target + 1, target + 2}));
  m_volume.Close();
  EXPECT_TRUE(Cat(m_path, record) == m_contents->at("hard"));
  fix = iotest::Run("ntfsfix -n " + iotest::Quote(m_path));
  EXPECT_TRUE(fix.exit_code == 0 && fix.output.find("processed successfully") != std::string::npos) << fix.output;
}

// A resident attribute list that names only its own record gives its room
// to the longer run list: the record, full before, is written once, with
// the list gone and the new runs, and the tools find the file whole.
TEST_F(OfflineMoveTest, ALoneAttributeListMakesRoomInTheRecordsOneWrite) {
  const auto padded = m_dir->Path() / "lone-list.img";
  std::filesystem::copy_file(m_image->path, padded, std::filesystem::copy_options::overwrite_existing);
  const ULONG record = Record("hard");
  FillRecord(padded, record, true);
  auto has_list = [&] {
    const auto attributes = ntfstest::Istat(padded, record);
    return std::any_of(attributes.begin(), attributes.end(),
                       [](const ntfstest::IstatAttribute& a) { return a.type == kTypeAttributeList; });
  };
  ASSERT_TRUE(has_list());
  MemoryDisk disk;
  disk.bytes = ntfstest::ReadFileBytes(padded);
  CreateMemoryDisk(&disk);
  std::string error;
  ASSERT_TRUE(m_volume.Open(disk.device, &error)) << error;
  PUCHAR buffer = m_volume->ScratchRecord;
  ASSERT_EQ(ReadFileRecord(m_volume.Get(), record, true, &buffer), STATUS_SUCCESS);
  ASSERT_EQ(Get32(buffer + kRecBytesInUse), m_volume->FileRecordSize) << "the record is full";
  const Selector hard{"hard", record, kTypeData, 0};
  const ClusterMap before = Clusters(hard);
  ASSERT_EQ(before.size(), 3u);
  const ClusterMap mft = Clusters({"$MFT", 0, kTypeData, 0});
  const std::uint64_t record_at = std::uint64_t{record} * m_volume->FileRecordSize;
  const std::uint64_t record_place =
      mft.at(record_at >> m_volume->ClusterShift) * m_volume->ClusterSize + record_at % m_volume->ClusterSize;
  const ULONG target = FreeStretch(1, static_cast<ULONG>(m_volume->TotalClusters / 2));
  m_volume->VolumeFlags = VolumeFlag::Verified;
  disk.writes.clear();
  ASSERT_EQ(Hex(Move(record, kTypeData, 0, 1, target, 1)), Hex(STATUS_SUCCESS));
  EXPECT_EQ(std::count_if(disk.writes.begin(), disk.writes.end(),
                          [&](const std::pair<std::uint64_t, std::uint32_t>& w) {
                            return w.first < record_place + m_volume->FileRecordSize &&
                                   record_place < w.first + w.second;
                          }),
            1);
  EXPECT_EQ(Clusters(hard), (ClusterMap{before[0], target, before[2]}));
  m_volume.Close();
  DeleteMemoryDisk();
  iotest::WriteHostFile(padded, disk.bytes);
  EXPECT_FALSE(has_list());
  EXPECT_TRUE(Cat(padded, record) == m_contents->at("hard"));
  const iotest::RunResult fix = iotest::Run("ntfsfix -n " + iotest::Quote(padded));
  EXPECT_TRUE(fix.exit_code == 0 && fix.output.find("processed successfully") != std::string::npos) << fix.output;
  const iotest::RunResult resize = iotest::Run("ntfsresize --info --force --no-progress-bar " + iotest::Quote(padded));
  EXPECT_EQ(resize.exit_code, 0) << resize.output;
}

// ntfsfix -n finds nothing. A stop between the writes of the two boot
// sectors leaves them naming different MFT places: both describe a whole
// volume (the old place is given back only later), and the checker copies
// the first over the second; the test does the same and checks again.
bool NtfsfixClean(const std::filesystem::path& image) {
  iotest::RunResult fix = iotest::Run("ntfsfix -n " + iotest::Quote(image));
  if (fix.exit_code == 0 && fix.output.find("processed successfully") != std::string::npos) return true;
  if (fix.output.find("alternate boot sector... BAD") == std::string::npos) {
    ADD_FAILURE() << fix.output;
    return false;
  }
  std::vector<std::uint8_t> bytes = ntfstest::ReadFileBytes(image);
  const std::size_t backup = bytes.size() - 512;
  for (std::size_t i = 0; i < 512; ++i)
    if (bytes[i] != bytes[backup + i] && (i < 0x30 || i >= 0x40)) {
      ADD_FAILURE() << "the boot sectors differ at byte " << i;
      return false;
    }
  std::copy(bytes.begin(), bytes.begin() + 512, bytes.begin() + static_cast<std::ptrdiff_t>(backup));
  iotest::WriteHostFile(image, bytes);
  fix = iotest::Run("ntfsfix -n " + iotest::Quote(image));
  EXPECT_TRUE(fix.exit_code == 0 && fix.output.find("processed successfully") != std::string::npos) << fix.output;
  return fix.exit_code == 0;
}

// A mover stopped after its n-th write, for every n of a job that moves a
// file whose data continues in extension records, the MFT's boot-sector
// part, a fragmented file and a directory's index allocation: the platform
// mounts the volume (bringing a mirror that the stop left behind up to
// date, as a checker does, and giving back the clusters the stopped move
// claimed), ntfsfix and ntfsresize find nothing, every file reads back
// unchanged and sleuthkit lists every name. The test suite spreads about 15 stops over the job;
// scripts/crash-rounds stops it after every write.
TEST_F(OfflineMoveTest, AMoverStoppedAfterAnyWriteLeavesEveryFileIntact) {
  auto job = [&]() {
    struct Step {
      Selector selector;
      ULONG first_vcn;
      ULONG trim;
    };
    const std::vector<Step> steps = {
        {{"bigfrag", Record("bigfrag"), kTypeData, 0}, 7, 9},
        {{"$MFT", 0, kTypeData, 0}, 0, 0},
        {{"frag1", Record("frag1"), kTypeData, 0}, 0, 0},
        {{"sub", Record("sub"), 0, 0}, 0, 0},
    };
    ULONG from = static_cast<ULONG>(m_volume->TotalClusters / 2);
    for (const Step& step : steps) {
      const ClusterMap before = Clusters(step.selector);
      const ULONG count = step.selector.record == 0
                              ? ((m_volume->MftMirrBytes - 1) >> m_volume->ClusterShift) + 1
                              : AllocatedFrom(before, step.first_vcn, static_cast<ULONG>(before.size()) - step.trim);
      const ULONG target = FreeStretch(count, from);
      from = target + count;
      if (Move(step.selector.record, step.selector.type, 0, step.first_vcn, target, count) != STATUS_SUCCESS)
        return false;
    }
    return true;
  };
  auto run_child = [&](const std::filesystem::path& image, long kill_at) {
    return RunKilledAtWrite(kill_at, [&] {
      // The child's own findings only: failures the parent saw before the
      // fork must not stop the job.
      PDEVICE_OBJECT storage = AttachImage(m_dir->Path() / "prefix", 'y', image);
      std::string error;
      const bool done = storage && m_volume.Open(storage, &error) && job();
      m_volume.Close();
      return done;
    });
  };
  const std::multimap<std::uint32_t, std::string> names = ntfstest::FlsNames(m_image->path);
  const auto full = m_dir->Path() / "full.img";
  std::filesystem::copy_file(m_image->path, full, std::filesystem::copy_options::overwrite_existing);
  const WriteKillOutcome done = run_child(full, -1);
  ASSERT_TRUE(done.done);
  const long total = done.writes;
  ASSERT_GT(total, 6);
  const long step = std::getenv("CALVORIX_EVERY_WRITE") ? 1 : std::max(1L, total / 15);
  std::printf("the job writes %ld times; stopping it after every %ld\n", total, step);
  const auto round = m_dir->Path() / "round.img";
  for (long kill_at = 1; kill_at <= total; kill_at += step) {
    std::filesystem::copy_file(m_image->path, round, std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(run_child(round, kill_at).killed) << "write " << kill_at;
    std::unique_ptr<win::io::CFileSystemVolume> mounted;
    EXPECT_EQ(Hex(win::io::ntfs::Mount(round, true, &mounted)), Hex(STATUS_SUCCESS)) << "killed at write " << kill_at;
    mounted.reset();
    EXPECT_TRUE(NtfsfixClean(round)) << "killed at write " << kill_at;
    iotest::RunResult resize = iotest::Run("ntfsresize --info --force --no-progress-bar " + iotest::Quote(round));
    // The mount gave back what the stopped move had claimed.
    EXPECT_EQ(resize.exit_code, 0) << "killed at write " << kill_at << "\n" << resize.output;
    for (const auto& [name, data] : *m_contents)
      EXPECT_TRUE(Cat(round, Record(name)) == data) << name << " after a stop at write " << kill_at;
    EXPECT_TRUE(ntfstest::FlsNames(round) == names) << "names after a stop at write " << kill_at;
  }
}

}  // namespace
}  // namespace trevfstest
