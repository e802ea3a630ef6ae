// Making and reading the benchmark's FAT32 image (BenchFatImage.h): the
// table is kept in memory while the image is filled and written once, to
// every copy, at the end.
#include "bench/io/BenchFatImage.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace benchio {
namespace {

// Builds a FAT32 volume with a chosen spread of files, and reads such a volume back as cluster
// runs. ReadLayout turns the boot sector into the figures the offsets rest on. MakeFatBenchImage
// formats the image, then takes clusters from CFatWriter in rising order, writes file and folder
// contents straight to them, and fills in the root folder. CFatWriter::Finish has to follow the
// last Take, because the chains exist in memory until then. ReadFatDataLayout goes the other way,
// walking folders from the root and following their chains through the table.
constexpr std::uint32_t kEndOfChain = 0x0FFFFFFF;
constexpr std::uint32_t kEntryBytes = 32;

// Owns one descriptor for a scope. If opening throws, the destructor does not run, so an invalid
// descriptor is never closed. The open call passes no mode, so the flags must not ask for the file
// to be created.
struct Fd {
  explicit Fd(const std::filesystem::path& path, int flags) : fd(::open(path.c_str(), flags)) {
    if (fd < 0) throw std::runtime_error("cannot open " + path.string());
  }
  ~Fd() { ::close(fd); }
  // A copy would close the same descriptor twice.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int fd;
};

void ReadAt(int fd, std::uint64_t offset, void* data, std::size_t length) {
  // Positional reading leaves the descriptor's own offset alone, so calls need no order among
  // themselves. A partial transfer counts as a failure and is not retried.
  if (::pread(fd, data, length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
    throw std::runtime_error("short read of the FAT image");
}

void WriteAt(int fd, std::uint64_t offset, const void* data, std::size_t length) {
  if (::pwrite(fd, data, length, static_cast<off_t>(offset)) != static_cast<ssize_t>(length))
    throw std::runtime_error("short write of the FAT image");
}

// Assembled byte by byte, so neither the host's byte order nor the field's alignment matters:
// bytes 34 12 give 0x1234.
std::uint16_t Get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
// Keeps the low 16 bits of `v` and drops the rest, which Put32 relies on when it passes its whole
// value for the lower half.
void Put16(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, v);
  Put16(p + 2, v >> 16);
}

// The boot sector's figures.
struct Layout {
  std::uint32_t sector = 0, cluster = 0, reserved = 0, fats = 0, fat_sectors = 0, root = 0;
  std::uint64_t clusters = 0;  // data clusters
  // The data area follows the reserved sectors and the table copies. With 32 reserved sectors, 2
  // copies of 1000 sectors and 512-byte sectors it starts at (32 + 2000) * 512 = 1040384.
  std::uint64_t DataOffset() const { return (std::uint64_t{reserved} + std::uint64_t{fats} * fat_sectors) * sector; }
  // Data clusters are numbered from 2, so cluster 2 lies right at DataOffset(). `n` must be at
  // least 2, since the subtraction is unsigned and would wrap.
  std::uint64_t ClusterOffset(std::uint32_t n) const { return DataOffset() + std::uint64_t{n - 2} * cluster; }
};

Layout ReadLayout(int fd) {
  std::uint8_t boot[512];
  ReadAt(fd, 0, boot, sizeof boot);
  Layout l;
  l.sector = Get16(boot + 0x0B);
  l.cluster = l.sector * boot[0x0D];
  l.reserved = Get16(boot + 0x0E);
  l.fats = boot[0x10];
  // This 32-bit table size is the FAT32 field, so the layout holds for FAT32 volumes alone.
  l.fat_sectors = Get32(boot + 0x24);
  l.root = Get32(boot + 0x2C);
  const std::uint64_t total = Get32(boot + 0x20);
  // DataOffset() uses the fields set above, so this has to come after them. The division drops a
  // tail too short for a whole cluster.
  l.clusters = (total * l.sector - l.DataOffset()) / l.cluster;
  return l;
}

// An 8.3 name as the entry holds it: "F12" "DAT" -> "F12     DAT".
void PutName(std::uint8_t* entry, const std::string& base, const std::string& ext) {
  // Spaces pad both parts, and the dot is not stored. Longer parts are cut to 8 and 3 characters.
  std::memset(entry, ' ', 11);
  std::memcpy(entry, base.data(), std::min<std::size_t>(base.size(), 8));
  std::memcpy(entry + 8, ext.data(), std::min<std::size_t>(ext.size(), 3));
}

// A DOS date `days_back` days before the image was made (a fixed day, so
// that a cached image and a fresh one date alike relative to each other).
std::uint16_t DosDate(int days_back) {
  const std::time_t then = std::time(nullptr) - static_cast<std::time_t>(days_back) * 86400;
  std::tm parts{};
  localtime_r(&then, &parts);
  // Seven bits of years since 1980, four of month, five of day; tm_year counts from 1900, hence
  // the 80. 15 March 2024 gives 44 << 9 | 3 << 5 | 15 = 0x586F.
  return static_cast<std::uint16_t>((parts.tm_year - 80) << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday);
}

// Hands out clusters from a cursor that only moves forward and records their chains. It keeps a
// reference to the layout, which must outlive it.
class CFatWriter {
 public:
  // Two more entries than data clusters, because entries 0 and 1 are reserved and the table is
  // indexed by cluster number.
  CFatWriter(int fd, const Layout& layout) : fd_(fd), l_(layout), fat_(layout.clusters + 2, 0) {
    fat_[0] = 0x0FFFFFF8;
    fat_[1] = kEndOfChain;
    // The root keeps the single cluster it was formatted with; handing out starts right behind it.
    fat_[l_.root] = kEndOfChain;
    next_ = l_.root + 1;
  }

  // `count` clusters one after another; the first.
  std::uint32_t Take(std::uint32_t count, std::uint32_t* previous) {
    // The highest valid cluster number is clusters + 1, so the cursor may end at clusters + 2 but
    // not beyond.
    if (next_ + count > l_.clusters + 2) throw std::runtime_error("the FAT image is full");
    const std::uint32_t first = next_;
    // Taking 3 clusters at 10 sets entry 10 to 11, entry 11 to 12, and entry 12 to the end mark.
    for (std::uint32_t i = 0; i < count; ++i) fat_[first + i] = i + 1 < count ? first + i + 1 : kEndOfChain;
    // `previous` carries a file's last cluster between calls, with 0 meaning no chain yet. Linking
    // replaces the old end mark, then the new tail is remembered.
    if (previous != nullptr && *previous != 0) fat_[*previous] = first;
    if (previous != nullptr) *previous = first + count - 1;
    next_ += count;
    return first;
  }
  void WriteClusters(std::uint32_t first, const std::uint8_t* data, std::size_t bytes) {
    WriteAt(fd_, l_.ClusterOffset(first), data, bytes);
  }
  // Rounds up: with 4096-byte clusters, 5000 bytes need 2 and 0 bytes need none.
  std::uint32_t ClustersFor(std::uint64_t bytes) const {
    return static_cast<std::uint32_t>((bytes + l_.cluster - 1) / l_.cluster);
  }
  // Every copy of the table, and the free count in the information sector
  // left unknown (the checker counts for itself).
  void Finish() {
    // As long as one table copy on disk, so entries past the last cluster are written as zero.
    std::vector<std::uint8_t> bytes(std::uint64_t{l_.fat_sectors} * l_.sector, 0);
    for (std::size_t i = 0; i < fat_.size() && i * 4 + 4 <= bytes.size(); ++i) Put32(bytes.data() + i * 4, fat_[i]);
    for (std::uint32_t f = 0; f < l_.fats; ++f)
      WriteAt(fd_, (std::uint64_t{l_.reserved} + std::uint64_t{f} * l_.fat_sectors) * l_.sector, bytes.data(),
              bytes.size());
    std::uint8_t unknown[8];
    Put32(unknown, 0xFFFFFFFF);
    Put32(unknown + 4, 0xFFFFFFFF);
    WriteAt(fd_, l_.sector + 0x1E8, unknown, sizeof unknown);
  }

 private:
  int fd_;
  const Layout& l_;
  std::vector<std::uint32_t> fat_;
  std::uint32_t next_;
};

struct Entry {
  std::string base, ext;
  bool folder = false;
  std::uint32_t first = 0;
  std::uint32_t size = 0;
  std::uint16_t date = 0;
};

// A folder's entries ("." and ".." first unless it is the root) written
// into `clusters` clusters from `first`.
void WriteFolder(CFatWriter& fat, const Layout& l, std::uint32_t first, std::uint32_t clusters, std::uint32_t parent,
                 bool root, const std::vector<Entry>& entries, std::uint16_t date) {
  // Zero filling matters, as a zero first byte marks unused slots. The caller must provide
  // clusters enough for the entries plus the two dot entries; put does not check.
  std::vector<std::uint8_t> bytes(std::uint64_t{clusters} * l.cluster, 0);
  std::size_t at = 0;
  const auto put = [&](const std::string& base, const std::string& ext, bool folder, std::uint32_t cluster,
                       std::uint32_t size, std::uint16_t day) {
    std::uint8_t* e = bytes.data() + at;
    PutName(e, base, ext);
    e[11] = folder ? 0x10 : 0x20;
    Put16(e + 0x10, day);
    Put16(e + 0x12, day);
    // The cluster number is split: 0x12345 stores 1 here and 0x2345 at 0x1A.
    Put16(e + 0x14, cluster >> 16);
    Put16(e + 0x18, day);
    Put16(e + 0x1A, cluster & 0xFFFF);
    Put32(e + 0x1C, size);
    at += kEntryBytes;
  };
  if (!root) {
    put(".", "", true, first, 0, date);
    // For a folder directly under the root, FAT wants 0 as the parent, not the root's real cluster
    // number.
    put("..", "", true, parent, 0, date);
  }
  for (const Entry& entry : entries) put(entry.base, entry.ext, entry.folder, entry.first, entry.size, entry.date);
  fat.WriteClusters(first, bytes.data(), bytes.size());
}

}  // namespace

FatGeometry ReadFatGeometry(const std::filesystem::path& image) {
  Fd file(image, O_RDONLY);
  const Layout l = ReadLayout(file.fd);
  return {l.DataOffset(), l.cluster, l.clusters};
}

void MakeFatBenchImage(const std::filesystem::path& image, const BenchImageShape& shape) {
  std::filesystem::remove(image);
  const int sectors_per_cluster = std::max(shape.cluster / 512, 1);
  if (RunQuiet("umask 077 && mkfs.fat -F 32 -S 512 -s " + std::to_string(sectors_per_cluster) + " -n BENCH -C " +
               Quote(image) + " " +
               std::to_string(std::uint64_t{static_cast<std::uint64_t>(shape.volume_mib)} * 1024)) != 0)
    throw std::runtime_error("mkfs.fat failed on " + image.string());
  Fd file(image, O_RDWR);
  const Layout l = ReadLayout(file.fd);
  CFatWriter fat(file.fd, l);
  // The fixed seed makes the file contents the same from one image to the next.
  std::mt19937 rng(13);
  const auto pattern = [&](std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    return bytes;
  };
  const std::uint16_t today = DosDate(0);
  // Kept at 1 or more because both are divisors below.
  const int every = std::max(shape.data_every, 1), spread = std::max(shape.data_spread, 1);
  // Sized for the largest file; smaller ones use its beginning.
  const std::vector<std::uint8_t> data = pattern(static_cast<std::size_t>(shape.data_kib) * 1024 * spread);
  const std::uint16_t ages[] = {DosDate(365), DosDate(45), today};

  std::vector<Entry> root_entries;
  // 1002 entries of 32 bytes are 32064 bytes, which is 8 clusters of 4096.
  const std::uint32_t per_folder_clusters = fat.ClustersFor(std::uint64_t{1000 + 2} * kEntryBytes);
  for (int folder = 0; folder * 1000 < shape.files; ++folder) {
    const std::uint32_t first = fat.Take(per_folder_clusters, nullptr);
    std::vector<Entry> entries;
    for (int i = folder * 1000; i < std::min(shape.files, (folder + 1) * 1000); ++i) {
      Entry entry{"F" + std::to_string(i), "DAT", false, 0, 0, shape.aged ? ages[i % 3] : today};
      if (i % every == 0) {
        // With data_kib 4, every 10 and spread 3, files 0, 10, 20 and 30 get 4, 8, 12 and 4 KiB.
        // Files in between stay empty, with first cluster 0.
        const std::size_t bytes = static_cast<std::size_t>(shape.data_kib) * 1024 * (1 + (i / every) % spread);
        entry.first = fat.Take(fat.ClustersFor(bytes), nullptr);
        entry.size = static_cast<std::uint32_t>(bytes);
        std::vector<std::uint8_t> padded(std::uint64_t{fat.ClustersFor(bytes)} * l.cluster, 0);
        std::memcpy(padded.data(), data.data(), bytes);
        fat.WriteClusters(entry.first, padded.data(), padded.size());
      }
      entries.push_back(entry);
    }
    WriteFolder(fat, l, first, per_folder_clusters, 0, false, entries, today);
    root_entries.push_back({"D" + std::to_string(folder), "", true, first, 0, today});
  }

  // Files written in turns: each turn appends a piece to every file.
  const std::uint32_t frag_folder_clusters = fat.ClustersFor(std::uint64_t(shape.fragmented + 2) * kEntryBytes);
  const std::uint32_t frag_first = fat.Take(frag_folder_clusters, nullptr);
  const std::vector<std::uint8_t> piece = pattern(static_cast<std::size_t>(shape.piece_kib) * 1024);
  const std::uint32_t piece_clusters = fat.ClustersFor(piece.size());
  std::vector<Entry> frags(static_cast<std::size_t>(shape.fragmented));
  std::vector<std::uint32_t> last(frags.size(), 0);
  // Taking turns is what fragments the files: two files with one-cluster pieces from cluster 100
  // get 100, 102, 104 and 101, 103, 105. piece_kib must be positive or the loop would not advance.
  for (int written = 0; written < shape.fragmented_kib; written += shape.piece_kib) {
    for (std::size_t i = 0; i < frags.size(); ++i) {
      const std::uint32_t at = fat.Take(piece_clusters, &last[i]);
      if (frags[i].first == 0) frags[i].first = at;
      fat.WriteClusters(at, piece.data(), piece.size());
    }
  }
  for (std::size_t i = 0; i < frags.size(); ++i) {
    frags[i].base = "FRAG" + std::to_string(i);
    frags[i].ext = "BIN";
    frags[i].size = static_cast<std::uint32_t>(std::uint64_t(shape.fragmented_kib) * 1024);
    frags[i].date = today;
  }
  WriteFolder(fat, l, frag_first, frag_folder_clusters, 0, false, frags, today);
  root_entries.push_back({"FRAG", "", true, frag_first, 0, today});

  // The root folder: mkfs.fat gave it one cluster (holding the label).
  std::vector<std::uint8_t> root(l.cluster);
  // Read back first so that the label entry survives; the new entries go in from the first unused
  // slot.
  ReadAt(file.fd, l.ClusterOffset(l.root), root.data(), root.size());
  std::size_t at = 0;
  while (at < root.size() && root[at] != 0) at += kEntryBytes;
  // The root is not extended: a 4096-byte cluster has 128 slots, one of them taken by the label.
  if (at + root_entries.size() * kEntryBytes > root.size()) throw std::runtime_error("the root folder is too small");
  for (const Entry& entry : root_entries) {
    std::uint8_t* e = root.data() + at;
    PutName(e, entry.base, entry.ext);
    e[11] = 0x10;
    Put16(e + 0x10, entry.date);
    Put16(e + 0x12, entry.date);
    Put16(e + 0x14, entry.first >> 16);
    Put16(e + 0x18, entry.date);
    Put16(e + 0x1A, entry.first & 0xFFFF);
    at += kEntryBytes;
  }
  fat.WriteClusters(l.root, root.data(), root.size());
  fat.Finish();
  if (::fdatasync(file.fd) != 0) throw std::runtime_error("cannot sync the FAT image");
}

NtfsDataLayout ReadFatDataLayout(const std::filesystem::path& image) {
  Fd file(image, O_RDONLY);
  const Layout l = ReadLayout(file.fd);
  std::vector<std::uint8_t> table(std::uint64_t{l.fat_sectors} * l.sector);
  ReadAt(file.fd, std::uint64_t{l.reserved} * l.sector, table.data(), table.size());
  // The top four bits of a FAT32 entry are reserved and not part of the cluster number.
  const auto next = [&](std::uint32_t c) { return Get32(table.data() + std::uint64_t{c} * 4) & 0x0FFFFFFF; };
  // Joins neighbouring clusters into runs, numbered from 0 at cluster 2. The chain 5, 6, 9 becomes
  // {0, 3, 2} and {2, 7, 1}. The end mark stops the walk by lying above the highest cluster
  // number.
  const auto chain = [&](std::uint32_t first) {
    std::vector<LayoutRun> runs;
    std::int64_t vcn = 0;
    for (std::uint32_t c = first; c >= 2 && c < l.clusters + 2; c = next(c)) {
      const std::int64_t lcn = static_cast<std::int64_t>(c) - 2;
      if (!runs.empty() && runs.back().lcn + runs.back().length == lcn)
        ++runs.back().length;
      else
        runs.push_back({vcn, lcn, 1});
      ++vcn;
      if (vcn > static_cast<std::int64_t>(l.clusters)) break;  // a loop in the table
    }
    return runs;
  };
  NtfsDataLayout layout;
  std::vector<std::pair<std::uint32_t, std::u16string>> folders = {{l.root, u""}};
  while (!folders.empty()) {
    // Copied, not referenced, because pop_back destroys the element and folders found below are
    // pushed onto the same vector.
    const auto [first, path] = folders.back();
    folders.pop_back();
    std::vector<std::uint8_t> cluster(l.cluster);
    for (const LayoutRun& run : chain(first)) {
      for (std::int64_t i = 0; i < run.length; ++i) {
        ReadAt(file.fd, l.ClusterOffset(static_cast<std::uint32_t>(run.lcn + i + 2)), cluster.data(), cluster.size());
        for (std::size_t at = 0; at < cluster.size(); at += kEntryBytes) {
          const std::uint8_t* e = cluster.data() + at;
          // Passes over unused and deleted slots, long-name parts and the volume label. Skipping
          // the dot entries also keeps the walk from going round in circles.
          if (e[0] == 0 || e[0] == 0xE5 || e[0] == '.' || (e[11] & 0x0F) == 0x0F || (e[11] & 0x08)) continue;
          std::u16string name = path + u"\\";
          for (int k = 0; k < 11; ++k) {
            // The dot goes in even without an extension, so a file's key reads \D0.\F12.DAT.
            if (k == 8) name += u'.';
            if (e[k] != ' ') name += static_cast<char16_t>(e[k]);
          }
          const std::uint32_t start = static_cast<std::uint32_t>(Get16(e + 0x14)) << 16 | Get16(e + 0x1A);
          if (e[11] & 0x10) {
            folders.push_back({start, name});
          } else if (start >= 2) {
            layout[{0, 0x80, name}] = chain(start);
          }
        }
      }
    }
  }
  return layout;
}

}  // namespace benchio
