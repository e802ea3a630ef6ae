// Benchmark of the platform's volumes: the time per file to read the
// allocation bitmap and the run lists of every file of a large FAT32 and
// NTFS image, and the throughput of FSCTL_MOVE_FILE against a plain copy
// of the same clusters to a host file. A plain timed program: it prints
// its figures and never fails on them.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "BlockDevice.h"
#include "FsctlDispatch.h"
#include "fat/FatVolume.h"
#include "ntfs/NtfsVolume.h"
#include "tests/VolumeImage.h"
#include "win/ioctl.h"
#include "win/text.h"

using namespace win::io;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<Extent> Runs(CFileSystemVolume& volume, CVolumeFile& file) {
  std::vector<Extent> runs;
  std::vector<std::uint8_t> out(16 + 64 * 16);
  std::int64_t vcn = 0;
  while (true) {
    std::uint32_t returned = 0;
    NTSTATUS status = FileSystemControl(volume, &file, FSCTL_GET_RETRIEVAL_POINTERS, &vcn, 8, out.data(),
                                        static_cast<std::uint32_t>(out.size()), &returned, nullptr);
    if (status != STATUS_SUCCESS && status != STATUS_BUFFER_OVERFLOW) break;
    auto* rp = reinterpret_cast<RETRIEVAL_POINTERS_BUFFER*>(out.data());
    std::int64_t start = rp->StartingVcn.QuadPart;
    for (DWORD i = 0; i < rp->ExtentCount; ++i) {
      runs.push_back({static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(rp->Extents[i].Lcn.QuadPart),
                      static_cast<std::uint64_t>(rp->Extents[i].NextVcn.QuadPart - start)});
      start = rp->Extents[i].NextVcn.QuadPart;
    }
    if (status == STATUS_SUCCESS) break;
    vcn = start;
  }
  return runs;
}

std::vector<std::uint8_t> Bitmap(CFileSystemVolume& volume) {
  const std::uint64_t total = volume.Geometry().total_clusters;
  std::vector<std::uint8_t> out(24 + total / 8 + 8);
  std::int64_t start = 0;
  std::uint32_t returned = 0;
  FileSystemControl(volume, nullptr, FSCTL_GET_VOLUME_BITMAP, &start, 8, out.data(),
                    static_cast<std::uint32_t>(out.size()), &returned, nullptr);
  return out;
}

void Measure(const char* kind, CFileSystemVolume& volume, const iotest::FileSet& files,
             const std::filesystem::path& scratch) {
  const std::uint32_t cluster = volume.Geometry().bytes_per_cluster;
  // 1. Bitmap and run lists of every file.
  auto start = Clock::now();
  auto bitmap = Bitmap(volume);
  std::size_t extents = 0;
  std::vector<std::pair<VolumeFilePtr, std::vector<Extent>>> all;
  for (const auto& [name, bytes] : files) {
    VolumeFilePtr file;
    if (volume.Open(win::FromUtf8(name), &file) != STATUS_SUCCESS) continue;
    auto runs = Runs(volume, *file);
    extents += runs.size();
    all.emplace_back(file, std::move(runs));
  }
  const double scan = Seconds(start);
  std::printf("%-6s %zu files, %zu extents: bitmap + run lists %.3f ms total, %.1f us per file\n", kind, all.size(),
              extents, scan * 1e3, scan * 1e6 / static_cast<double>(all.size()));

  // 2. A plain copy of the same files, read through the file system and
  // written to a host file, flushed after each file as the moves are.
  std::uint64_t copied = 0;
  start = Clock::now();
  int fd = ::open(scratch.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::uint8_t> buffer(1 << 20);
  for (const auto& [file, runs] : all) {
    if (runs.size() < 2) continue;
    for (std::uint64_t offset = 0;; offset += buffer.size()) {
      std::size_t done = 0;
      if (volume.Read(*file, offset, buffer.data(), buffer.size(), &done) != STATUS_SUCCESS || done == 0) break;
      if (::write(fd, buffer.data(), done) != static_cast<ssize_t>(done)) break;
      copied += done;
    }
    ::fdatasync(fd);
  }
  ::close(fd);
  const double copy = Seconds(start);

  // 3. The same files made contiguous through FSCTL_MOVE_FILE.
  std::uint64_t moved = 0;
  start = Clock::now();
  for (auto& [file, runs] : all) {
    if (runs.size() < 2) continue;
    const std::uint64_t length = runs.back().vcn + runs.back().length;
    bitmap = Bitmap(volume);
    const std::uint64_t total = volume.Geometry().total_clusters;
    std::uint64_t target = 0, free_run = 0;
    for (std::uint64_t lcn = 0; lcn < total && free_run < length; ++lcn) {
      free_run = (bitmap[16 + lcn / 8] & (1u << (lcn % 8))) ? 0 : free_run + 1;
      if (free_run == 1) target = lcn;
    }
    if (free_run < length) continue;
    for (const auto& run : runs) {
      MOVE_FILE_DATA data{};
      data.FileHandle = reinterpret_cast<HANDLE>(1);
      data.StartingVcn.QuadPart = static_cast<LONGLONG>(run.vcn);
      data.StartingLcn.QuadPart = static_cast<LONGLONG>(target + run.vcn);
      data.ClusterCount = static_cast<DWORD>(run.length);
      std::uint32_t returned = 0;
      VolumeFilePtr target_file = file;
      if (FileSystemControl(volume, nullptr, FSCTL_MOVE_FILE, &data, sizeof data, nullptr, 0, &returned,
                            [&](HANDLE) { return target_file; }) == STATUS_SUCCESS)
        moved += run.length * cluster;
    }
  }
  const double move = Seconds(start);
  std::printf("%-6s plain copy %.1f MiB in %.3f s = %.1f MiB/s; FSCTL_MOVE_FILE %.1f MiB in %.3f s = %.1f MiB/s\n",
              kind, copied / 1048576.0, copy, copied / 1048576.0 / copy, moved / 1048576.0, move,
              moved / 1048576.0 / move);
}

}  // namespace

int main(int argc, char** argv) {
  int fat_mib = 256, fat_files = 2000, ntfs_mib = 128, ntfs_files = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    const int value = std::atoi(argv[i + 1]);
    if (option == "--fat-mib") fat_mib = value;
    if (option == "--fat-files") fat_files = value;
    if (option == "--ntfs-mib") ntfs_mib = value;
    if (option == "--ntfs-files") ntfs_files = value;
  }
  iotest::TempFolder temp;
  {
    const auto image = temp / "fat.img";
    std::printf("making a FAT32 image of %d MiB with about %d files...\n", fat_mib, fat_files * 3 / 4);
    // FAT32 needs at least 65525 clusters.
    auto files = iotest::MakeFragmentedFat(image, 32, fat_mib * 1024, fat_mib >= 300 ? 8 : 1, fat_files, 1);
    std::unique_ptr<CBlockDevice> device;
    std::unique_ptr<CFileSystemVolume> volume;
    if (CBlockDevice::Open(image, true, &device) != STATUS_SUCCESS ||
        fat::Mount(std::move(device), &volume) != STATUS_SUCCESS)
      return 1;
    Measure("FAT32", *volume, files, temp / "copy");
  }
  {
    const auto image = temp / "ntfs.img";
    std::printf("making an NTFS image of %d MiB with %d files...\n", ntfs_mib, ntfs_files);
    auto files = iotest::MakeFragmentedNtfs(image, 4096, ntfs_mib, ntfs_files, 4, 2);
    std::unique_ptr<CFileSystemVolume> volume;
    if (ntfs::Mount(image, true, &volume) != STATUS_SUCCESS) return 1;
    Measure("NTFS", *volume, files, temp / "copy");
  }
  return 0;
}
