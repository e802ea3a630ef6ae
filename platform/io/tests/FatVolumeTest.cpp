// The platform's FAT on images made by mkfs.fat and filled by mtools:
// run lists and bitmap against mtools' own view, moves checked by fsck.fat
// and by reading every file back with mcopy, crashes in the middle of moves,
// damaged images, the single-writer rule, and read-only mounts that share
// one reading of an unchanged image.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <thread>
#include <tuple>

#include "platform/io/BlockDevice.h"
#include "platform/io/FsctlDispatch.h"
#include "platform/io/fat/FatVolume.h"
#include "platform/io/tests/FsctlHelpers.h"
#include "platform/io/tests/VolumeImage.h"
#include "win/ioctl.h"
#include "win/text.h"

using namespace win::io;
using iotest::Quote;
using namespace iotest;

namespace {

std::unique_ptr<CFileSystemVolume> MountFatImage(const std::filesystem::path& image, bool writable,
                                                 NTSTATUS* status_out = nullptr) {
  std::unique_ptr<CBlockDevice> device;
  NTSTATUS status = CBlockDevice::Open(image, writable, &device);
  std::unique_ptr<CFileSystemVolume> volume;
  if (NT_SUCCESS(status)) status = fat::Mount(std::move(device), &volume);
  if (status_out) *status_out = status;
  return volume;
}

VolumeFilePtr OpenFatFile(CFileSystemVolume& volume, const std::string& name) {
  VolumeFilePtr file;
  EXPECT_EQ(volume.Open(win::FromUtf8(name), &file), STATUS_SUCCESS) << name;
  return file;
}

// mshowfat's view of a file: "<a-b> <c>" cluster numbers, as LCN runs.
std::vector<Extent> MshowfatRuns(const std::filesystem::path& image, const std::string& name) {
  std::string m = "::/";
  for (char c : name) m += c == '\\' ? '/' : c;
  auto r = iotest::Run("mshowfat -i " + Quote(image) + " '" + m + "'");
  std::vector<Extent> runs;
  std::regex group("<([0-9]+)(-([0-9]+))?>");
  std::uint64_t vcn = 0;
  for (std::sregex_iterator it(r.output.begin(), r.output.end(), group), end; it != end; ++it) {
    std::uint64_t first = std::stoull((*it)[1]);
    std::uint64_t last = (*it)[3].matched ? std::stoull((*it)[3]) : first;
    runs.push_back({vcn, first - 2, last - first + 1});
    vcn += last - first + 1;
  }
  return runs;
}

// fsck.fat -n; true when it found nothing, or nothing worse than clusters
// that no file holds (and table copies that differ only by such clusters).
bool FsckClean(const std::filesystem::path& image, bool allow_lost, std::string* report) {
  auto r = iotest::Run("fsck.fat -n " + Quote(image));
  *report = r.output;
  if (r.exit_code == 0) return true;
  if (!allow_lost || r.exit_code != 1) return false;
  std::istringstream lines(r.output);
  std::string line;
  static const std::regex harmless(
      "^(fsck\\.fat .*|Reclaimed [0-9]+ unused clusters? .*|FATs differ but appear to be intact\\.|  Using first "
      "FAT\\.|Free cluster summary wrong .*|  Auto-correcting\\.|Leaving filesystem unchanged\\.|.*: [0-9]+ files, "
      "[0-9]+/[0-9]+ clusters|)$");
  while (std::getline(lines, line))
    if (!std::regex_match(line, harmless)) return false;
  return true;
}

std::unique_ptr<CFileSystemVolume> MountFatWritable(const std::filesystem::path& image) {
  return MountFatImage(image, true);
}

// The next mount after a stop: a writable one gives back what the stopped
// mover claimed. Answers the volume's free clusters afterwards, or -1.
std::int64_t FatFreeAfterNextMount(const std::filesystem::path& image) {
  NTSTATUS status;
  if (!MountFatImage(image, true, &status)) return -1;
  auto volume = MountFatImage(image, false, &status);
  return volume ? static_cast<std::int64_t>(volume->Geometry().free_clusters) : -1;
}

struct FatCase {
  int bits, kib, sectors_per_cluster, files;
};

class FatVolumeTest : public ::testing::TestWithParam<FatCase> {
 protected:
  iotest::TempFolder temp_;
};

TEST_P(FatVolumeTest, RunsBitmapAndContentsAgreeWithMtools) {
  const auto p = GetParam();
  const auto image = temp_ / "v.img";
  auto files = iotest::MakeFragmentedFat(image, p.bits, p.kib, p.sectors_per_cluster, p.files, 7);
  auto volume = MountFatImage(image, false);
  ASSERT_TRUE(volume);
  const auto g = volume->Geometry();
  EXPECT_EQ(g.file_system, p.bits == 32 ? u"FAT32" : u"FAT");
  EXPECT_EQ(g.label, u"CVXTEST");
  EXPECT_EQ(g.serial_number, 0x1234ABCDu);
  EXPECT_EQ(g.bytes_per_cluster, 512u * p.sectors_per_cluster);

  auto bits = Bitmap(*volume);
  int fragmented = 0;
  for (const auto& [name, bytes] : files) {
    auto file = OpenFatFile(*volume, name);
    ASSERT_TRUE(file);
    auto runs = Runs(*volume, *file);
    EXPECT_TRUE(SameRuns(runs, MshowfatRuns(image, name))) << name;
    if (runs.size() > 1) ++fragmented;
    for (const auto& run : runs)
      for (std::uint64_t c = 0; c < run.length; ++c) EXPECT_TRUE(bits[run.lcn + c]) << name;
    std::vector<std::uint8_t> read(bytes.size() + 10);
    std::size_t done = 0;
    EXPECT_EQ(volume->Read(*file, 0, read.data(), read.size(), &done), STATUS_SUCCESS);
    read.resize(done);
    EXPECT_EQ(read, bytes) << name;
  }
  EXPECT_GT(fragmented, p.files / 8) << "the image should hold fragmented files";

  // mdir's free bytes count the clusters the bitmap leaves clear.
  auto mdir = iotest::Run("mdir -i " + Quote(image) + " ::/");
  std::smatch m;
  std::string digits;
  ASSERT_TRUE(std::regex_search(mdir.output, m, std::regex("([0-9 ]+) bytes free")));
  for (char c : m[1].str())
    if (c != ' ') digits += c;
  std::uint64_t clear = 0;
  for (bool b : bits) clear += !b;
  EXPECT_EQ(clear * g.bytes_per_cluster, std::stoull(digits));
  EXPECT_EQ(clear, g.free_clusters);
}

TEST_P(FatVolumeTest, MovingEveryRunKeepsFilesAndVolumeClean) {
  const auto p = GetParam();
  const auto image = temp_ / "v.img";
  auto files = iotest::MakeFragmentedFat(image, p.bits, p.kib, p.sectors_per_cluster, p.files, 11);
  {
    auto volume = MountFatImage(image, true);
    ASSERT_TRUE(volume);
    EXPECT_GT(DefragmentAll(*volume, files), 0);
    // Moves keep their commits back until a flush; a tool reading the
    // image from outside sees them once the volume is flushed.
    ASSERT_EQ(volume->Flush(), STATUS_SUCCESS);
    for (const auto& [name, bytes] : files) {
      auto file = OpenFatFile(*volume, name);
      auto runs = Runs(*volume, *file);
      EXPECT_TRUE(SameRuns(runs, MshowfatRuns(image, name))) << name;
    }
  }
  std::string report;
  EXPECT_TRUE(FsckClean(image, false, &report)) << report;
  EXPECT_EQ(iotest::CompareFatWithMcopy(image, files, temp_ / "out"), std::vector<std::string>{});
  // The folder itself and its first cluster move too.
  auto volume = MountFatImage(image, true);
  ASSERT_TRUE(volume);
  auto sub = OpenFatFile(*volume, "sub");
  auto runs = Runs(*volume, *sub);
  ASSERT_FALSE(runs.empty());
  auto bits = Bitmap(*volume);
  std::uint64_t target = bits.size() - 1;
  while (bits[target]) --target;
  EXPECT_EQ(Move(*volume, sub, 0, target, 1), STATUS_SUCCESS);
  volume.reset();
  EXPECT_TRUE(FsckClean(image, false, &report)) << report;
  EXPECT_EQ(iotest::CompareFatWithMcopy(image, files, temp_ / "out"), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Kinds, FatVolumeTest,
                         ::testing::Values(FatCase{12, 2048, 1, 120}, FatCase{16, 8192, 1, 200},
                                           FatCase{32, 40960, 1, 200}),
                         [](const auto& info) { return "Fat" + std::to_string(info.param.bits); });

TEST(FatControlCodes, AnswerWithWindowsRoundingAndPartialResults) {
  iotest::TempFolder temp;
  const auto image = temp / "v.img";
  auto files = iotest::MakeFragmentedFat(image, 16, 8192, 1, 60, 3);
  auto volume = MountFatImage(image, true);
  ASSERT_TRUE(volume);
  const std::uint64_t total = volume->Geometry().total_clusters;

  // Bitmap: the start is rounded down to a byte; a short buffer answers part.
  alignas(8) std::uint8_t out[sizeof(VOLUME_BITMAP_BUFFER)];  // room for 64 clusters
  std::uint32_t returned = 0;
  std::int64_t start = 13;
  EXPECT_EQ(
      FileSystemControl(*volume, nullptr, FSCTL_GET_VOLUME_BITMAP, &start, 8, out, sizeof out, &returned, nullptr),
      STATUS_BUFFER_OVERFLOW);
  auto* bitmap = reinterpret_cast<VOLUME_BITMAP_BUFFER*>(out);
  EXPECT_EQ(bitmap->StartingLcn.QuadPart, 8);
  EXPECT_EQ(bitmap->BitmapSize.QuadPart, static_cast<LONGLONG>(total - 8));
  EXPECT_EQ(returned, 24u);
  auto bits = Bitmap(*volume);
  for (int i = 0; i < 64; ++i) EXPECT_EQ(bool(bitmap->Buffer[i / 8] & (1 << (i % 8))), bits[8 + i]);
  start = static_cast<std::int64_t>(total);
  EXPECT_EQ(
      FileSystemControl(*volume, nullptr, FSCTL_GET_VOLUME_BITMAP, &start, 8, out, sizeof out, &returned, nullptr),
      STATUS_INVALID_PARAMETER);
  EXPECT_EQ(FileSystemControl(*volume, nullptr, FSCTL_GET_VOLUME_BITMAP, &start, 8, out, 23, &returned, nullptr),
            STATUS_BUFFER_TOO_SMALL);

  // Retrieval pointers: one extent per answer, the run holding the asked
  // VCN whole, end of file past the last cluster.
  VolumeFilePtr fragmented;
  std::vector<Extent> runs;
  for (const auto& [name, bytes] : files) {
    auto file = OpenFatFile(*volume, name);
    runs = Runs(*volume, *file);
    if (runs.size() > 1) {
      fragmented = file;
      break;
    }
  }
  ASSERT_TRUE(fragmented);
  alignas(8) std::uint8_t one[32];
  std::int64_t vcn = static_cast<std::int64_t>(runs[1].vcn + runs[1].length - 1);
  EXPECT_EQ(FileSystemControl(*volume, fragmented.get(), FSCTL_GET_RETRIEVAL_POINTERS, &vcn, 8, one, sizeof one,
                              &returned, nullptr),
            runs.size() > 2 ? STATUS_BUFFER_OVERFLOW : STATUS_SUCCESS);
  auto* rp = reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(one);
  EXPECT_EQ(rp->ExtentCount, 1u);
  EXPECT_EQ(rp->StartingVcn.QuadPart, static_cast<LONGLONG>(runs[1].vcn));
  EXPECT_EQ(rp->Extents[0].Lcn.QuadPart, static_cast<LONGLONG>(runs[1].lcn));
  EXPECT_EQ(returned, 32u);
  vcn = static_cast<std::int64_t>(runs.back().vcn + runs.back().length);
  EXPECT_EQ(FileSystemControl(*volume, fragmented.get(), FSCTL_GET_RETRIEVAL_POINTERS, &vcn, 8, one, sizeof one,
                              &returned, nullptr),
            STATUS_END_OF_FILE);

  // A move onto used clusters is refused and changes nothing.
  std::uint64_t used = 0;
  while (!bits[used]) ++used;
  EXPECT_EQ(Move(*volume, fragmented, 0, used, 1), STATUS_ALREADY_COMMITTED);
  // Past the end, however near 2^63 the range lies: a bad parameter.
  const std::uint64_t far = (std::uint64_t{1} << 63) - 1;
  const std::tuple<std::uint64_t, std::uint64_t, std::uint32_t> ranges[] = {
      {0ull, total - 1, 2u}, {0ull, far, 2u}, {0ull, far - 1, 0xFFFFFFFFu}, {far, 0ull, 1u}};
  for (auto [at_vcn, at_lcn, count] : ranges)
    EXPECT_EQ(Move(*volume, fragmented, at_vcn, at_lcn, count), STATUS_INVALID_PARAMETER) << at_vcn << " " << at_lcn;
  EXPECT_TRUE(SameRuns(Runs(*volume, *fragmented), runs));

  ULONG dirty = 7;
  EXPECT_EQ(
      FileSystemControl(*volume, nullptr, FSCTL_IS_VOLUME_DIRTY, nullptr, 0, &dirty, sizeof dirty, &returned, nullptr),
      STATUS_SUCCESS);
  EXPECT_EQ(dirty, 0u);
  volume.reset();
  std::string report;
  EXPECT_TRUE(FsckClean(image, false, &report)) << report;
}

// Each round copies the image, lets a child defragment it and stops the
// child dead after its n-th write, for n spread over the whole job; every
// file must read back the same, and after the next mount fsck.fat finds
// nothing and the free space is the pristine image's.
TEST(FatCrashSafety, KillingTheMoverAtAnyWriteLosesNoData) {
  iotest::TempFolder temp;
  const auto base = temp / "base.img";
  auto files = iotest::MakeFragmentedFat(base, 16, 4096, 1, 80, 5);

  const std::int64_t pristine_free = FatFreeAfterNextMount(base);
  ASSERT_GT(pristine_free, 0);
  const auto image = temp / "round.img";
  const long total_writes = KillTheMoverAtRandomWrites(base, image, MountFatWritable, files, 24, [&](long kill_at) {
    EXPECT_EQ(FatFreeAfterNextMount(image), pristine_free) << "killed at write " << kill_at;
    std::string report;
    EXPECT_TRUE(FsckClean(image, false, &report)) << "killed at write " << kill_at << "\n" << report;
    EXPECT_EQ(iotest::CompareFatWithMcopy(image, files, temp / "out"), std::vector<std::string>{})
        << "killed at write " << kill_at;
  });
  ASSERT_GT(total_writes, 0);

  // Stops one after another on one image add nothing up: each mover's
  // mount gives back what the one before it claimed.
  const auto repeated = temp / "repeated.img";
  std::filesystem::copy_file(base, repeated);
  std::mt19937 rng(7);
  for (int kill = 0; kill < 6; ++kill)
    RunOnImageKilledAtWrite(repeated, 1 + static_cast<long>(rng() % total_writes), MountFatWritable,
                            DefragmentJob(files));
  EXPECT_EQ(FatFreeAfterNextMount(repeated), pristine_free);
  std::string report;
  EXPECT_TRUE(FsckClean(repeated, false, &report)) << report;
  EXPECT_EQ(iotest::CompareFatWithMcopy(repeated, files, temp / "out"), std::vector<std::string>{});
}

// The FAT32 root folder moves too (all but its first cluster, which the
// boot sector names). After a kill at each write of a small job (the root's
// later clusters, then a few files), the platform mounts the volume, every
// file reads back the same, fsck.fat finds nothing and no cluster is lost.
TEST(FatCrashSafety, KillingAMoveOfTheRootFolderAtEachWriteLosesNoData) {
  iotest::TempFolder temp;
  const auto base = temp / "base.img";
  auto all = iotest::MakeFragmentedFat(base, 32, 40 * 1024, 1, 36, 23);
  iotest::FileSet files;
  for (const auto& [name, bytes] : all)
    if (name.find("Fragmented") != std::string::npos && files.size() < 3) files[name] = bytes;
  {
    auto volume = MountFatImage(base, false);
    ASSERT_TRUE(volume);
    auto root = OpenFatFile(*volume, "");
    ASSERT_GT(Runs(*volume, *root).size(), 1u) << Describe(Runs(*volume, *root));
  }

  auto job = [&](CFileSystemVolume& volume) {
    auto root = OpenFatFile(volume, "");
    auto runs = Runs(volume, *root);
    const std::uint64_t length = runs.back().vcn + runs.back().length - 1;
    auto bits = Bitmap(volume);
    std::uint64_t target = bits.size() / 2;
    while (std::any_of(bits.begin() + static_cast<std::ptrdiff_t>(target),
                       bits.begin() + static_cast<std::ptrdiff_t>(target + length), [](bool b) { return b; }))
      ++target;
    for (const auto& run : runs) {
      const std::uint64_t from = std::max<std::uint64_t>(run.vcn, 1);
      if (from >= run.vcn + run.length) continue;
      if (Move(volume, root, from, target + from - 1, static_cast<std::uint32_t>(run.vcn + run.length - from)) !=
          STATUS_SUCCESS)
        return false;
    }
    return DefragmentAll(volume, files) > 0;
  };
  const std::int64_t pristine_free = FatFreeAfterNextMount(base);
  const auto image = temp / "round.img";
  KillTheJobAtSpreadWrites(base, image, MountFatWritable, job, 60, [&](long kill_at) {
    EXPECT_EQ(FatFreeAfterNextMount(image), pristine_free) << "killed at write " << kill_at;
    std::string report;
    EXPECT_TRUE(FsckClean(image, false, &report)) << "killed at write " << kill_at << "\n" << report;
    EXPECT_EQ(iotest::CompareFatWithMcopy(image, all, temp / "out"), std::vector<std::string>{})
        << "killed at write " << kill_at;
  });
}

// A dirty mark is repaired at a writable mount only when the record
// beside the image says a writer of ours left it: a mark from elsewhere
// (here a lost cluster and the boot sector's dirty bit set by hand) stays,
// image untouched, for the file system's own check.
TEST(FatCrashSafety, OnlyAMarkOfOursIsRepairedAtMount) {
  iotest::TempFolder temp;
  const auto image = temp / "marked.img";
  auto files = iotest::MakeFragmentedFat(image, 16, 4096, 1, 20, 3);
  {
    // The last cluster's table entry set to an end of chain: lost.
    auto volume = MountFatImage(image, false);
    ASSERT_TRUE(volume);
    const std::uint64_t last = volume->Geometry().total_clusters + 1;
    std::uint8_t boot[512];
    std::ifstream(image, std::ios::binary).read(reinterpret_cast<char*>(boot), sizeof boot);
    const std::uint64_t fat = static_cast<std::uint64_t>(boot[14] | (boot[15] << 8)) * (boot[11] | (boot[12] << 8));
    std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(fat + last * 2));
    f.write("\xFF\xFF", 2);
    f.seekp(0x25);
    f.put(static_cast<char>(boot[0x25] | 1));
  }
  const auto before = iotest::ReadHostFile(image);
  std::string report;
  ASSERT_FALSE(FsckClean(image, false, &report));
  NTSTATUS status;
  {
    auto volume = MountFatImage(image, true, &status);
    ASSERT_TRUE(volume) << std::hex << status;
    bool dirty = false;
    EXPECT_EQ(volume->IsDirty(&dirty), STATUS_SUCCESS);
    EXPECT_TRUE(dirty);
  }
  EXPECT_EQ(iotest::ReadHostFile(image), before);

  iotest::WriteHostFile(image.string() + ".claims", {});
  {
    auto volume = MountFatImage(image, true, &status);
    ASSERT_TRUE(volume) << std::hex << status;
    bool dirty = true;
    EXPECT_EQ(volume->IsDirty(&dirty), STATUS_SUCCESS);
    EXPECT_FALSE(dirty);
  }
  EXPECT_FALSE(std::filesystem::exists(image.string() + ".claims"));
  EXPECT_TRUE(FsckClean(image, false, &report)) << report;
  EXPECT_EQ(iotest::CompareFatWithMcopy(image, files, temp / "out"), std::vector<std::string>{});
}

TEST(FatDamage, DamagedImagesAreRefusedAndLeftAlone) {
  iotest::TempFolder temp;
  const auto base = temp / "base.img";
  auto files = iotest::MakeFragmentedFat(base, 16, 4096, 1, 40, 9);
  std::vector<Extent> first, second;
  {
    auto volume = MountFatImage(base, false);
    ASSERT_TRUE(volume);
    auto it = files.begin();
    first = Runs(*volume, *OpenFatFile(*volume, it->first));
    ++it;
    second = Runs(*volume, *OpenFatFile(*volume, it->first));
  }
  std::uint8_t boot[512];
  {
    std::ifstream in(base, std::ios::binary);
    in.read(reinterpret_cast<char*>(boot), sizeof boot);
  }
  const std::uint64_t fat_offset = (boot[14] | (boot[15] << 8)) * 512ull;
  const std::uint64_t fat_bytes = (boot[22] | (boot[23] << 8)) * 512ull;

  struct Damage {
    const char* what;
    std::function<void(const std::filesystem::path&)> apply;
  };
  auto poke16 = [&](const std::filesystem::path& image, std::uint64_t cluster, std::uint16_t value) {
    for (int copy = 0; copy < 2; ++copy) {
      std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
      f.seekp(static_cast<std::streamoff>(fat_offset + copy * fat_bytes + cluster * 2));
      f.write(reinterpret_cast<const char*>(&value), 2);
    }
  };
  const std::vector<Damage> damages = {
      {"truncated", [](const auto& image) { std::filesystem::resize_file(image, 2 * 1024 * 1024); }},
      {"cross-linked chain",
       [&](const auto& image) {
         poke16(image, first.front().lcn + 2, static_cast<std::uint16_t>(second.front().lcn + 2));
       }},
      {"chain into free cluster",
       [&](const auto& image) { poke16(image, first.front().lcn + 2, static_cast<std::uint16_t>(8000)); }},
      {"chain out of range", [&](const auto& image) { poke16(image, first.front().lcn + 2, 0xFFF0); }},
      {"media byte", [&](const auto& image) { poke16(image, 0, 0xFF00); }},
      {"boot signature",
       [](const auto& image) {
         std::fstream f(image, std::ios::binary | std::ios::in | std::ios::out);
         f.seekp(510);
         f.write("\0\0", 2);
       }},
  };
  for (const auto& damage : damages) {
    const auto image = temp / "damaged.img";
    std::filesystem::remove(image);
    std::filesystem::copy_file(base, image);
    damage.apply(image);
    const auto before = iotest::ReadHostFile(image);
    NTSTATUS status = STATUS_SUCCESS;
    EXPECT_FALSE(MountFatImage(image, true, &status)) << damage.what;
    EXPECT_TRUE(status == STATUS_DISK_CORRUPT_ERROR || status == STATUS_UNRECOGNIZED_VOLUME)
        << damage.what << std::hex << status;
    EXPECT_EQ(iotest::ReadHostFile(image), before) << damage.what;
  }
}

// Waits until the image's last change lies further back than the second a
// read-only mount wants before it keeps what it read for the next mount.
void WaitUntilSettled(const std::filesystem::path& image) {
  using namespace std::chrono;
  const auto give_up = steady_clock::now() + seconds(30);
  while (steady_clock::now() < give_up) {
    struct stat st {};
    ASSERT_EQ(::stat(image.c_str(), &st), 0);
    auto at = [](const timespec& t) { return seconds(t.tv_sec) + nanoseconds(t.tv_nsec); };
    if (system_clock::now().time_since_epoch() > std::max(at(st.st_ctim), at(st.st_mtim)) + milliseconds(1200)) return;
    std::this_thread::sleep_for(milliseconds(100));
  }
  FAIL() << "the image's times stay in the future";
}

fat::CFatVolume& AsFat(const std::unique_ptr<CFileSystemVolume>& volume) {
  return static_cast<fat::CFatVolume&>(*volume);
}

// Read-only mounts of an unchanged image share one reading of its folders;
// any change to the image, by another program or by the platform itself,
// and at once, is seen by the next mount.
TEST(FatMounts, ReadOnlyMountsShareTheTreeUntilTheImageChanges) {
  iotest::TempFolder temp;
  const auto image = temp / "v.img";
  auto files = iotest::MakeFragmentedFat(image, 16, 4096, 1, 40, 5);
  std::string victim, mover;
  for (const auto& [name, bytes] : files) {
    if (name.find('\\') != std::string::npos) continue;
    if (victim.empty())
      victim = name;
    else if (mover.empty() && bytes.size() > 512)
      mover = name;
  }
  ASSERT_FALSE(victim.empty() || mover.empty());
  const auto added_bytes = iotest::Pattern(77, 3000);
  iotest::WriteHostFile(temp / "added.bin", added_bytes);

  struct Change {
    const char* what;
    std::function<void()> apply;
    std::function<void(CFileSystemVolume&)> check;
  };
  const std::vector<Change> changes = {
      {"a file copied in by mcopy",
       [&] {
         ASSERT_EQ(
             iotest::Run("mcopy -i " + Quote(image) + " " + Quote(temp / "added.bin") + " ::/added.bin").exit_code, 0);
       },
       [&](CFileSystemVolume& volume) {
         auto file = OpenFatFile(volume, "added.bin");
         ASSERT_TRUE(file);
         std::vector<std::uint8_t> read(added_bytes.size() + 10);
         std::size_t done = 0;
         EXPECT_EQ(volume.Read(*file, 0, read.data(), read.size(), &done), STATUS_SUCCESS);
         read.resize(done);
         EXPECT_EQ(read, added_bytes);
       }},
      {"a file deleted by mdel",
       [&] { ASSERT_EQ(iotest::Run("mdel -i " + Quote(image) + " '::/" + victim + "'").exit_code, 0); },
       [&](CFileSystemVolume& volume) {
         VolumeFilePtr file;
         EXPECT_EQ(volume.Open(win::FromUtf8(victim), &file), STATUS_OBJECT_NAME_NOT_FOUND);
       }},
      {"a run moved by a writable mount",
       [&] {
         auto writer = MountFatImage(image, true);
         ASSERT_TRUE(writer);
         auto bits = Bitmap(*writer);
         std::uint64_t target = bits.size() - 1;
         while (bits[target]) --target;
         ASSERT_EQ(Move(*writer, OpenFatFile(*writer, mover), 0, target, 1), STATUS_SUCCESS);
       },
       [&](CFileSystemVolume& volume) {
         EXPECT_TRUE(SameRuns(Runs(volume, *OpenFatFile(volume, mover)), MshowfatRuns(image, mover)));
       }},
      {"the image replaced by another",
       [&] {
         const auto other = temp / "other.img";
         ASSERT_EQ(iotest::Run("mkfs.fat -C " + Quote(other) + " 4096 -F 16 -s 1 -n OTHER").exit_code, 0);
         std::filesystem::rename(other, image);
       },
       [&](CFileSystemVolume& volume) {
         EXPECT_EQ(volume.Geometry().label, u"OTHER");
         VolumeFilePtr file;
         EXPECT_EQ(volume.Open(win::FromUtf8(mover), &file), STATUS_OBJECT_NAME_NOT_FOUND);
       }},
  };
  for (const auto& change : changes) {
    SCOPED_TRACE(change.what);
    WaitUntilSettled(image);
    auto first = MountFatImage(image, false);
    auto second = MountFatImage(image, false);
    ASSERT_TRUE(first && second);
    EXPECT_TRUE(AsFat(first).SharesTreeWith(AsFat(second)));
    change.apply();
    auto after = MountFatImage(image, false);
    ASSERT_TRUE(after);
    EXPECT_FALSE(AsFat(after).SharesTreeWith(AsFat(first)));
    change.check(*after);
  }
}

TEST(FatWriters, OnlyOneOpenWritesAnImage) {
  iotest::TempFolder temp;
  const auto image = temp / "v.img";
  iotest::MakeFragmentedFat(image, 12, 1024, 1, 10, 1);
  std::unique_ptr<CBlockDevice> writer, second;
  ASSERT_EQ(CBlockDevice::Open(image, true, &writer), STATUS_SUCCESS);
  EXPECT_EQ(CBlockDevice::Open(image, true, &second), STATUS_SHARING_VIOLATION);
  EXPECT_EQ(CBlockDevice::Open(image, false, &second), STATUS_SUCCESS);
  pid_t pid = ::fork();
  if (pid == 0) {
    std::unique_ptr<CBlockDevice> other;
    ::_exit(CBlockDevice::Open(image, true, &other) == STATUS_SHARING_VIOLATION ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  writer.reset();
  EXPECT_EQ(CBlockDevice::Open(image, true, &second), STATUS_SUCCESS);
}

TEST(FatExFat, IsRecognisedByNameOnly) {
  iotest::TempFolder temp;
  const auto image = temp / "x.img";
  std::vector<std::uint8_t> bytes(1024 * 1024, 0);
  const std::uint8_t head[] = {0xEB, 0x76, 0x90, 'E', 'X', 'F', 'A', 'T', ' ', ' ', ' '};
  std::memcpy(bytes.data(), head, sizeof head);
  bytes[72] = 0x00, bytes[73] = 0x08;  // 2048 sectors
  bytes[92] = 200;                     // clusters
  bytes[108] = 9, bytes[109] = 3;      // 512-byte sectors, 8 per cluster
  bytes[510] = 0x55, bytes[511] = 0xAA;
  iotest::WriteHostFile(image, bytes);
  auto volume = MountFatImage(image, false);
  ASSERT_TRUE(volume);
  EXPECT_EQ(volume->Geometry().file_system, u"exFAT");
  EXPECT_EQ(volume->Geometry().bytes_per_cluster, 4096u);
  VolumeFilePtr file;
  EXPECT_NE(volume->Open(u"", &file), STATUS_SUCCESS);
}

}  // namespace
