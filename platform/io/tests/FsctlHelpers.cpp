// Driving a volume through its control codes in tests (see FsctlHelpers.h).
#include "platform/io/tests/FsctlHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>

#include "platform/io/FsctlDispatch.h"
#include "win/ioctl.h"
#include "win/text.h"

using namespace win::io;

namespace iotest {
namespace {

// Copies `base` to `image` and runs `job` on the copy killed at its
// `kill_at`-th write (see RunOnImageKilledAtWrite).
WriteKillOutcome RunOnCopyKilledAtWrite(const std::filesystem::path& base, const std::filesystem::path& image,
                                        long kill_at, const Mounter& mount, const VolumeJob& job) {
  // copy_file throws when its target exists, so the image left by the round before goes first.
  std::filesystem::remove(image);
  std::filesystem::copy_file(base, image);
  return RunOnImageKilledAtWrite(image, kill_at, mount, job);
}

// Every write when the long run asks for it (CALVORIX_EVERY_WRITE), else
// about `spread` writes spread over the job.
std::vector<long> SpreadKillPoints(long total_writes, long spread) {
  // With 100 writes and a spread of 8 the step is 12, giving 1, 13, ... 97: nine points, since the
  // division rounds down. Fewer writes than `spread` give step 1.
  const long step = std::getenv("CALVORIX_EVERY_WRITE") ? 1 : std::max(1L, total_writes / spread);
  std::vector<long> points;
  for (long kill_at = 1; kill_at <= total_writes; kill_at += step) points.push_back(kill_at);
  return points;
}

}  // namespace

VolumeFilePtr OpenFile(CFileSystemVolume& volume, const std::string& name) {
  VolumeFilePtr file;
  // EXPECT records a failed open and goes on, so the caller still gets whatever `file` holds.
  EXPECT_EQ(volume.Open(win::FromUtf8(name), &file), STATUS_SUCCESS) << name;
  return file;
}

// The run list through FSCTL_GET_RETRIEVAL_POINTERS, asked a few extents at
// a time so that the more-data answers are used.
std::vector<Extent> Runs(CFileSystemVolume& volume, CVolumeFile& file) {
  std::vector<Extent> runs;
  std::int64_t vcn = 0;
  while (true) {
    // A 16-byte header and room for three extents; a file with more takes several rounds.
    alignas(8) std::uint8_t out[16 + 3 * 16];
    std::uint32_t returned = 0;
    NTSTATUS status = FileSystemControl(volume, &file, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, sizeof vcn, out, sizeof out,
                                        &returned, nullptr);
    // No clusters at or after `vcn`: an empty file ends here with an empty list.
    if (status == STATUS_END_OF_FILE) break;
    EXPECT_TRUE(status == STATUS_SUCCESS || status == STATUS_BUFFER_OVERFLOW) << std::hex << status;
    auto* rp = reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(out);
    std::int64_t start = rp->StartingVcn.QuadPart;
    for (DWORD i = 0; i < rp->ExtentCount; ++i) {
      // An extent carries just its end, so its start is the end of the one before: StartingVcn 0
      // with NextVcn 5 and 9 gives lengths 5 and 4.
      std::int64_t next = rp->Extents[i].NextVcn.QuadPart;
      runs.push_back({static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(rp->Extents[i].Lcn.QuadPart),
                      static_cast<std::uint64_t>(next - start)});
      start = next;
    }
    if (status == STATUS_SUCCESS) break;
    // The next request starts where the last extent of this answer ended, so no run is taken
    // twice.
    vcn = start;
  }
  return runs;
}

std::vector<bool> Bitmap(CFileSystemVolume& volume) {
  const std::uint64_t total = volume.Geometry().total_clusters;
  // The spare bytes cover the header and the bits that total / 8 rounds away, so the whole bitmap
  // fits one answer and STATUS_SUCCESS can be demanded.
  std::vector<std::uint8_t> out(24 + total / 8 + 8);
  std::int64_t start = 0;
  std::uint32_t returned = 0;
  EXPECT_EQ(FileSystemControl(volume, nullptr, FSCTL_GET_VOLUME_BITMAP, &start, sizeof start, out.data(),
                              static_cast<std::uint32_t>(out.size()), &returned, nullptr),
            STATUS_SUCCESS);
  std::vector<bool> bits(total);
  // The bits follow a 16-byte header, lowest bit first: cluster 10 is bit 2 of byte 17. A set bit
  // means in use.
  for (std::uint64_t i = 0; i < total; ++i) bits[i] = out[16 + i / 8] & (1u << (i % 8));
  return bits;
}

bool SameRuns(const std::vector<Extent>& a, const std::vector<Extent>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i].vcn != b[i].vcn || a[i].lcn != b[i].lcn || a[i].length != b[i].length) return false;
  return true;
}

NTSTATUS Move(CFileSystemVolume& volume, const VolumeFilePtr& file, std::uint64_t vcn, std::uint64_t lcn,
              std::uint32_t count) {
  MOVE_FILE_DATA data{};
  // The handle is a mere token: the lambda below turns this one value back into `file` and any
  // other into null.
  data.FileHandle = reinterpret_cast<HANDLE>(0x44);
  data.StartingVcn.QuadPart = static_cast<LONGLONG>(vcn);
  data.StartingLcn.QuadPart = static_cast<LONGLONG>(lcn);
  data.ClusterCount = count;
  std::uint32_t returned = 0;
  return FileSystemControl(volume, nullptr, FSCTL_MOVE_FILE, &data, sizeof data, nullptr, 0, &returned,
                           [&](HANDLE h) { return h == data.FileHandle ? file : nullptr; });
}

// Makes each fragmented file contiguous: finds free space for it in the
// bitmap and moves its runs there one by one. Returns the files moved.
int DefragmentAll(CFileSystemVolume& volume, const iotest::FileSet& files) {
  int moved = 0;
  for (const auto& [name, bytes] : files) {
    VolumeFilePtr file;
    if (volume.Open(win::FromUtf8(name), &file) != STATUS_SUCCESS) return -1;
    auto runs = Runs(volume, *file);
    if (runs.size() < 2) continue;
    // The length counts holes too, as it is the end of the last run in VCNs.
    const std::uint64_t length = runs.back().vcn + runs.back().length;
    // Read anew for each file, since the moves before have changed what is free.
    auto bits = Bitmap(volume);
    std::uint64_t target = 0, free_run = 0;
    // First fit: a used cluster resets the count and the next free one becomes the target. With 2
    // free, 3 used and 4 to 6 free, a length of 3 ends with target 4.
    for (std::uint64_t lcn = 0; lcn < bits.size() && free_run < length; ++lcn) {
      free_run = bits[lcn] ? 0 : free_run + 1;
      if (free_run == 1) target = lcn;
    }
    // No gap is long enough: the file is skipped and not counted, which is no failure.
    if (free_run < length) continue;
    // A file with holes (sparse or compressed) moves in one request, which
    // lays a compressed file's units one after another.
    const bool holes = std::any_of(runs.begin(), runs.end(), [](const Extent& r) { return r.lcn == kHoleLcn; });
    if (holes) {
      if (Move(volume, file, 0, target, static_cast<std::uint32_t>(length)) != STATUS_SUCCESS) return -1;
      ++moved;
      continue;
    }
    // Adding the VCN keeps the runs in file order and adjoining: runs of 5 and 4 clusters with
    // target 100 land at 100 to 104 and 105 to 108.
    for (const auto& run : runs)
      if (Move(volume, file, run.vcn, target + run.vcn, static_cast<std::uint32_t>(run.length)) != STATUS_SUCCESS)
        return -1;
    ++moved;
  }
  return moved;
}

std::string Describe(const std::vector<Extent>& runs) {
  std::string s;
  // One run reads "[0:100+5]". The LCN is printed signed, so one with all bits set shows as -1.
  for (const auto& r : runs)
    s += "[" + std::to_string(r.vcn) + ":" + std::to_string(static_cast<std::int64_t>(r.lcn)) + "+" +
         std::to_string(r.length) + "]";
  return s;
}

WriteKillOutcome RunOnImageKilledAtWrite(const std::filesystem::path& image, long kill_at, const Mounter& mount,
                                         const VolumeJob& job) {
  return RunKilledAtWrite(kill_at, [&] {
    std::unique_ptr<CFileSystemVolume> volume = mount(image);
    const bool done = volume && job(*volume);
    // Closed before the lambda returns, so that writes made on closing are counted and can be the
    // one that kills.
    volume.reset();
    return done;
  });
}

VolumeJob DefragmentJob(const FileSet& files) {
  // The job keeps a reference, so `files` must outlive it. No file moved and a failed move (-1)
  // both answer false.
  return [&files](CFileSystemVolume& volume) { return DefragmentAll(volume, files) > 0; };
}

long KillTheJobAtSpreadWrites(const std::filesystem::path& base, const std::filesystem::path& image,
                              const Mounter& mount, const VolumeJob& job, long spread,
                              const std::function<void(long kill_at)>& check) {
  const WriteKillOutcome full = RunOnCopyKilledAtWrite(base, image, -1, mount, job);
  EXPECT_TRUE(full.done);
  EXPECT_GT(full.writes, 4);
  // EXPECT does not leave the function, so this return keeps the rounds from running on a useless
  // count.
  if (!full.done || full.writes <= 4) return 0;
  for (long kill_at : SpreadKillPoints(full.writes, spread)) {
    RunOnCopyKilledAtWrite(base, image, kill_at, mount, job);
    check(kill_at);
  }
  return full.writes;
}

long KillTheMoverAtRandomWrites(const std::filesystem::path& base, const std::filesystem::path& image,
                                const Mounter& mount, const FileSet& files, int rounds,
                                const std::function<void(long kill_at)>& check) {
  const VolumeJob job = DefragmentJob(files);
  const WriteKillOutcome full = RunOnCopyKilledAtWrite(base, image, -1, mount, job);
  EXPECT_TRUE(full.done);
  EXPECT_GT(full.writes, 0);
  if (!full.done || full.writes <= 0) return 0;
  std::mt19937 rng(42);
  for (int round = 0; round < rounds; ++round) {
    // The remainder is 0 to writes - 1, and the 1 makes it a write number: of 20 writes, a draw of
    // 45 gives 6. A point can come up twice.
    const long kill_at = 1 + static_cast<long>(rng() % full.writes);
    RunOnCopyKilledAtWrite(base, image, kill_at, mount, job);
    check(kill_at);
  }
  return full.writes;
}

}  // namespace iotest
