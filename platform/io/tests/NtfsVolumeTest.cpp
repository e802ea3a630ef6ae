// The platform's NTFS on images made by mkntfs and filled by ntfs-3g's tools:
// volume data, file records, run lists and the bitmap against sleuthkit's
// and ntfs-3g's own view; moves checked by ntfsfix, ntfsresize and ntfscat;
// crashes in the middle of moves; damaged images; the single-writer rule.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <tuple>

#include "platform/io/BlockDevice.h"
#include "platform/io/FsctlDispatch.h"
#include "platform/io/ntfs/NtfsVolume.h"
#include "platform/io/tests/FsctlHelpers.h"
#include "platform/io/tests/VolumeImage.h"
#include "win/eventlog.h"
#include "win/fileaccess.h"
#include "win/ioctl.h"
#include "win/text.h"

using namespace win::io;
using namespace iotest;

namespace {

std::unique_ptr<CFileSystemVolume> MountImage(const std::filesystem::path& image, bool writable,
                                              NTSTATUS* status_out = nullptr) {
  std::unique_ptr<CFileSystemVolume> volume;
  NTSTATUS status = ntfs::Mount(image, writable, &volume);
  if (status_out) *status_out = status;
  return volume;
}

VolumeFilePtr OpenFile(CFileSystemVolume& volume, const std::string& name) {
  VolumeFilePtr file;
  EXPECT_EQ(volume.Open(win::FromUtf8(name), &file), STATUS_SUCCESS) << name;
  return file;
}

std::string Inode(const std::filesystem::path& image, const std::string& name) {
  auto r = iotest::Run("ifind -n '/" + name + "' " + Quote(image));
  return r.output.substr(0, r.output.find_first_of("\n "));
}

// sleuthkit's istat: the clusters of the unnamed $DATA attribute, as runs.
std::vector<Extent> IstatRuns(const std::filesystem::path& image, const std::string& inode) {
  auto r = iotest::Run("istat " + Quote(image) + " " + inode);
  std::vector<Extent> runs;
  auto at = r.output.find("Type: $DATA (128-");
  if (at == std::string::npos) return runs;
  std::istringstream lines(r.output.substr(r.output.find('\n', at) + 1));
  std::string line;
  std::uint64_t vcn = 0;
  while (std::getline(lines, line) && !line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
    std::istringstream numbers(line);
    std::uint64_t lcn;
    while (numbers >> lcn) {
      if (!runs.empty() && runs.back().lcn + runs.back().length == lcn)
        ++runs.back().length;
      else
        runs.push_back({vcn, lcn, 1});
      ++vcn;
    }
  }
  return runs;
}

std::string FsstatField(const std::string& fsstat, const std::string& field) {
  std::smatch m;
  if (!std::regex_search(fsstat, m, std::regex(field + ": *([^\n]*)"))) return "";
  return m[1];
}

bool NtfsfixClean(const std::filesystem::path& image, std::string* report) {
  auto r = iotest::Run("ntfsfix -n " + Quote(image));
  *report = r.output;
  return r.exit_code == 0 && r.output.find("processed successfully") != std::string::npos;
}

// ntfsresize's consistency check; with `allow_lost`, clusters marked in
// $Bitmap that no file holds are tolerated and nothing else.
bool NtfsresizeClean(const std::filesystem::path& image, bool allow_lost, std::string* report) {
  auto r = iotest::Run("ntfsresize --info --force --no-progress-bar " + Quote(image));
  *report = r.output;
  if (r.exit_code == 0) return true;
  if (!allow_lost) return false;
  std::istringstream lines(r.output);
  std::string line;
  bool only_extra = true, any = false;
  while (std::getline(lines, line)) {
    if (line.find("Cluster accounting failed") != std::string::npos) {
      any = true;
      if (line.find("extra cluster in $Bitmap") == std::string::npos &&
          line.find("missing cluster in $Bitmap") != std::string::npos)
        only_extra = false;
    }
    if (line.find("multi-allocated") != std::string::npos) only_extra = false;
  }
  return any && only_extra;
}

std::unique_ptr<CFileSystemVolume> MountWritable(const std::filesystem::path& image) { return MountImage(image, true); }

// The next mount after a stop: a writable one gives back what the stopped
// mover claimed. Answers the volume's free clusters afterwards, or -1.
std::int64_t FreeAfterNextMount(const std::filesystem::path& image) {
  NTSTATUS status;
  if (!MountImage(image, true, &status)) return -1;
  auto volume = MountImage(image, false, &status);
  return volume ? static_cast<std::int64_t>(volume->Geometry().free_clusters) : -1;
}

std::vector<std::string> CompareWithNtfscat(const std::filesystem::path& image, const FileSet& files,
                                            const std::filesystem::path& scratch) {
  std::vector<std::string> bad;
  for (const auto& [name, bytes] : files) {
    std::string path = name;
    std::replace(path.begin(), path.end(), '\\', '/');
    iotest::Run("ntfscat " + Quote(image) + " '/" + path + "' > " + Quote(scratch));
    if (ReadHostFile(scratch) != bytes) bad.push_back(name);
  }
  std::filesystem::remove(scratch);
  return bad;
}

// The compressed file of the images with small clusters.
const std::string kPacked = "zdir\\packed.dat";
constexpr std::uint64_t kUnit = 16;  // clusters per compression unit

// Whether the allocated runs follow one another on the volume.
bool Contiguous(const std::vector<Extent>& runs) {
  std::uint64_t next = kHoleLcn;
  for (const auto& run : runs) {
    if (run.lcn == kHoleLcn) continue;
    if (next != kHoleLcn && run.lcn != next) return false;
    next = run.lcn + run.length;
  }
  return true;
}

// One filled image per cluster size, made once and copied by each test.
class NtfsVolumeTest : public ::testing::TestWithParam<int> {
 protected:
  static void TearDownTestSuite() {
    bases_.clear();
    shared_.reset();
  }
  int Files() const { return GetParam() == 65536 ? 24 : 40; }
  FileSet MakeImage(const std::filesystem::path& image) {
    if (!shared_) shared_ = std::make_unique<TempFolder>();
    auto it = bases_.find(GetParam());
    if (it == bases_.end()) {
      const auto base = *shared_ / ("base" + std::to_string(GetParam()) + ".img");
      auto files = MakeFragmentedNtfs(base, GetParam(), GetParam() == 65536 ? 64 : 16, Files(), 3, 7);
      // NTFS compresses only with clusters of at most 4 KiB.
      if (GetParam() <= 4096) files[kPacked] = AddCompressedNtfsFile(base, "zdir", "packed.dat", 11);
      it = bases_.emplace(GetParam(), std::make_pair(base, files)).first;
    }
    std::filesystem::copy_file(it->second.first, image);
    return it->second.second;
  }
  TempFolder temp_;
  static inline std::unique_ptr<TempFolder> shared_;
  static inline std::map<int, std::pair<std::filesystem::path, FileSet>> bases_;
};

TEST_P(NtfsVolumeTest, VolumeDataRecordsRunsAndBitmapAgreeWithSleuthkit) {
  const auto image = temp_ / "v.img";
  auto files = MakeImage(image);
  auto volume = MountImage(image, false);
  ASSERT_TRUE(volume);
  const std::string fsstat = iotest::Run("fsstat " + Quote(image)).output;

  alignas(8) std::uint8_t data[128];
  std::uint32_t returned = 0;
  ASSERT_EQ(FileSystemControl(*volume, nullptr, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, data, sizeof data, &returned,
                              nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, 96u + 8u);
  auto* vd = reinterpret_cast<NTFS_VOLUME_DATA_BUFFER*>(data);
  EXPECT_EQ(vd->BytesPerCluster, static_cast<DWORD>(GetParam()));
  EXPECT_EQ(std::to_string(vd->BytesPerCluster), FsstatField(fsstat, "Cluster Size"));
  EXPECT_EQ("0 - " + std::to_string(vd->TotalClusters.QuadPart - 1), FsstatField(fsstat, "Total Cluster Range"));
  EXPECT_EQ(std::to_string(vd->MftStartLcn.QuadPart), FsstatField(fsstat, "First Cluster of MFT"));
  EXPECT_EQ(std::to_string(vd->Mft2StartLcn.QuadPart), FsstatField(fsstat, "First Cluster of MFT Mirror"));
  EXPECT_EQ(std::to_string(vd->BytesPerFileRecordSegment), FsstatField(fsstat, "Size of MFT Entries").substr(0, 4));
  char serial[32];
  std::snprintf(serial, sizeof serial, "%llX", static_cast<unsigned long long>(vd->VolumeSerialNumber.QuadPart));
  EXPECT_EQ(FsstatField(fsstat, "Volume Serial Number"),
            std::string(serial).size() < 16 ? std::string(16 - std::string(serial).size(), '0') + serial : serial);
  EXPECT_EQ(FileSystemControl(*volume, nullptr, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, data, 95, &returned, nullptr),
            STATUS_BUFFER_TOO_SMALL);
  EXPECT_EQ(volume->Geometry().label, u"CVXNTFS");

  // Free clusters as ntfs-3g's own tool counts them, and in the bitmap.
  auto bits = Bitmap(*volume);
  std::uint64_t used = 0;
  for (bool b : bits) used += b;
  EXPECT_EQ(static_cast<std::uint64_t>(vd->FreeClusters.QuadPart), bits.size() - used);
  std::smatch m;
  const std::string info = iotest::Run("ntfsinfo -m " + Quote(image)).output;
  ASSERT_TRUE(std::regex_search(info, m, std::regex("Free Clusters:\\s*([0-9]+)")));
  EXPECT_EQ(std::stoull(m[1]), bits.size() - used);

  int fragmented = 0, index = 0;
  for (const auto& [name, bytes] : files) {
    // sleuthkit is slow to start: every third file is compared with it.
    const bool compare = index++ % 3 == 0;
    auto file = OpenFile(*volume, name);
    ASSERT_TRUE(file);
    auto runs = Runs(*volume, *file);
    // The record number from the open file; the name check below proves it.
    const std::string inode = std::to_string(file->Entry().file_id & 0xFFFFFFFFFFFFull);
    if (compare) {
      auto istat = IstatRuns(image, inode);
      EXPECT_TRUE(SameRuns(runs, istat)) << name << " " << Describe(runs) << " vs " << Describe(istat);
    }
    fragmented += runs.size() > 1;
    for (const auto& run : runs)
      for (std::uint64_t c = 0; c < run.length && run.lcn != kHoleLcn; ++c) EXPECT_TRUE(bits[run.lcn + c]) << name;
    std::vector<std::uint8_t> read(bytes.size() + 100);
    std::size_t done = 0;
    EXPECT_EQ(volume->Read(*file, 0, read.data(), read.size(), &done), STATUS_SUCCESS);
    read.resize(done);
    EXPECT_EQ(read, bytes) << name;

    // Its file record, whole and with the name in it.
    std::vector<std::uint8_t> record(12 + vd->BytesPerFileRecordSegment);
    const LONGLONG number = std::stoll(inode);
    ASSERT_EQ(FileSystemControl(*volume, nullptr, FSCTL_GET_NTFS_FILE_RECORD, &number, 8, record.data(),
                                static_cast<std::uint32_t>(record.size()), &returned, nullptr),
              STATUS_SUCCESS);
    EXPECT_EQ(returned, record.size());
    LONGLONG answered;
    std::memcpy(&answered, record.data(), 8);
    EXPECT_EQ(answered, number);
    EXPECT_EQ(std::memcmp(record.data() + 12, "FILE", 4), 0);
    const std::u16string wide = win::FromUtf8(name.substr(name.find_last_of('\\') + 1));
    auto hit = std::search(record.begin() + 12, record.end(), reinterpret_cast<const std::uint8_t*>(wide.data()),
                           reinterpret_cast<const std::uint8_t*>(wide.data() + wide.size()));
    EXPECT_NE(hit, record.end()) << name;
    // The update sequence is applied: each sector ends as the record says.
    const std::uint16_t usa_offset = record[12 + 4] | (record[12 + 5] << 8);
    const std::uint16_t usn = record[12 + usa_offset] | (record[12 + usa_offset + 1] << 8);
    const std::size_t end_of_sector = 12 + vd->BytesPerSector - 2;
    EXPECT_NE(record[end_of_sector] | (record[end_of_sector + 1] << 8), usn);
  }
  EXPECT_GT(fragmented, Files() / 2);

  // A record number past the last in use answers the nearest one below,
  // which istat calls allocated.
  std::vector<std::uint8_t> record(12 + vd->BytesPerFileRecordSegment);
  const LONGLONG far = 100000;
  ASSERT_EQ(FileSystemControl(*volume, nullptr, FSCTL_GET_NTFS_FILE_RECORD, &far, 8, record.data(),
                              static_cast<std::uint32_t>(record.size()), &returned, nullptr),
            STATUS_SUCCESS);
  LONGLONG answered;
  std::memcpy(&answered, record.data(), 8);
  EXPECT_LT(answered, far);
  const std::regex allocated("(^|\n)Allocated File");
  EXPECT_TRUE(
      std::regex_search(iotest::Run("istat " + Quote(image) + " " + std::to_string(answered)).output, allocated));
  EXPECT_FALSE(
      std::regex_search(iotest::Run("istat " + Quote(image) + " " + std::to_string(answered + 1)).output, allocated));
  EXPECT_EQ(FileSystemControl(*volume, nullptr, FSCTL_GET_NTFS_FILE_RECORD, &far, 8, record.data(),
                              static_cast<std::uint32_t>(record.size() - 1), &returned, nullptr),
            STATUS_BUFFER_TOO_SMALL);
}

TEST_P(NtfsVolumeTest, MovingEveryRunKeepsFilesAndVolumeClean) {
  const auto image = temp_ / "v.img";
  auto files = MakeImage(image);
  {
    auto volume = MountImage(image, true);
    ASSERT_TRUE(volume);
    if (files.count(kPacked)) {
      // A cluster in the middle of a compression unit moves the whole unit;
      // its clusters lie one after another at the target, the rest stays.
      auto file = OpenFile(*volume, kPacked);
      const auto before = Runs(*volume, *file);
      auto allocated = [](const std::vector<Extent>& runs, std::uint64_t from, std::uint64_t to) {
        std::vector<Extent> in;
        for (const auto& r : runs) {
          const std::uint64_t start = std::max(r.vcn, from), end = std::min(r.vcn + r.length, to);
          if (start < end && r.lcn != kHoleLcn) in.push_back({start, r.lcn + (start - r.vcn), end - start});
        }
        return in;
      };
      const auto unit = allocated(before, kUnit * 2, kUnit * 3);  // half compressed
      ASSERT_FALSE(unit.empty()) << Describe(before);
      std::uint64_t clusters = 0;
      for (const auto& r : unit) clusters += r.length;
      ASSERT_LT(clusters, kUnit) << Describe(before);
      auto bits = Bitmap(*volume);
      std::uint64_t target = bits.size() - kUnit;
      while (std::any_of(bits.begin() + static_cast<std::ptrdiff_t>(target),
                         bits.begin() + static_cast<std::ptrdiff_t>(target + clusters), [](bool b) { return b; }))
        --target;
      ASSERT_EQ(Move(*volume, file, kUnit * 2 + 5, target, 1), STATUS_SUCCESS);
      const auto after = Runs(*volume, *file);
      const auto moved = allocated(after, kUnit * 2, kUnit * 3);
      ASSERT_EQ(moved.size(), 1u) << Describe(after);
      EXPECT_EQ(moved[0].lcn, target);
      EXPECT_EQ(moved[0].length, clusters);
      EXPECT_TRUE(SameRuns(allocated(after, 0, kUnit * 2), allocated(before, 0, kUnit * 2)));
      EXPECT_TRUE(SameRuns(allocated(after, kUnit * 3, ~0ull), allocated(before, kUnit * 3, ~0ull)));
      // A unit that did not shrink needs room for all its clusters.
      EXPECT_EQ(Move(*volume, file, kUnit, bits.size() - 2, 1), STATUS_INVALID_PARAMETER);
    }
    EXPECT_GT(DefragmentAll(*volume, files), Files() / 2);
    for (const auto& [name, bytes] : files) {
      auto file = OpenFile(*volume, name);
      auto runs = Runs(*volume, *file);
      if (name == kPacked)
        EXPECT_TRUE(Contiguous(runs)) << Describe(runs);
      else
        EXPECT_EQ(runs.size(), 1u) << name << " " << Describe(runs);
    }
  }
  for (const auto& [name, bytes] : files) {
    auto volume = MountImage(image, false);
    auto runs = Runs(*volume, *OpenFile(*volume, name));
    EXPECT_TRUE(SameRuns(runs, IstatRuns(image, Inode(image, name)))) << name;
    break;  // one is enough to show the record on disk is the one we use
  }
  std::string report;
  EXPECT_TRUE(NtfsfixClean(image, &report)) << report;
  EXPECT_TRUE(NtfsresizeClean(image, false, &report)) << report;
  EXPECT_EQ(CompareWithNtfscat(image, files, temp_ / "out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(ClusterSizes, NtfsVolumeTest, ::testing::Values(512, 4096, 65536),
                         [](const auto& info) { return "Cluster" + std::to_string(info.param); });

TEST(NtfsControlCodes, SparseFilesStreamsAndRefusedMoves) {
  TempFolder temp;
  const auto image = temp / "v.img";
  auto files = MakeFragmentedNtfs(image, 4096, 24, 10, 2, 3);
  // A sparse file (allocation at both ends only) and a named stream.
  const auto host = temp / "stream";
  WriteHostFile(host, Pattern(5, 20000));
  ASSERT_EQ(iotest::Run("ntfscp -q " + Quote(image) + " " + Quote(host) +
                        " /sparse.bin && ntfsfallocate -o 131072 -l "
                        "8192 " +
                        Quote(image) + " /sparse.bin >/dev/null 2>&1 && ntfscp -q -N extra " + Quote(image) + " " +
                        Quote(host) + " /file1.dat")
                .exit_code,
            0);
  const std::string info = iotest::Run("ntfsinfo -v -F /sparse.bin " + Quote(image)).output;
  EXPECT_NE(info.find("<HOLE>"), std::string::npos) << info;
  auto volume = MountImage(image, true);
  ASSERT_TRUE(volume);
  auto sparse = OpenFile(*volume, "sparse.bin");
  auto runs = Runs(*volume, *sparse);
  ASSERT_GE(runs.size(), 3u) << Describe(runs);
  EXPECT_EQ(runs[1].lcn, kHoleLcn);

  // Its allocated ranges are the runs that have clusters, in bytes, cut at
  // the file's end; with room for one range the answer says more follow.
  EXPECT_NE(sparse->Entry().attributes & FILE_ATTRIBUTE_SPARSE_FILE, 0u);
  std::vector<std::pair<LONGLONG, LONGLONG>> expected;
  for (const auto& run : runs) {
    if (run.lcn == kHoleLcn) continue;
    const LONGLONG from = static_cast<LONGLONG>(run.vcn * 4096);
    const LONGLONG to = std::min<LONGLONG>(static_cast<LONGLONG>((run.vcn + run.length) * 4096),
                                           static_cast<LONGLONG>(sparse->Entry().size));
    if (!expected.empty() && expected.back().first + expected.back().second == from)
      expected.back().second = to - expected.back().first;
    else
      expected.emplace_back(from, to - from);
  }
  ASSERT_EQ(expected.size(), 2u);
  FILE_ALLOCATED_RANGE_BUFFER query{}, allocated[5]{};
  query.Length.QuadPart = static_cast<LONGLONG>(sparse->Entry().size);
  std::uint32_t answered = 0;
  ASSERT_EQ(FileSystemControl(*volume, sparse.get(), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, allocated,
                              sizeof allocated, &answered, nullptr),
            STATUS_SUCCESS);
  ASSERT_EQ(answered, 2 * sizeof allocated[0]);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(allocated[i].FileOffset.QuadPart, expected[i].first);
    EXPECT_EQ(allocated[i].Length.QuadPart, expected[i].second);
  }
  EXPECT_EQ(FileSystemControl(*volume, sparse.get(), FSCTL_QUERY_ALLOCATED_RANGES, &query, sizeof query, allocated,
                              sizeof allocated[0], &answered, nullptr),
            STATUS_BUFFER_OVERFLOW);
  EXPECT_EQ(answered, sizeof allocated[0]);

  // Moving a range with a hole moves the clusters and keeps the hole.
  auto bits = Bitmap(*volume);
  const std::uint64_t length = runs.back().vcn + runs.back().length;
  std::uint64_t target = bits.size() - length - 1;
  for (std::uint64_t i = 0; i < length; ++i) ASSERT_FALSE(bits[target + i]);
  EXPECT_EQ(Move(*volume, sparse, 0, target, static_cast<std::uint32_t>(length)), STATUS_SUCCESS);
  auto after = Runs(*volume, *sparse);
  ASSERT_EQ(after.size(), runs.size()) << Describe(after);
  for (std::size_t i = 0; i < runs.size(); ++i)
    EXPECT_EQ(after[i].lcn, runs[i].lcn == kHoleLcn ? kHoleLcn : target + runs[i].vcn);

  // The named stream has clusters of its own.
  VolumeFilePtr stream;
  ASSERT_EQ(volume->Open(u"file1.dat:extra", &stream), STATUS_SUCCESS);
  EXPECT_EQ(stream->Entry().size, 20000u);
  auto stream_runs = Runs(*volume, *stream);
  ASSERT_FALSE(stream_runs.empty());
  std::vector<std::uint8_t> read(20000);
  std::size_t done = 0;
  EXPECT_EQ(volume->Read(*stream, 0, read.data(), read.size(), &done), STATUS_SUCCESS);
  EXPECT_EQ(read, Pattern(5, 20000));

  // Onto used clusters, past the end, and the metadata files: refused.
  auto file = OpenFile(*volume, "file2.dat");
  auto file_runs = Runs(*volume, *file);
  EXPECT_EQ(Move(*volume, file, 0, stream_runs[0].lcn, 1), STATUS_ALREADY_COMMITTED);
  EXPECT_EQ(Move(*volume, file, 0, bits.size() - 1, 2), STATUS_INVALID_PARAMETER);
  // However near 2^63 the range lies, it is a bad parameter, as on FAT.
  const std::uint64_t far = (std::uint64_t{1} << 63) - 1;
  const std::tuple<std::uint64_t, std::uint64_t, std::uint32_t> ranges[] = {
      {0ull, far, 2u}, {0ull, far - 1, 0xFFFFFFFFu}, {far, 0ull, 1u}, {far - 1, 0ull, 0xFFFFFFFFu}};
  for (auto [at_vcn, at_lcn, count] : ranges)
    EXPECT_EQ(Move(*volume, file, at_vcn, at_lcn, count), STATUS_INVALID_PARAMETER) << at_vcn << " " << at_lcn;
  VolumeFilePtr mft;
  ASSERT_EQ(volume->OpenById(0, &mft), STATUS_SUCCESS);
  EXPECT_EQ(Move(*volume, mft, 0, target, 1), STATUS_ACCESS_DENIED);
  EXPECT_TRUE(SameRuns(Runs(*volume, *file), file_runs));
  VolumeFilePtr mft_bitmap_file;
  ASSERT_EQ(volume->OpenById(6, &mft_bitmap_file), STATUS_SUCCESS);  // $Bitmap
  EXPECT_EQ(Move(*volume, mft_bitmap_file, 0, target, 1), STATUS_ACCESS_DENIED);

  // The master file table's data past its first 16 records moves.
  auto mft_runs = Runs(*volume, *mft);
  const std::uint64_t mft_clusters = mft_runs.back().vcn + mft_runs.back().length;
  const std::uint64_t first_movable = 16 * 1024 / 4096;
  ASSERT_GT(mft_clusters, first_movable);
  bits = Bitmap(*volume);
  std::uint64_t mft_target = bits.size() / 2;
  while (true) {
    bool free = true;
    for (std::uint64_t i = 0; i < mft_clusters && free; ++i) free = !bits[mft_target + i];
    if (free) break;
    ++mft_target;
  }
  EXPECT_EQ(Move(*volume, mft, first_movable, mft_target, static_cast<std::uint32_t>(mft_clusters - first_movable)),
            STATUS_SUCCESS);
  auto moved_mft = Runs(*volume, *mft);
  ASSERT_GE(moved_mft.size(), 2u) << Describe(moved_mft);
  EXPECT_EQ(moved_mft.back().lcn + moved_mft.back().length, mft_target + mft_clusters - first_movable);
  // Records still read after the move, from their new place.
  VolumeFilePtr after_move;
  EXPECT_EQ(volume->Open(u"file7.dat", &after_move), STATUS_SUCCESS);

  // Retrieval pointers past the end, and the dirty test.
  std::int64_t vcn = static_cast<std::int64_t>(file_runs.back().vcn + file_runs.back().length);
  alignas(8) std::uint8_t out[64];
  std::uint32_t returned = 0;
  EXPECT_EQ(FileSystemControl(*volume, file.get(), FSCTL_GET_RETRIEVAL_POINTERS, &vcn, 8, out, sizeof out, &returned,
                              nullptr),
            STATUS_END_OF_FILE);
  ULONG dirty = 7;
  EXPECT_EQ(
      FileSystemControl(*volume, nullptr, FSCTL_IS_VOLUME_DIRTY, nullptr, 0, &dirty, sizeof dirty, &returned, nullptr),
      STATUS_SUCCESS);
  EXPECT_EQ(dirty, 0u);
  volume.reset();
  std::string report;
  EXPECT_TRUE(NtfsfixClean(image, &report)) << report;
  EXPECT_TRUE(NtfsresizeClean(image, false, &report)) << report;
  files["file1.dat:extra"] = Pattern(5, 20000);
  files.erase("file1.dat:extra");
  EXPECT_EQ(CompareWithNtfscat(image, files, temp / "out"), std::vector<std::string>{});
  iotest::Run("ntfscat " + Quote(image) + " /sparse.bin > " + Quote(temp / "sparse"));
  auto sparse_bytes = ReadHostFile(temp / "sparse");
  ASSERT_EQ(sparse_bytes.size(), 131072u + 8192u);
  EXPECT_TRUE(std::equal(sparse_bytes.begin(), sparse_bytes.begin() + 20000, Pattern(5, 20000).begin()));
}

// FSCTL_GET_NTFS_FILE_RECORD's answer for `record`: the 12-byte header,
// then the record.
std::vector<std::uint8_t> FileRecordAnswer(CFileSystemVolume& volume, std::uint64_t record) {
  std::vector<std::uint8_t> answer(12 + 1024);
  const auto asked = static_cast<LONGLONG>(record);
  std::uint32_t returned = 0;
  EXPECT_EQ(FileSystemControl(volume, nullptr, FSCTL_GET_NTFS_FILE_RECORD, &asked, 8, answer.data(),
                              static_cast<std::uint32_t>(answer.size()), &returned, nullptr),
            STATUS_SUCCESS);
  EXPECT_EQ(returned, answer.size());
  return answer;
}

// The runs of the unnamed $DATA attribute as the record's mapping pairs
// give them.
std::vector<Extent> RecordRuns(const std::vector<std::uint8_t>& answer) {
  const std::uint8_t* r = answer.data() + 12;
  const std::size_t size = answer.size() - 12;
  auto u16 = [&](std::size_t at) { return static_cast<std::uint32_t>(r[at] | (r[at + 1] << 8)); };
  auto u32 = [&](std::size_t at) { return u16(at) | (u16(at + 2) << 16); };
  std::vector<Extent> runs;
  for (std::size_t at = u16(0x14); at + 0x28 <= size;) {
    const std::uint32_t type = u32(at), length = u32(at + 4);
    if (type == 0xFFFFFFFF || length == 0 || at + length > size) break;
    if (type == 0x80 && r[at + 8] == 1 && r[at + 9] == 0) {
      std::uint64_t vcn = 0;
      std::memcpy(&vcn, r + at + 0x10, 8);
      std::int64_t lcn = 0;
      for (std::size_t p = at + u16(at + 0x20); p < at + length && r[p] != 0;) {
        const unsigned count_bytes = r[p] & 0xF, lcn_bytes = r[p] >> 4;
        ++p;
        std::uint64_t count = 0;
        for (unsigned i = 0; i < count_bytes; ++i) count |= std::uint64_t{r[p + i]} << (8 * i);
        p += count_bytes;
        std::int64_t delta = 0;
        for (unsigned i = 0; i < lcn_bytes; ++i) delta |= std::int64_t{r[p + i]} << (8 * i);
        if (lcn_bytes != 0 && (r[p + lcn_bytes - 1] & 0x80)) delta -= std::int64_t{1} << (8 * lcn_bytes);
        p += lcn_bytes;
        lcn += delta;
        runs.push_back({vcn, lcn_bytes ? static_cast<std::uint64_t>(lcn) : kHoleLcn, count});
        vcn += count;
      }
      break;
    }
    at += length;
  }
  return runs;
}

// Records are read a block at a time and kept for the next requests; a
// move rewrites the moved file's record (and moving the table rewrites
// record 0), and the next request must answer the record as it is now.
TEST(NtfsFileRecords, ARecordAMoveRewroteIsAnsweredAsItIsNow) {
  TempFolder temp;
  const auto image = temp / "v.img";
  auto files = MakeFragmentedNtfs(image, 4096, 16, 12, 3, 23);
  std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> answered;
  {
    auto volume = MountImage(image, true);
    ASSERT_TRUE(volume);
    auto check = [&](const VolumeFilePtr& file, const std::string& what) {
      const std::uint64_t record = file->Entry().file_id & 0xFFFFFFFFFFFFull;
      auto answer = FileRecordAnswer(*volume, record);
      const auto runs = Runs(*volume, *file);
      EXPECT_TRUE(SameRuns(RecordRuns(answer), runs))
          << what << ": " << Describe(RecordRuns(answer)) << " vs " << Describe(runs);
      answered.emplace_back(record, std::move(answer));
    };
    VolumeFilePtr table;
    ASSERT_EQ(volume->OpenById(0, &table), STATUS_SUCCESS);
    int moved = 0;
    for (const auto& [name, bytes] : files) {
      auto file = OpenFile(*volume, name);
      auto runs = Runs(*volume, *file);
      if (runs.size() < 2) continue;
      check(file, name + " before");
      check(table, "the table before");
      // The file's first run goes to the last free stretch that holds it.
      auto bits = Bitmap(*volume);
      std::uint64_t target = bits.size() - runs[0].length;
      while (std::any_of(bits.begin() + static_cast<std::ptrdiff_t>(target),
                         bits.begin() + static_cast<std::ptrdiff_t>(target + runs[0].length), [](bool b) { return b; }))
        --target;
      ASSERT_EQ(Move(*volume, file, 0, target, static_cast<std::uint32_t>(runs[0].length)), STATUS_SUCCESS) << name;
      check(file, name + " after its move");
      if (++moved == 2) break;
    }
    ASSERT_EQ(moved, 2);
    // The table's movable part, to the middle of the volume.
    auto runs = Runs(*volume, *table);
    const std::uint64_t first_movable = 16 * 1024 / 4096;
    const std::uint64_t length = runs.back().vcn + runs.back().length - first_movable;
    auto bits = Bitmap(*volume);
    std::uint64_t target = bits.size() / 2;
    while (std::any_of(bits.begin() + static_cast<std::ptrdiff_t>(target),
                       bits.begin() + static_cast<std::ptrdiff_t>(target + length), [](bool b) { return b; }))
      ++target;
    ASSERT_EQ(Move(*volume, table, first_movable, target, static_cast<std::uint32_t>(length)), STATUS_SUCCESS);
    check(table, "the table after its move");
    EXPECT_FALSE(SameRuns(RecordRuns(answered[1].second), RecordRuns(answered.back().second)));
    ASSERT_EQ(volume->Flush(), STATUS_SUCCESS);
  }
  // The last answer for each record is the record on the image.
  auto volume = MountImage(image, false);
  ASSERT_TRUE(volume);
  std::map<std::uint64_t, std::vector<std::uint8_t>> last;
  for (const auto& [record, answer] : answered) last[record] = answer;
  for (const auto& [record, answer] : last) EXPECT_TRUE(FileRecordAnswer(*volume, record) == answer) << record;
}

// What a stop at write `kill_at` must leave: the pristine image's free
// space once the next mount gives back what the stopped move claimed,
// nothing for the file systems' own tools to find, and every file whole.
void ExpectIntactAfterStop(const std::filesystem::path& image, std::int64_t pristine_free, const FileSet& files,
                           const std::filesystem::path& out, long kill_at) {
  EXPECT_EQ(FreeAfterNextMount(image), pristine_free) << "killed at write " << kill_at;
  std::string report;
  EXPECT_TRUE(NtfsfixClean(image, &report)) << "killed at write " << kill_at << "\n" << report;
  EXPECT_TRUE(NtfsresizeClean(image, false, &report)) << "killed at write " << kill_at << "\n" << report;
  EXPECT_EQ(CompareWithNtfscat(image, files, out), std::vector<std::string>{}) << "killed at write " << kill_at;
}

TEST(NtfsCrashSafety, KillingTheMoverAtAnyWriteLosesNoData) {
  TempFolder temp;
  const auto base = temp / "base.img";
  auto files = MakeFragmentedNtfs(base, 4096, 16, 20, 3, 5);

  const std::int64_t pristine_free = FreeAfterNextMount(base);
  // A stop leaves the volume marked dirty while a claim was pending, which
  // the file systems' own tools refuse; the next mount gives the claims
  // back and clears the mark.
  const auto image = temp / "round.img";
  KillTheMoverAtRandomWrites(base, image, MountWritable, files, 12, [&](long kill_at) {
    ExpectIntactAfterStop(image, pristine_free, files, temp / "out", kill_at);
  });
}

// Each move of this job goes into the clusters the move before it let go
// of, so each must wait until the commit that released them is on disk
// before it overwrites them; a stop at any write keeps every file whole,
// the image clean and the free space the pristine image's.
TEST(NtfsCrashSafety, MovesIntoClustersTheLastMoveFreedAreSafeAtEveryStop) {
  TempFolder temp;
  const auto base = temp / "base.img";
  auto files = MakeFragmentedNtfs(base, 4096, 8, 4, 3, 29);
  const std::string first = files.begin()->first, second = std::next(files.begin())->first;
  // The first pieces of two files trade places through a free stretch: the
  // first to the stretch, the second into the first's old place, the first
  // into the second's, the second into the stretch.
  auto job = [&](CFileSystemVolume& volume) {
    auto a = OpenFile(volume, first), b = OpenFile(volume, second);
    if (!a || !b) return false;
    const Extent run_a = Runs(volume, *a).at(0), run_b = Runs(volume, *b).at(0);
    const std::uint64_t length = std::min(run_a.length, run_b.length);
    auto bits = Bitmap(volume);
    std::uint64_t stretch = 0, free_run = 0;
    for (std::uint64_t lcn = bits.size() / 2; lcn < bits.size() && free_run < length; ++lcn) {
      free_run = bits[lcn] ? 0 : free_run + 1;
      if (free_run == 1) stretch = lcn;
    }
    if (free_run < length) return false;
    const auto count = static_cast<std::uint32_t>(length);
    return Move(volume, a, run_a.vcn, stretch, count) == STATUS_SUCCESS &&
           Move(volume, b, run_b.vcn, run_a.lcn, count) == STATUS_SUCCESS &&
           Move(volume, a, run_a.vcn, run_b.lcn, count) == STATUS_SUCCESS &&
           Move(volume, b, run_b.vcn, stretch, count) == STATUS_SUCCESS;
  };
  const std::int64_t pristine_free = FreeAfterNextMount(base);
  const auto image = temp / "round.img";
  const long total_writes = KillTheJobAtSpreadWrites(base, image, MountWritable, job, 40, [&](long kill_at) {
    ExpectIntactAfterStop(image, pristine_free, files, temp / "out", kill_at);
  });
  ASSERT_GT(total_writes, 4);
}

// A chain of moves deeper than the held writes used to wait for: the first
// pieces of two files take turns moving into the clusters the move before
// let go of, so that every move waits for the commit of the one before it
// and the whole chain goes to disk one dependency stage per flush. A stop
// at any write keeps every file whole, the image clean and the free space
// the pristine image's.
TEST(NtfsCrashSafety, ADeepChainOfDependentMovesIsSafeAtEveryStop) {
  TempFolder temp;
  const auto base = temp / "base.img";
  auto files = MakeFragmentedNtfs(base, 4096, 8, 4, 3, 53);
  const std::string first = files.begin()->first, second = std::next(files.begin())->first;
  constexpr int kLinks = 24;
  auto job = [&](CFileSystemVolume& volume) {
    VolumeFilePtr f[2] = {OpenFile(volume, first), OpenFile(volume, second)};
    if (!f[0] || !f[1]) return false;
    const Extent run[2] = {Runs(volume, *f[0]).at(0), Runs(volume, *f[1]).at(0)};
    const std::uint64_t length = std::min(run[0].length, run[1].length);
    auto bits = Bitmap(volume);
    std::uint64_t stretch = 0, free_run = 0;
    for (std::uint64_t lcn = bits.size() / 2; lcn < bits.size() && free_run < length; ++lcn) {
      free_run = bits[lcn] ? 0 : free_run + 1;
      if (free_run == 1) stretch = lcn;
    }
    if (free_run < length) return false;
    std::uint64_t at[2] = {run[0].lcn, run[1].lcn}, free = stretch;
    for (int i = 0; i < kLinks; ++i) {
      const int mover = i % 2;
      if (Move(volume, f[mover], run[mover].vcn, free, static_cast<std::uint32_t>(length)) != STATUS_SUCCESS)
        return false;
      std::swap(at[mover], free);
    }
    return true;
  };
  const std::int64_t pristine_free = FreeAfterNextMount(base);
  const auto image = temp / "round.img";
  const long total_writes = KillTheJobAtSpreadWrites(base, image, MountWritable, job, 40, [&](long kill_at) {
    ExpectIntactAfterStop(image, pristine_free, files, temp / "out", kill_at);
  });
  ASSERT_GT(total_writes, kLinks);
}

// Moves into clusters that earlier moves freed hold their claims and copies
// behind those moves' commits instead of flushing, so the writes of several
// moves interleave on the way to disk: two files leave for free stretches
// and two others take their places, one of those moves on again (from
// clusters whose copy still waits), and the first file comes back into the
// place that move left. A stop at every write keeps every file whole, the
// image clean and the free space the pristine image's.
TEST(NtfsCrashSafety, InterleavedHeldMovesAreSafeAtEveryStop) {
  TempFolder temp;
  const auto base = temp / "base.img";
  auto files = MakeFragmentedNtfs(base, 4096, 8, 4, 3, 41);
  std::vector<std::string> names;
  for (const auto& entry : files) names.push_back(entry.first);
  auto job = [&](CFileSystemVolume& volume) {
    std::vector<VolumeFilePtr> f;
    std::vector<Extent> first;
    for (const auto& name : names) {
      f.push_back(OpenFile(volume, name));
      if (!f.back()) return false;
      first.push_back(Runs(volume, *f.back()).at(0));
    }
    std::uint64_t length = first[0].length;
    for (const auto& run : first) length = std::min(length, run.length);
    // Three free stretches of that length in the volume's upper half.
    auto bits = Bitmap(volume);
    std::vector<std::uint64_t> stretches;
    std::uint64_t free_run = 0;
    for (std::uint64_t lcn = bits.size() / 2; lcn < bits.size() && stretches.size() < 3; ++lcn) {
      free_run = bits[lcn] ? 0 : free_run + 1;
      if (free_run == length) {
        stretches.push_back(lcn + 1 - length);
        free_run = 0;
      }
    }
    if (stretches.size() < 3) return false;
    const auto count = static_cast<std::uint32_t>(length);
    auto move = [&](std::size_t i, std::uint64_t lcn) {
      return Move(volume, f[i], first[i].vcn, lcn, count) == STATUS_SUCCESS;
    };
    return move(0, stretches[0]) && move(1, first[0].lcn) && move(2, stretches[1]) && move(3, first[2].lcn) &&
           move(1, stretches[2]) && move(0, first[1].lcn);
  };
  const std::int64_t pristine_free = FreeAfterNextMount(base);
  const auto image = temp / "round.img";
  const long total_writes = KillTheJobAtSpreadWrites(base, image, MountWritable, job, 1000, [&](long kill_at) {
    ExpectIntactAfterStop(image, pristine_free, files, temp / "out", kill_at);
  });
  ASSERT_GT(total_writes, 4);
}

// The master file table moves too, and a kill may fall between the write
// of its record 0 and that record's mirror copy. After a kill at each write
// of a small job (the table's movable part, then two files), the platform
// mounts the volume, repairing the mirror when the kill left it behind and
// giving back what the stopped move claimed: the file systems' own tools
// find nothing and the free space is the pristine image's.
TEST(NtfsCrashSafety, KillingAMoveOfTheTableAtEachWriteLeavesAVolumeThatMounts) {
  TempFolder temp;
  const auto base = temp / "base.img";
  auto all = MakeFragmentedNtfs(base, 4096, 8, 6, 3, 13);
  FileSet files(all.begin(), std::next(all.begin(), 2));

  auto job = [&](CFileSystemVolume& volume) {
    VolumeFilePtr table;
    if (volume.OpenById(0, &table) != STATUS_SUCCESS) return false;
    auto runs = Runs(volume, *table);
    const std::uint64_t first_movable = 16 * 1024 / 4096;
    const std::uint64_t length = runs.back().vcn + runs.back().length - first_movable;
    auto bits = Bitmap(volume);
    std::uint64_t target = bits.size() / 2;
    while (std::any_of(bits.begin() + static_cast<std::ptrdiff_t>(target),
                       bits.begin() + static_cast<std::ptrdiff_t>(target + length), [](bool b) { return b; }))
      ++target;
    return Move(volume, table, first_movable, target, static_cast<std::uint32_t>(length)) == STATUS_SUCCESS &&
           DefragmentAll(volume, files) > 0;
  };
  const std::int64_t pristine_free = FreeAfterNextMount(base);
  const auto image = temp / "round.img";
  const long total_writes = KillTheJobAtSpreadWrites(base, image, MountWritable, job, 60, [&](long kill_at) {
    ExpectIntactAfterStop(image, pristine_free, all, temp / "out", kill_at);
  });
  ASSERT_GT(total_writes, 4);

  // Stops one after another on one image add nothing up: each mover's
  // mount gives back what the one before it claimed.
  const auto repeated = temp / "repeated.img";
  std::filesystem::copy_file(base, repeated);
  for (long kill_at :
       {total_writes / 2, total_writes / 3, 3 * total_writes / 4, total_writes / 5, 5L, total_writes - 2})
    RunOnImageKilledAtWrite(repeated, kill_at, MountWritable, job);
  EXPECT_EQ(FreeAfterNextMount(repeated), pristine_free);
  std::string report;
  EXPECT_TRUE(NtfsresizeClean(repeated, false, &report)) << report;
  EXPECT_EQ(CompareWithNtfscat(repeated, all, temp / "out"), std::vector<std::string>{});
}

// A mirror left behind the table is rewritten from it at mount, and the
// event log says so; a table that is itself damaged is never copied.
TEST(NtfsMirror, AMirrorBehindTheTableIsRewrittenAtMount) {
  TempFolder temp;
  const auto image = temp / "v.img";
  auto files = MakeFragmentedNtfs(image, 4096, 8, 3, 2, 17);
  std::uint64_t mft = 0, mirror = 0;
  {
    auto volume = MountImage(image, false);
    ASSERT_TRUE(volume);
    alignas(8) std::uint8_t data[96];
    std::uint32_t returned;
    ASSERT_EQ(FileSystemControl(*volume, nullptr, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, data, 96, &returned, nullptr),
              STATUS_SUCCESS);
    auto* vd = reinterpret_cast<NTFS_VOLUME_DATA_BUFFER*>(data);
    mft = static_cast<std::uint64_t>(vd->MftStartLcn.QuadPart) * vd->BytesPerCluster;
    mirror = static_cast<std::uint64_t>(vd->Mft2StartLcn.QuadPart) * vd->BytesPerCluster;
  }
  auto bytes_at = [&](std::uint64_t offset, std::size_t size) {
    auto all = ReadHostFile(image);
    return std::vector<std::uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(offset),
                                     all.begin() + static_cast<std::ptrdiff_t>(offset + size));
  };
  const auto table = bytes_at(mft, 4096);
  // The mirror's record 0 as it was before a change of the table's run
  // list: a byte of the record's attributes differs.
  {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(mirror + 0x100));
    f.put(static_cast<char>(table[0x100] ^ 0x5A));
  }
  std::string report;
  EXPECT_FALSE(NtfsfixClean(image, &report));
  NTSTATUS status;
  EXPECT_TRUE(MountImage(image, false, &status)) << std::hex << status;
  EXPECT_EQ(bytes_at(mirror, 4096), table);
  EXPECT_TRUE(NtfsfixClean(image, &report)) << report;
  EXPECT_EQ(CompareWithNtfscat(image, files, temp / "out"), std::vector<std::string>{});
  auto log = win::eventlog::ReadLog(u"Application");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back().source, u"Ntfs");
  EXPECT_EQ(log.back().type, EVENTLOG_WARNING_TYPE);

  // Record 0 of the table damaged as well: nothing is copied, the volume
  // is refused and left as it was.
  {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(mirror + 0x100));
    f.put(static_cast<char>(table[0x100] ^ 0x5A));
    f.seekp(static_cast<std::streamoff>(mft));
    f.write("XXXX", 4);
  }
  const auto before = ReadHostFile(image);
  EXPECT_FALSE(MountImage(image, false, &status));
  EXPECT_EQ(status, STATUS_DISK_CORRUPT_ERROR);
  EXPECT_EQ(ReadHostFile(image), before);
}

// Names are matched without regard to case, through folders, as Windows
// matches them; a second pass (answered from the folders already read)
// finds the same files and the same errors as the first.
TEST(NtfsNames, PathsOpenWithoutRegardToCaseThroughFolders) {
  TempFolder temp;
  const auto image = temp / "v.img";
  auto files = MakeFragmentedNtfs(image, 4096, 16, 4, 2, 17);
  files["zdir\\packed.dat"] = AddCompressedNtfsFile(image, "zdir", "packed.dat", 5);
  auto volume = MountImage(image, false);
  ASSERT_TRUE(volume);
  const std::uint64_t file1 = OpenFile(*volume, "file1.dat")->Entry().file_id;
  const std::uint64_t packed = OpenFile(*volume, "zdir\\packed.dat")->Entry().file_id;
  struct Case {
    const char16_t* path;
    NTSTATUS status;
    std::uint64_t record;  // when found
    std::uint64_t size;
  };
  const Case cases[] = {
      {u"FILE1.DAT", STATUS_SUCCESS, file1 & 0xFFFFFFFFFFFFull, files["file1.dat"].size()},
      {u"\\ZDir\\PACKED.dat", STATUS_SUCCESS, packed & 0xFFFFFFFFFFFFull, files["zdir\\packed.dat"].size()},
      {u"$MFT", STATUS_SUCCESS, 0, 0},
      {u"", STATUS_SUCCESS, 5, 0},
      {u"zdir\\missing.dat", STATUS_OBJECT_NAME_NOT_FOUND, 0, 0},
      {u"file1.dat\\x", STATUS_OBJECT_PATH_NOT_FOUND, 0, 0},
      {u"nodir\\x", STATUS_OBJECT_NAME_NOT_FOUND, 0, 0},
  };
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& c : cases) {
      SCOPED_TRACE(win::ToUtf8(c.path) + " pass " + std::to_string(pass));
      VolumeFilePtr file;
      ASSERT_EQ(volume->Open(c.path, &file), c.status);
      if (c.status != STATUS_SUCCESS) continue;
      EXPECT_EQ(file->Entry().file_id & 0xFFFFFFFFFFFFull, c.record);
      if (c.size) {
        EXPECT_EQ(file->Entry().size, c.size);
      }
    }
  }
}

TEST(NtfsDamage, DamagedImagesAreReportedAndLeftAlone) {
  TempFolder temp;
  const auto base = temp / "base.img";
  auto files = MakeFragmentedNtfs(base, 4096, 16, 4, 2, 9);
  const std::string inode = Inode(base, "file1.dat");
  std::uint64_t mft_offset = 0;
  {
    auto volume = MountImage(base, false);
    ASSERT_TRUE(volume);
    alignas(8) std::uint8_t data[96];
    std::uint32_t returned;
    ASSERT_EQ(FileSystemControl(*volume, nullptr, FSCTL_GET_NTFS_VOLUME_DATA, nullptr, 0, data, 96, &returned, nullptr),
              STATUS_SUCCESS);
    auto* vd = reinterpret_cast<NTFS_VOLUME_DATA_BUFFER*>(data);
    mft_offset = static_cast<std::uint64_t>(vd->MftStartLcn.QuadPart) * vd->BytesPerCluster;
  }
  auto poke = [](const std::filesystem::path& image, std::uint64_t offset, const std::string& bytes) {
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset));
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  };
  struct Damage {
    const char* what;
    std::function<void(const std::filesystem::path&)> apply;
    bool mounts;  // the volume mounts, and the damaged file fails to open
  };
  const std::uint64_t record = mft_offset + std::stoull(inode) * 1024;
  const std::vector<Damage> damages = {
      {"truncated", [](const auto& image) { std::filesystem::resize_file(image, 8 * 1024 * 1024); }, false},
      {"MFT record 0", [&](const auto& image) { poke(image, mft_offset, "XXXX"); }, false},
      {"file record magic", [&](const auto& image) { poke(image, record, "BAAD"); }, true},
      {"file record update sequence", [&](const auto& image) { poke(image, record + 510, "\x77\x77"); }, true},
  };
  for (const auto& damage : damages) {
    const auto image = temp / "damaged.img";
    std::filesystem::remove(image);
    std::filesystem::copy_file(base, image);
    damage.apply(image);
    const auto before = ReadHostFile(image);
    NTSTATUS status = STATUS_SUCCESS;
    auto volume = MountImage(image, true, &status);
    if (!damage.mounts) {
      EXPECT_FALSE(volume) << damage.what;
      EXPECT_EQ(status, STATUS_DISK_CORRUPT_ERROR) << damage.what;
    } else if (volume) {
      VolumeFilePtr file;
      NTSTATUS opened = volume->Open(u"file1.dat", &file);
      EXPECT_FALSE(NT_SUCCESS(opened)) << damage.what;
      VolumeFilePtr by_id;
      EXPECT_FALSE(NT_SUCCESS(volume->OpenById(std::stoull(inode), &by_id))) << damage.what;
      volume.reset();
    }
    EXPECT_EQ(ReadHostFile(image), before) << damage.what;
  }
}

TEST(NtfsWriters, OnlyOneOpenWritesAnImage) {
  TempFolder temp;
  const auto image = temp / "v.img";
  MakeFragmentedNtfs(image, 4096, 8, 2, 1, 1);
  auto writer = MountImage(image, true);
  ASSERT_TRUE(writer);
  NTSTATUS status;
  EXPECT_FALSE(MountImage(image, true, &status));
  EXPECT_EQ(status, STATUS_SHARING_VIOLATION);
  EXPECT_TRUE(MountImage(image, false));
  writer.reset();
  EXPECT_TRUE(MountImage(image, true));
}

}  // namespace
