// Fuzz target: a FAT volume. The input is the start of a small image (the
// rest is zeros); when it mounts, the folder tree is walked (bounded), the
// files are read in part, their run lists and the allocation bitmap taken.
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <vector>

#include "platform/fuzz/FuzzPrefix.h"
#include "platform/fuzz/FuzzTargets.h"
#include "platform/io/BlockDevice.h"
#include "platform/io/fat/FatVolume.h"
#include "win/sharedfolder.h"

namespace {

using namespace win::io;

constexpr size_t kImageSize = 256 * 1024;

void Walk(CFileSystemVolume& volume, CVolumeFile& folder, int depth, int* budget) {
  std::vector<FileEntry> entries;
  if (depth > 4 || volume.List(folder, &entries) != STATUS_SUCCESS) return;
  for (const FileEntry& entry : entries) {
    if (--*budget < 0) return;
    if (entry.name == u"." || entry.name == u"..") continue;
    VolumeFilePtr file;
    if (volume.OpenById(entry.file_id, &file) != STATUS_SUCCESS || !file) continue;
    std::vector<Extent> extents;
    volume.RetrievalPointers(*file, &extents);
    if (file->IsDirectory()) {
      Walk(volume, *file, depth + 1, budget);
    } else {
      char buffer[4096];
      size_t done = 0;
      volume.Read(*file, 0, buffer, sizeof buffer, &done);
    }
  }
}

}  // namespace

int FuzzFatMount(const std::uint8_t* data, std::size_t size) {
  static const std::filesystem::path image = FuzzPrefix() / "fat.img";
  {
    std::vector<char> bytes(kImageSize, 0);
    std::copy_n(data, std::min(size, kImageSize), bytes.begin());
    if (!win::ReplaceSharedFile(image, std::string_view(bytes.data(), bytes.size()), 0600)) return 0;
  }
  std::unique_ptr<CBlockDevice> device;
  if (CBlockDevice::Open(image, false, &device) != STATUS_SUCCESS) return 0;
  std::unique_ptr<CFileSystemVolume> volume;
  if (fat::Mount(std::move(device), &volume) != STATUS_SUCCESS || !volume) return 0;
  VolumeGeometry geometry = volume->Geometry();
  std::vector<std::uint8_t> bits(512);
  volume->ReadBitmap(0, std::min<std::uint64_t>(geometry.total_clusters, 4096), bits.data());
  VolumeFilePtr root;
  if (volume->Open(u"", &root) == STATUS_SUCCESS && root) {
    int budget = 256;
    Walk(*volume, *root, 0, &budget);
  }
  return 0;
}
