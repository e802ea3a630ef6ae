// Test helpers: a temporary folder, running the file systems' own tools as
// subprocesses, and images filled with fragmented files whose contents the
// test knows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/support/include/TestSupport.h"

namespace iotest {

// A fresh folder, removed with everything in it at the end; the test's
// prefix (CALVORIX_PREFIX) is its folder "prefix".
class TempFolder {
 public:
  TempFolder() : prefix_("io", "prefix") {}
  const std::filesystem::path& Path() const { return prefix_.root(); }
  std::filesystem::path operator/(const std::string& name) const { return Path() / name; }

 private:
  TestPrefix prefix_;
};

struct RunResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr
};
// Runs a command line through /bin/sh with MTOOLS_SKIP_CHECK set.
RunResult Run(const std::string& command);
std::string Quote(const std::filesystem::path& path);

std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& path);
void WriteHostFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);
// Deterministic contents from a seed.
std::vector<std::uint8_t> Pattern(std::uint32_t seed, std::size_t size);

// Files of an image: name inside the volume ("dir\\name") to contents.
using FileSet = std::map<std::string, std::vector<std::uint8_t>>;

// A FAT image of `kib` KiB made by mkfs.fat (`fat_bits` 12, 16 or 32,
// `sectors_per_cluster`), filled through mtools with about `files` files
// written interleaved and half of them deleted, so that the rest and the
// later ones are fragmented; some lie in a subfolder and some have long names.
FileSet MakeFragmentedFat(const std::filesystem::path& image, int fat_bits, int kib, int sectors_per_cluster, int files,
                          std::uint32_t seed);

// Extracts every file with mcopy and compares with `files`; returns the
// names that differ or are missing (empty when all agree).
std::vector<std::string> CompareFatWithMcopy(const std::filesystem::path& image, const FileSet& files,
                                             const std::filesystem::path& scratch);

// An NTFS image of `mib` MiB made by mkntfs with `cluster` bytes per
// cluster, holding `files` files in the root whose clusters were allocated
// in turns by ntfsfallocate (so each lies in several pieces) and then
// written by ntfscp. Names are "file<n>.dat".
FileSet MakeFragmentedNtfs(const std::filesystem::path& image, int cluster, int mib, int files, int pieces,
                           std::uint32_t seed);

// Adds `folder` to an NTFS image (cluster size at most 4096), marked
// compressed, and in it `name` written compressed through libntfs-3g: seven
// compression units of which some shrink, some do not and one is partly
// filled. Returns the file's contents.
std::vector<std::uint8_t> AddCompressedNtfsFile(const std::filesystem::path& image, const std::string& folder,
                                                const std::string& name, std::uint32_t seed);

// Copies the folders and plain files below the host folder `source` into
// the root of an NTFS image, through libntfs-3g (ntfs-3g's tools make no
// folders and FUSE is not at hand).
void CopyTreeToNtfs(const std::filesystem::path& image, const std::filesystem::path& source);

}  // namespace iotest
