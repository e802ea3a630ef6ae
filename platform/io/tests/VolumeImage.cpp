// Test helpers for volume images (see VolumeImage.h).
#include "platform/io/tests/VolumeImage.h"

#include "platform/io/ntfs/Ntfs3g.h"

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>
#include <stdexcept>

namespace iotest {

// Wraps the path in single quotes for the shell. A quote inside it closes the string, adds an
// escaped quote and opens the string again, so it's becomes 'it'\''s'.
std::string Quote(const std::filesystem::path& path) {
  std::string s = "'";
  for (char c : path.string()) s += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return s + "'";
}

RunResult Run(const std::string& command) {
  RunResult result;
  std::string full = "MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=0 " + command + " 2>&1";
  FILE* pipe = ::popen(full.c_str(), "r");
  // When no pipe can be opened, the exit code keeps its initial -1, so callers that test for a
  // nonzero code see a failure with empty output.
  if (!pipe) return result;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, n);
  // The output is read to its end before this wait, so the child cannot block on a full pipe.
  int status = ::pclose(pipe);
  // A shell ended by a signal has no exit status and is reported as -1.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
std::vector<std::uint8_t> ReadHostFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteHostFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The generator's sequence is fixed by the C++ standard, so a seed and size give the same bytes on
// any platform. Each byte is the low eight bits of one draw, so a shorter pattern is the beginning
// of a longer one from the same seed.
std::vector<std::uint8_t> Pattern(std::uint32_t seed, std::size_t size) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

namespace {

// Turns a FileSet name into an mtools path on the image given with -i: Sub\small4.bin becomes
// ::/Sub/small4.bin.
std::string MtoolsName(const std::string& name) {
  std::string s = "::/";
  for (char c : name) s += c == '\\' ? '/' : c;
  return s;
}

}  // namespace

// Stages the contents as host files while building up one shell command, which runs at the end.
// The returned set holds the odd-numbered small files and all the large ones: with `files` 10,
// five of each.
FileSet MakeFragmentedFat(const std::filesystem::path& image, int fat_bits, int kib, int sectors_per_cluster, int files,
                          std::uint32_t seed) {
  // mkfs.fat -C creates the image itself and refuses a file that already exists.
  std::filesystem::remove(image);
  auto made = Run("mkfs.fat -C " + Quote(image) + " " + std::to_string(kib) + " -F " + std::to_string(fat_bits) +
                  " -s " + std::to_string(sectors_per_cluster) + " -n CVXTEST -i 1234ABCD");
  if (made.exit_code != 0) throw std::runtime_error("mkfs.fat: " + made.output);
  const std::filesystem::path staging = image.string() + ".staging";
  std::filesystem::create_directories(staging);
  const std::size_t cluster = 512u * static_cast<unsigned>(sectors_per_cluster);
  std::mt19937 rng(seed);
  FileSet set;
  Run("mmd -i " + Quote(image) + " ::/Sub");
  std::string copy_cmd, del_cmd;
  // Round 1: small files side by side; every other one is deleted, leaving
  // holes of one to three clusters.
  for (int i = 0; i < files; ++i) {
    const std::string name = (i % 5 == 4 ? "Sub\\" : "") + ("small" + std::to_string(i) + ".bin");
    // One to three clusters less 0 to 99 bytes. As a cluster has at least 512 bytes, the cut never
    // frees one: with 4096-byte clusters, sizes run from 3997 to 12288.
    auto bytes = Pattern(rng(), cluster * (1 + rng() % 3) - rng() % 100);
    const auto host = staging / ("s" + std::to_string(i));
    WriteHostFile(host, bytes);
    // Only queued here, so the staged file must stay until the whole chain has run. The leading &&
    // makes the first failure stop the chain and become its exit code.
    copy_cmd += " && mcopy -i " + Quote(image) + " " + Quote(host) + " '" + MtoolsName(name) + "'";
    if (i % 2 == 0)
      del_cmd += " '" + MtoolsName(name) + "'";
    else
      set[name] = bytes;
  }
  // Round 2: larger files that fill the holes and so end up in pieces.
  // On FAT32 mtools allocates after the FSInfo sector's next-free hint;
  // pointing it back at the start makes each file fill the holes first.
  std::string big_cmd, rewind_hint;
  // Byte 1004 is the hint's place in the FSInfo sector, and the four bytes are cluster 2, the
  // first data cluster, in little-endian order. Without conv=notrunc, dd would cut the image off
  // after them. FAT12 and FAT16 have no such sector, so the text stays empty for them.
  if (fat_bits == 32)
    rewind_hint = " && printf '\\002\\000\\000\\000' | dd of=" + Quote(image) +
                  " bs=1 seek=$((512 + 492)) conv=notrunc status=none";
  for (int i = 0; i < files / 2; ++i) {
    const std::string name = (i % 4 == 3 ? "Sub\\" : "") + ("Fragmented file number " + std::to_string(i) + ".dat");
    // Two to seven clusters plus part of another: with 4096-byte clusters, 8192 to 32767 bytes.
    // Files above three clusters cannot fit into a single hole left by one deleted file.
    auto bytes = Pattern(rng(), cluster * (2 + rng() % 6) + rng() % cluster);
    const auto host = staging / ("b" + std::to_string(i));
    WriteHostFile(host, bytes);
    // The hint is set back before each copy, since allocating a file moves it on.
    big_cmd += rewind_hint + " && mcopy -i " + Quote(image) + " " + Quote(host) + " '" + MtoolsName(name) + "'";
    set[name] = bytes;
  }
  // The leading true gives the first && something to follow. The deletions must come after all the
  // small copies and before the large ones, or there would be no holes to fill.
  auto r = Run("true" + copy_cmd + " && mdel -i " + Quote(image) + del_cmd + big_cmd);
  std::filesystem::remove_all(staging);
  if (r.exit_code != 0) throw std::runtime_error("mtools: " + r.output);
  return set;
}

// Whatever `scratch` held is deleted, before and after. Only the names in `files` are checked, so
// additional files on the image are not reported.
std::vector<std::string> CompareFatWithMcopy(const std::filesystem::path& image, const FileSet& files,
                                             const std::filesystem::path& scratch) {
  std::filesystem::remove_all(scratch);
  std::filesystem::create_directories(scratch);
  // The quotes leave the wildcard to mtools instead of the shell. The exit code is not examined: a
  // file that was not extracted reads as empty below and so differs from any expected contents
  // that are not empty.
  Run("mcopy -s -n -i " + Quote(image) + " '::/*' " + Quote(scratch));
  std::vector<std::string> bad;
  for (const auto& [name, bytes] : files) {
    std::string host = name;
    for (auto& c : host)
      if (c == '\\') c = '/';
    if (ReadHostFile(scratch / host) != bytes) bad.push_back(name);
  }
  std::filesystem::remove_all(scratch);
  return bad;
}

// Queues the commands in three stages: create every file, allocate the pieces in turns, then write
// the contents over the allocated clusters. `pieces` must be at least 1, because the content size
// is computed by subtracting from the allocated size.
FileSet MakeFragmentedNtfs(const std::filesystem::path& image, int cluster, int mib, int files, int pieces,
                           std::uint32_t seed) {
  std::filesystem::remove(image);
  auto made = Run("truncate -s " + std::to_string(mib) + "M " + Quote(image) + " && mkntfs -F -Q -c " +
                  std::to_string(cluster) + " -L CVXNTFS " + Quote(image) + " >/dev/null");
  if (made.exit_code != 0) throw std::runtime_error("mkntfs: " + made.output);
  const std::filesystem::path staging = image.string() + ".staging";
  std::filesystem::create_directories(staging);
  std::mt19937 rng(seed);
  FileSet set;
  std::vector<std::string> steps;
  const auto tiny = staging / "tiny";
  // Three bytes are enough to make each file exist, which ntfsfallocate needs before it can extend
  // it.
  WriteHostFile(tiny, {1, 2, 3});
  for (int i = 0; i < files; ++i)
    steps.push_back("ntfscp -q " + Quote(image) + " " + Quote(tiny) + " /file" + std::to_string(i) + ".dat");
  // Each turn gives every file its next piece, so the pieces interleave.
  std::vector<std::size_t> piece(static_cast<std::size_t>(files));
  // (ntfsfallocate fails on a first piece smaller than 1 KiB.)
  for (auto& p : piece) p = std::max<std::size_t>(1024, static_cast<std::size_t>(cluster) * (1 + rng() % 3));
  // A file's pieces adjoin within the file, while other files' pieces are allocated between them
  // on the volume. With a piece of 8192 bytes, turn 2 starts at offset 16384.
  for (int turn = 0; turn < pieces; ++turn)
    for (int i = 0; i < files; ++i)
      steps.push_back("ntfsfallocate -o " + std::to_string(turn * piece[static_cast<std::size_t>(i)]) + " -l " +
                      std::to_string(piece[static_cast<std::size_t>(i)]) + " " + Quote(image) + " /file" +
                      std::to_string(i) + ".dat >/dev/null 2>&1");
  for (int i = 0; i < files; ++i) {
    const std::string name = "file" + std::to_string(i) + ".dat";
    const std::size_t allocated = piece[static_cast<std::size_t>(i)] * static_cast<std::size_t>(pieces);
    // Never larger than what was allocated, and short of it by less than a cluster, so the copy
    // fits the fragmented clusters and reaches the last one. Three pieces of 8192 bytes with
    // 4096-byte clusters give 20481 to 24576 bytes.
    auto bytes = Pattern(rng(), allocated - rng() % static_cast<std::size_t>(cluster));
    const auto host = staging / name;
    WriteHostFile(host, bytes);
    steps.push_back("ntfscp -q " + Quote(image) + " " + Quote(host) + " /" + name);
    set[name] = bytes;
  }
  // Run one by one so that the exception can name the step that failed.
  for (const auto& step : steps) {
    auto r = Run(step);
    if (r.exit_code != 0) {
      std::filesystem::remove_all(staging);
      throw std::runtime_error("ntfs tools: " + step + ": " + r.output);
    }
  }
  std::filesystem::remove_all(staging);
  return set;
}

namespace {

// A new folder or empty file in `dir`, made by libntfs-3g; throws when it
// cannot be made.
ntfs3g::ntfs_inode* CreateNtfsEntry(ntfs3g::ntfs_inode* dir, const std::string& name, bool is_folder) {
  using namespace ntfs3g;
  // Must start out null: ntfs_mbstoucs then allocates the converted name, which is freed here once
  // the entry is made. The returned inode is open, and the caller closes it.
  ntfschar* uname = nullptr;
  const int length = ntfs_mbstoucs(name.c_str(), &uname);
  ntfs_inode* ni =
      length > 0 ? ntfs_create(dir, 0, uname, static_cast<u8>(length), is_folder ? S_IFDIR : S_IFREG) : nullptr;
  std::free(uname);
  if (!ni) throw std::runtime_error("ntfs_create " + name);
  return ni;
}

// Copies the folders and plain files below `source` into `dir`, recursively
// (links are left out); false when a file's bytes could not all be written.
bool CopyFolderToNtfs(ntfs3g::ntfs_inode* dir, const std::filesystem::path& source) {
  using namespace ntfs3g;
  bool written = true;
  for (const auto& entry : std::filesystem::directory_iterator(source)) {
    const std::string name = entry.path().filename().string();
    // Tested first because the two checks below follow links, and a link to a parent folder would
    // recurse without end.
    if (entry.is_symlink()) continue;
    if (entry.is_directory()) {
      ntfs_inode* folder = CreateNtfsEntry(dir, name, true);
      // The call stands left of && so that it still runs after an earlier failure; the write below
      // is ordered likewise. One failure is remembered while the remaining entries are still
      // copied.
      written = CopyFolderToNtfs(folder, entry.path()) && written;
      ntfs_inode_close(folder);
    } else if (entry.is_regular_file()) {
      ntfs_inode* file = CreateNtfsEntry(dir, name, false);
      const std::vector<std::uint8_t> bytes = ReadHostFile(entry.path());
      if (!bytes.empty()) {
        ntfs_attr* na = ntfs_attr_open(file, AT_DATA, AT_UNNAMED, 0);
        written =
            na &&
            ntfs_attr_pwrite(na, 0, static_cast<s64>(bytes.size()), bytes.data()) == static_cast<s64>(bytes.size()) &&
            written;
        if (na) ntfs_attr_close(na);
      }
      ntfs_inode_close(file);
    }
  }
  return written;
}

}  // namespace

void CopyTreeToNtfs(const std::filesystem::path& image, const std::filesystem::path& source) {
  using namespace ntfs3g;
  ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_NONE);
  if (!vol) throw std::runtime_error("ntfs_mount " + image.string());
  ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
  bool written = false;
  // An exception leaves `written` false instead of escaping, so the root is closed and the volume
  // unmounted before the failure is thrown on.
  try {
    written = root && CopyFolderToNtfs(root, source);
  } catch (...) {
  }
  if (root) ntfs_inode_close(root);
  // The unmount stands first in the condition so that it happens whether or not the copy
  // succeeded.
  if (ntfs_umount(vol, FALSE) != 0 || !written) throw std::runtime_error("copying a tree into " + image.string());
}

std::vector<std::uint8_t> AddCompressedNtfsFile(const std::filesystem::path& image, const std::string& folder,
                                                const std::string& name, std::uint32_t seed) {
  // mkntfs and ntfs-3g's tools write no compressed data and FUSE is not at
  // hand, so the library writes it: a folder marked compressed passes the
  // mark to the files made in it, and the library compresses what is
  // written to them once the volume allows compression.
  using namespace ntfs3g;
  ntfs_volume* vol = ntfs_mount(image.c_str(), NTFS_MNT_NONE);
  if (!vol) throw std::runtime_error("ntfs_mount " + image.string());
  // NV_Compression is a bit number, hence the shift. The bit has to be set before any data is
  // written.
  vol->state |= 1UL << NV_Compression;
  ntfs_inode* root = ntfs_inode_open(vol, FILE_root);
  ntfs_inode* dir = CreateNtfsEntry(root, folder, true);
  // Has to precede the creation of the file, which takes the mark from its folder at that moment.
  // Marking the inode dirty gets the changed flags written back.
  dir->flags = static_cast<FILE_ATTR_FLAGS>(dir->flags | FILE_ATTR_COMPRESSED);
  ntfs_inode_mark_dirty(dir);
  ntfs_inode* file = CreateNtfsEntry(dir, name, false);
  // Units that shrink to one cluster, that do not shrink, and that shrink
  // by half, in turn; the last one partly filled.
  const std::size_t unit = static_cast<std::size_t>(vol->cluster_size) * 16;
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < 7; ++i) {
    const std::size_t size = i == 6 ? unit / 3 : unit;
    std::vector<std::uint8_t> piece = Pattern(seed + static_cast<std::uint32_t>(i), size);
    // Units 0, 3 and 6 become a single repeated letter (a, d, g), 1 and 4 stay random, and 2 and 5
    // keep a random first half followed by zeros.
    if (i % 3 == 0) std::fill(piece.begin(), piece.end(), static_cast<std::uint8_t>('a' + i));
    if (i % 3 == 2) std::fill(piece.begin() + static_cast<std::ptrdiff_t>(size / 2), piece.end(), 0);
    bytes.insert(bytes.end(), piece.begin(), piece.end());
  }
  ntfs_attr* na = ntfs_attr_open(file, AT_DATA, AT_UNNAMED, 0);
  const bool written =
      na && ntfs_attr_pwrite(na, 0, static_cast<s64>(bytes.size()), bytes.data()) == static_cast<s64>(bytes.size());
  if (na) {
    // Completes the compressed data, including the partly filled last unit, and so must come
    // before the attribute is closed.
    ntfs_attr_pclose(na);
    ntfs_attr_close(na);
  }
  // Closed from the innermost outwards, all before the unmount, so that their changes reach the
  // image.
  ntfs_inode_close(file);
  ntfs_inode_close(dir);
  ntfs_inode_close(root);
  if (ntfs_umount(vol, FALSE) != 0 || !written) throw std::runtime_error("compressed file " + name);
  return bytes;
}

}  // namespace iotest
