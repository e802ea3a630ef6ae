// Making the benchmark's NTFS image: mkntfs once, then folders, files and
// fragmented files created through libntfs-3g in this process.
#include "BenchImage.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <stdexcept>

// libntfs-3g's headers are C and declare names that the Windows types also
// use, so they live in a namespace of their own here.
#include <byteswap.h>
#include <endian.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>
#include <sys/param.h>
#include <sys/time.h>
#include <time.h>
namespace ntfs3g {
extern "C" {
#include <ntfs-3g/types.h>
#include <ntfs-3g/attrib.h>
#include <ntfs-3g/dir.h>
#include <ntfs-3g/inode.h>
#include <ntfs-3g/unistr.h>
#include <ntfs-3g/volume.h>
}
}  // namespace ntfs3g
#undef min
#undef max

namespace benchio {
namespace {

void Check(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error("libntfs-3g: " + what + ": " + std::strerror(errno));
}

struct UName {
  explicit UName(const std::string& text) { length = ntfs3g::ntfs_mbstoucs(text.c_str(), &chars); }
  ~UName() { std::free(chars); }
  ntfs3g::ntfschar* chars = nullptr;
  int length = 0;
};

struct InodeCloser {
  void operator()(ntfs3g::ntfs_inode* inode) const { ntfs3g::ntfs_inode_close(inode); }
};
using Inode = std::unique_ptr<ntfs3g::ntfs_inode, InodeCloser>;

struct AttrCloser {
  void operator()(ntfs3g::ntfs_attr* attr) const { ntfs3g::ntfs_attr_close(attr); }
};
using Attr = std::unique_ptr<ntfs3g::ntfs_attr, AttrCloser>;

Inode Create(ntfs3g::ntfs_inode* folder, const std::string& name, bool is_folder) {
  UName u(name);
  Inode inode(ntfs3g::ntfs_create(folder, 0, u.chars, static_cast<ntfs3g::u8>(u.length),
                                  is_folder ? S_IFDIR : S_IFREG));
  Check(inode != nullptr, "create " + name);
  return inode;
}

Attr OpenData(ntfs3g::ntfs_inode* inode) {
  Attr attr(ntfs3g::ntfs_attr_open(inode, ntfs3g::AT_DATA, ntfs3g::AT_UNNAMED, 0));
  Check(attr != nullptr, "open data");
  return attr;
}

void Append(ntfs3g::ntfs_attr* attr, const std::vector<std::uint8_t>& bytes) {
  const auto size = static_cast<std::int64_t>(bytes.size());
  Check(ntfs3g::ntfs_attr_pwrite(attr, attr->data_size, size, bytes.data()) == size, "write");
}

std::vector<std::uint8_t> Pattern(std::mt19937& rng, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
  return bytes;
}

// Room for the records, the data, and twice the data free for the
// baseline copy and the moves.
std::uint64_t ImageMiB(const BenchImageShape& shape) {
  const std::uint64_t records_kib = static_cast<std::uint64_t>(shape.files) * 2;  // record and index entry
  const std::uint64_t data_kib = static_cast<std::uint64_t>(shape.files) / 10 * 8 +
                                 static_cast<std::uint64_t>(shape.fragmented) * shape.fragmented_kib;
  return 64 + (records_kib + data_kib * 3) / 1024;
}

}  // namespace

std::string Quote(const std::filesystem::path& path) {
  std::string quoted = "'";
  for (char c : path.string()) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

int RunQuiet(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

BenchImage MakeBenchImage(const std::filesystem::path& image, const BenchImageShape& shape) {
  std::filesystem::remove(image);
  if (RunQuiet("truncate -s " + std::to_string(ImageMiB(shape)) + "M " + Quote(image) + " && mkntfs -F -Q -c " +
               std::to_string(shape.cluster) + " -L BENCH " + Quote(image)) != 0)
    throw std::runtime_error("mkntfs failed on " + image.string());

  ntfs3g::ntfs_volume* volume = ntfs3g::ntfs_mount(image.c_str(), static_cast<ntfs3g::ntfs_mount_flags>(0));
  Check(volume != nullptr, "mount");
  BenchImage made;
  std::mt19937 rng(13);
  {
    Inode root(ntfs3g::ntfs_inode_open(volume, ntfs3g::FILE_root));
    Check(root != nullptr, "open root");

    // Plain files, a thousand to a folder; every tenth has data outside
    // its record.
    const std::vector<std::uint8_t> data = Pattern(rng, 8192);
    Inode folder;
    for (int i = 0; i < shape.files; ++i) {
      if (i % 1000 == 0) {
        folder.reset();
        folder = Create(root.get(), "d" + std::to_string(i / 1000), true);
        ++made.folders;
      }
      Inode file = Create(folder.get(), "f" + std::to_string(i) + ".dat", false);
      if (i % 10 == 0) Append(OpenData(file.get()).get(), data);
      made.files.push_back(file->mft_no);
    }
    folder.reset();

    // Fragmented files: each turn appends a piece to every file, so that
    // the pieces of one file lie between those of the others.
    Inode frag_folder = Create(root.get(), "fragmented", true);
    std::vector<Inode> inodes;
    std::vector<Attr> attrs;
    for (int i = 0; i < shape.fragmented; ++i) {
      inodes.push_back(Create(frag_folder.get(), "frag" + std::to_string(i) + ".bin", false));
      attrs.push_back(OpenData(inodes.back().get()));
      made.fragmented.push_back(inodes.back()->mft_no);
      made.files.push_back(inodes.back()->mft_no);
    }
    const std::vector<std::uint8_t> piece = Pattern(rng, static_cast<std::size_t>(shape.piece_kib) * 1024);
    for (int written = 0; written < shape.fragmented_kib; written += shape.piece_kib)
      for (auto& attr : attrs) Append(attr.get(), piece);
    made.fragmented_bytes = static_cast<std::uint64_t>(shape.fragmented) * shape.fragmented_kib * 1024;
    attrs.clear();
    inodes.clear();
  }
  Check(ntfs3g::ntfs_umount(volume, ntfs3g::FALSE) == 0, "unmount");
  return made;
}

}  // namespace benchio
