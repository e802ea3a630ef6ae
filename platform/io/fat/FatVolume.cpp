// Mounting, reading and listing of FAT volumes (see FatVolume.h). Moving
// clusters is in FatMove.cpp.
#include "platform/io/fat/FatVolume.h"

#include "platform/io/ClaimsRecord.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "platform/io/Names.h"
#include "win/littleendian.h"

namespace win::io::fat {
namespace {

// Checks an on-disk FAT image and turns it into a folder tree that later calls work from. Mount
// tells exFAT from FAT by the boot sector and hands a FAT device to CFatVolume::Load, which
// derives the layout, loads the table and then either borrows a tree from a small process-wide
// cache or builds one by recursive folder scans. Opening, listing and reading look records up by
// tree index, and file data is found by following the cluster chain in the table at the time of
// the call. Load must succeed before the other CFatVolume methods are used, since they rely on the
// layout fields, table and tree it fills in.
bool IsPowerOfTwo(std::uint64_t v) { return v && !(v & (v - 1)); }

constexpr std::uint8_t kAttrVolumeId = 0x08;
constexpr std::uint8_t kAttrDirectory = 0x10;
constexpr std::uint8_t kAttrLongName = 0x0F;
// Bounds the recursion of ScanFolder, and with it the stack used. The root is depth 0, so folders
// down to depth 128 are accepted and one at depth 129 refuses the mount.
constexpr int kMaxDepth = 128;

// Rotates the 8-bit sum right by one and adds the next of the 11 raw name bytes, wrapping at 256.
// It must run on the bytes as stored, before blanks are trimmed or case bits applied, or it will
// not match the value in the long-name entries.
std::uint8_t ShortNameChecksum(const std::uint8_t* e) {
  std::uint8_t sum = 0;
  for (int i = 0; i < 11; ++i) sum = static_cast<std::uint8_t>(((sum & 1) ? 0x80 : 0) + (sum >> 1) + e[i]);
  return sum;
}

// Collects the long name written in the entries before a short entry.
class CLongName {
 public:
  // Setting expected_ to 0 is what marks the collector as idle. The old checksum_ may stay,
  // because both Add and Take look at expected_ first.
  void Reset() { parts_.clear(), expected_ = 0; }
  // Parts arrive last part first, and each must carry the next lower number. For a name of three
  // parts the orders are 0x43, 0x02, 0x01: the first sets expected_ to 3, then 3 - 1 = 2 and 3 - 2
  // = 1 are required. A gap, a repeat or another checksum drops everything gathered so far.
  void Add(const std::uint8_t* e) {
    const std::uint8_t order = e[0];
    // Bit 0x40 marks the last part of a name, which comes first on disk. It starts a new
    // collection even if an earlier one was unfinished.
    if (order & 0x40) {
      parts_.clear();
      expected_ = order & 0x1F;
      checksum_ = e[13];
    } else if (expected_ == 0 || (order & 0x1F) != expected_ - parts_.size() || e[13] != checksum_) {
      Reset();
      return;
    }
    // A number of 0 can get past the tests above, either as 0x40 or as an extra entry once all
    // parts are in (3 - 3 = 0). Refusing it keeps parts_ from growing beyond expected_.
    if ((order & 0x1F) == 0) return Reset();
    std::u16string part;
    // The 13 UTF-16 units of a part lie in three runs, broken up by the attribute, type, checksum
    // and cluster fields.
    static const int offsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
    for (int off : offsets) part.push_back(static_cast<char16_t>(win::Get16(e + off)));
    parts_.push_back(part);
  }
  // The long name, when it is complete and belongs to this short entry.
  std::u16string Take(const std::uint8_t* short_entry) {
    std::u16string name;
    if (expected_ && parts_.size() == expected_ && ShortNameChecksum(short_entry) == checksum_) {
      // Parts were stored in disk order, the end of the name first, so they are joined backwards.
      for (auto it = parts_.rbegin(); it != parts_.rend(); ++it) name += *it;
      // The name ends at the first NUL and what follows is padding. A name that fills its last
      // part exactly has no NUL and is kept whole.
      auto nul = name.find(u'\0');
      if (nul != std::u16string::npos) name.resize(nul);
    }
    Reset();
    return name;
  }

 private:
  std::vector<std::u16string> parts_;
  std::size_t expected_ = 0;
  std::uint8_t checksum_ = 0;
};

// exFAT is only recognised, so that callers can see what it is and refuse it.
class CExFatVolume : public CFileSystemVolume {
 public:
  CExFatVolume(std::unique_ptr<CBlockDevice> device, const std::uint8_t* boot) : device_(std::move(device)) {
    // Both sizes are stored as powers of two: 9 gives 512-byte sectors, and 3 on top of that gives
    // 4096-byte clusters. The masks keep each shift count below 32, since a larger one would be
    // undefined.
    geometry_.bytes_per_sector = 1u << (boot[108] & 31);
    geometry_.bytes_per_cluster = geometry_.bytes_per_sector << (boot[109] & 31);
    geometry_.total_sectors = win::Get64(boot + 72);
    geometry_.total_clusters = win::Get32(boot + 92);
    geometry_.serial_number = win::Get32(boot + 100);
    geometry_.file_system = u"exFAT";
    geometry_.file_system_flags = 0x2 | 0x4;
  }
  VolumeGeometry Geometry() override { return geometry_; }
  bool IsWritable() const override { return false; }
  NTSTATUS Open(std::u16string_view, VolumeFilePtr*) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS OpenById(std::uint64_t, VolumeFilePtr*) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS Read(CVolumeFile&, std::uint64_t, void*, std::size_t, std::size_t*) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS List(CVolumeFile&, std::vector<FileEntry>*) override { return STATUS_NOT_SUPPORTED; }
  NTSTATUS RetrievalPointers(CVolumeFile&, std::vector<Extent>*) override { return STATUS_INVALID_DEVICE_REQUEST; }
  NTSTATUS ReadBitmap(std::uint64_t, std::uint64_t, std::uint8_t*) override { return STATUS_INVALID_DEVICE_REQUEST; }
  NTSTATUS MoveClusters(CVolumeFile&, std::uint64_t, std::uint64_t, std::uint32_t) override {
    return STATUS_INVALID_DEVICE_REQUEST;
  }
  NTSTATUS IsDirty(bool* dirty) override {
    *dirty = false;
    return STATUS_SUCCESS;
  }
  // This class writes nothing, so there is nothing to send.
  NTSTATUS Flush() override { return STATUS_SUCCESS; }

 private:
  std::unique_ptr<CBlockDevice> device_;
  VolumeGeometry geometry_;
};

// Read-only mounts of an image that has not changed since an earlier one
// read it share that mount's tree instead of reading and checking every
// folder again: asking a volume's label, free space and file system opens
// and closes it several times before an analysis opens it once more.
// "Not changed" is the image's stamp (file, size, modification and change
// times) before and after the walk. An image changed within the last
// second before its walk began is not kept: a change made during the same
// tick of the host's file clock could leave its times as they were.
struct CachedTree {
  std::filesystem::path image;
  CBlockDevice::Stamp stamp;
  // Shared by pointer with the mounts that use it. Load puts in and takes out trees for read-only
  // devices alone, so a writable mount, whose moves change records, has a tree to itself.
  std::shared_ptr<CFatTree> tree;
  // Kept beside the tree because a label found in the root folder comes from the walk, which a
  // mount using the cache skips.
  std::u16string label;
};
constexpr std::size_t kCachedTrees = 2;
constexpr std::int64_t kSettledNs = 1000000000;

struct TreeCache {
  std::mutex lock;
  std::vector<CachedTree> trees;  // the most recent first
};
TreeCache& Trees() {
  static TreeCache* cache = new TreeCache;  // never destroyed: volumes may close during exit
  return *cache;
}

// Wall-clock time, not a steady clock, because Load compares it with the modification and change
// times of the image file.
std::int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// On a miss both outputs are left as they were. Load depends on this: it passes its own empty tree
// and the boot-sector label and goes on with them. A hit does not move the entry to the front, so
// the order stays that of keeping, not of use.
bool FindCachedTree(const std::filesystem::path& image, const CBlockDevice::Stamp& stamp,
                    std::shared_ptr<CFatTree>* tree, std::u16string* label) {
  auto& cache = Trees();
  std::lock_guard<std::mutex> guard(cache.lock);
  for (const auto& cached : cache.trees) {
    if (cached.image != image || !(cached.stamp == stamp)) continue;
    *tree = cached.tree;
    *label = cached.label;
    return true;
  }
  return false;
}

// Removes an older tree of the same image first, so each path appears once at most. With two trees
// kept, a third image drops the one kept longest ago; volumes still using that tree hold their own
// reference to it.
void KeepTree(CachedTree cached) {
  auto& cache = Trees();
  std::lock_guard<std::mutex> guard(cache.lock);
  auto& trees = cache.trees;
  trees.erase(std::remove_if(trees.begin(), trees.end(), [&](const CachedTree& t) { return t.image == cached.image; }),
              trees.end());
  trees.insert(trees.begin(), std::move(cached));
  if (trees.size() > kCachedTrees) trees.resize(kCachedTrees);
}

}  // namespace

// Takes the device over in every case. On failure it is released with the call and the caller's
// volume pointer is left unchanged.
NTSTATUS Mount(std::unique_ptr<CBlockDevice> device, std::unique_ptr<CFileSystemVolume>* volume) {
  std::uint8_t boot[512];
  if (device->Size() < sizeof boot || !NT_SUCCESS(device->ReadAt(0, boot, sizeof boot)))
    return STATUS_UNRECOGNIZED_VOLUME;
  if (std::memcmp(boot + 3, "EXFAT   ", 8) == 0) {
    *volume = std::make_unique<CExFatVolume>(std::move(device), boot);
    return STATUS_SUCCESS;
  }
  // A FAT boot sector starts with a jump and has a plausible BPB.
  const bool jump = boot[0] == 0xEB || boot[0] == 0xE9;
  const std::uint16_t bps = win::Get16(boot + 11);
  // NTFS has to be excluded by name, because its boot sector also starts with a jump and has valid
  // sector and cluster sizes in the same places.
  if (!jump || !IsPowerOfTwo(bps) || bps < 512 || bps > 4096 || !IsPowerOfTwo(boot[13]) ||
      std::memcmp(boot + 3, "NTFS    ", 8) == 0)
    return STATUS_UNRECOGNIZED_VOLUME;
  auto fat = std::make_unique<CFatVolume>(std::move(device));
  NTSTATUS status = fat->Load();
  if (!NT_SUCCESS(status)) return status;
  *volume = std::move(fat);
  return STATUS_SUCCESS;
}

// Works from the outside in: boot sector fields, layout, allocation table, then the folder tree.
// Each stage is checked before the next uses its numbers, and a failure refuses the mount.
NTSTATUS CFatVolume::Load() {
  // Stamped before anything is read, so that a change made meanwhile
  // shows (see CachedTree).
  CBlockDevice::Stamp stamp;
  // A writable device is never stamped, which keeps it away from the tree cache both for lookup
  // and for keeping.
  const bool stamped = !device_->IsWritable() && device_->ReadStamp(&stamp);
  const std::int64_t started_ns = NowNs();
  NTSTATUS status = device_->ReadAt(0, boot_, sizeof boot_);
  if (!NT_SUCCESS(status)) return status;
  const std::uint8_t* b = boot_;
  bytes_per_sector_ = win::Get16(b + 11);
  const std::uint32_t sectors_per_cluster = b[13];
  const std::uint32_t reserved = win::Get16(b + 14);
  const std::uint32_t fats = b[16];
  root_entries_ = win::Get16(b + 17);
  // The 16-bit count is used unless it is 0, in which case the 32-bit field holds the number. The
  // sectors per FAT below follow the same pattern.
  total_sectors_ = win::Get16(b + 19) ? win::Get16(b + 19) : win::Get32(b + 32);
  const std::uint32_t fat_sectors = win::Get16(b + 22) ? win::Get16(b + 22) : win::Get32(b + 36);
  if (win::Get16(b + 510) != 0xAA55 || reserved == 0 || fats == 0 || fats > 4 || fat_sectors == 0 ||
      total_sectors_ == 0 || sectors_per_cluster == 0 || sectors_per_cluster > 128)
    return STATUS_DISK_CORRUPT_ERROR;
  cluster_bytes_ = bytes_per_sector_ * sectors_per_cluster;
  // Rounds up to whole sectors: 512 entries of 32 bytes take 16384 bytes, or 32 sectors of 512.
  // With no fixed root folder, as on FAT32, the result is 0.
  const std::uint64_t root_sectors = (std::uint64_t{root_entries_} * 32 + bytes_per_sector_ - 1) / bytes_per_sector_;
  const std::uint64_t meta_sectors = reserved + std::uint64_t{fats} * fat_sectors + root_sectors;
  // Keeps the unsigned subtraction below from wrapping round to a huge cluster count.
  if (meta_sectors >= total_sectors_) return STATUS_DISK_CORRUPT_ERROR;
  const std::uint64_t clusters = (total_sectors_ - meta_sectors) / sectors_per_cluster;
  // The cluster count alone decides the kind: 4084 clusters is FAT12, 4085 is FAT16, 65524 is
  // still FAT16 and 65525 is FAT32. The type text in the boot sector is not consulted.
  kind_ = clusters < 4085 ? EFatKind::Fat12 : clusters < 65525 ? EFatKind::Fat16 : EFatKind::Fat32;
  // The highest table index is clusters + 1, so this limit keeps it at 0x0FFFFFF6, just below the
  // FAT32 bad-cluster mark. It also makes the later narrowing to 32 bits lossless.
  if (clusters > 0x0FFFFFF5) return STATUS_DISK_CORRUPT_ERROR;
  // A truncated image is refused whole rather than read past its end.
  if (total_sectors_ * bytes_per_sector_ > device_->Size()) return STATUS_DISK_CORRUPT_ERROR;
  root_offset_ = (reserved + std::uint64_t{fats} * fat_sectors) * bytes_per_sector_;
  data_offset_ = meta_sectors * bytes_per_sector_;

  const bool fat32 = kind_ == EFatKind::Fat32;
  // The kind came from the cluster count, so the layout has to agree with it: FAT32 has no fixed
  // root folder and no 16-bit FAT size, while the other kinds need a fixed root.
  if (fat32 && (root_entries_ != 0 || win::Get16(b + 22) != 0)) return STATUS_DISK_CORRUPT_ERROR;
  if (!fat32 && root_entries_ == 0) return STATUS_DISK_CORRUPT_ERROR;
  // Bit 7 turns mirroring off and the low four bits then name the copy in use. FAT12 and FAT16
  // have no such field, and 0 stands for mirrored.
  const std::uint16_t ext_flags = fat32 ? win::Get16(b + 40) : 0;
  status = table_.Load(*device_, kind_, std::uint64_t{reserved} * bytes_per_sector_,
                       std::uint64_t{fat_sectors} * bytes_per_sector_, fats, !(ext_flags & 0x80), ext_flags & 0x0F,
                       static_cast<std::uint32_t>(clusters));
  if (!NT_SUCCESS(status)) return status;
  // The first entry repeats the media byte.
  if ((table_.Get(0) & 0xFF) != b[21]) return STATUS_DISK_CORRUPT_ERROR;

  const std::uint8_t* ext = b + (fat32 ? 64 : 36);
  serial_ = ext[2] == 0x29 ? win::Get32(ext + 3) : 0;
  // This label is a fallback: a volume label entry in the root folder replaces it during the scan.
  // OemName has already trimmed the blanks, so the placeholder is compared without padding.
  if (ext[2] == 0x29) {
    label_ = OemName(ext + 7, 11, false);
    if (label_ == u"NO NAME") label_.clear();
  }

  // On FAT12 and FAT16 first_cluster stays 0. Chain then yields no clusters, and ReadFolder takes
  // the fixed root area instead.
  FatRecord root;
  root.attributes = kAttrDirectory;
  if (fat32) {
    root.first_cluster = win::Get32(b + 44);
    if (!table_.IsNext(root.first_cluster)) return STATUS_DISK_CORRUPT_ERROR;
  }
  // The boot sector and table have been checked for this mount by now; a hit saves the folder
  // walk. Returning here also skips the dirty handling below, which is for writable devices.
  if (stamped && FindCachedTree(device_->Path(), stamp, &tree_, &label_)) return STATUS_SUCCESS;
  tree_->Add(root, {}, FatRecord::kNone);
  // Indexed by table entry number, 2 to clusters + 1, hence the two extra places.
  std::vector<bool> owned(clusters + 2, false);
  status = ScanFolder(0, owned, 0);
  tree_->Shrink();
  if (!NT_SUCCESS(status)) return status;
  if (stamped) {
    CBlockDevice::Stamp after;
    if (device_->ReadStamp(&after) && after == stamp && stamp.modified_ns < started_ns - kSettledNs &&
        stamp.changed_ns < started_ns - kSettledNs)
      KeepTree({device_->Path(), stamp, tree_, label_});
  }
  if (!device_->IsWritable()) return STATUS_SUCCESS;
  // A mark that the record beside the image calls ours is a stopped
  // writer's (ClaimsRecord.h); one from elsewhere stays for the file
  // system's check.
  bool dirty = false;
  // claims_pending_ is still false here, so this reports the mark as found on disk.
  IsDirty(&dirty);
  // A clean volume needs no record of claims, so it is dropped. On a dirty one the lost clusters
  // are freed only if the record exists; if it does not, or freeing fails, keep_dirty_ is set and
  // the mount still succeeds.
  if (!dirty)
    DropClaims(device_->Path());
  else
    keep_dirty_ = !ClaimsNoted(device_->Path()) || !NT_SUCCESS(FreeLostClusters(owned));
  return STATUS_SUCCESS;
}

// Follows the table from `first` to an end mark. A first cluster of 0 means an empty file and
// gives an empty chain with success. On failure the chain may hold the part already followed, so
// callers must not use it.
NTSTATUS CFatVolume::Chain(std::uint32_t first, std::vector<std::uint32_t>* chain) const {
  chain->clear();
  if (first == 0) return STATUS_SUCCESS;
  std::uint32_t c = first;
  while (true) {
    // The range test comes before Get and also rejects free, reserved and bad entries inside a
    // chain. The length test ends loops: on a volume of 3 clusters, 2, 3, 2, 3 is refused at the
    // fifth step.
    if (!table_.IsNext(c) || chain->size() > table_.Clusters()) return STATUS_DISK_CORRUPT_ERROR;
    chain->push_back(c);
    const std::uint32_t next = table_.Get(c);
    if (table_.IsEnd(next)) return STATUS_SUCCESS;
    c = next;
  }
}

// `folder` is a tree index, not a cluster. The whole folder is read into one buffer, so that entry
// i lies at byte i * 32 even when its clusters are scattered.
NTSTATUS CFatVolume::ReadFolder(std::uint32_t folder, std::vector<std::uint8_t>* bytes) {
  if (folder == 0 && kind_ != EFatKind::Fat32) {
    bytes->resize(std::size_t{root_entries_} * 32);
    return device_->ReadAt(root_offset_, bytes->data(), bytes->size());
  }
  std::vector<std::uint32_t> chain;
  NTSTATUS status = Chain((*tree_)[folder].first_cluster, &chain);
  if (!NT_SUCCESS(status)) return status;
  bytes->resize(chain.size() * cluster_bytes_);
  for (std::size_t i = 0; i < chain.size(); ++i) {
    status = device_->ReadAt(ClusterOffset(chain[i]), bytes->data() + i * cluster_bytes_, cluster_bytes_);
    if (!NT_SUCCESS(status)) return status;
  }
  return STATUS_SUCCESS;
}

// Reads the folder's entries into nodes and checks each chain: every
// cluster must be in range, belong to one file only, and the chain must be
// long enough for the size. Any fault refuses the mount.
NTSTATUS CFatVolume::ScanFolder(std::uint32_t folder, std::vector<bool>& owned, int depth) {
  if (depth > kMaxDepth) return STATUS_DISK_CORRUPT_ERROR;
  const bool is_root = folder == 0;
  std::vector<std::uint32_t> chain;
  NTSTATUS status = Chain((*tree_)[folder].first_cluster, &chain);
  if (!NT_SUCCESS(status)) return status;
  // Chain accepts 0 as an empty file, but a subfolder must have at least one cluster.
  if (!is_root && (*tree_)[folder].first_cluster == 0) return STATUS_DISK_CORRUPT_ERROR;
  for (std::uint32_t c : chain) {
    if (owned[c]) return STATUS_DISK_CORRUPT_ERROR;  // cross-linked
    owned[c] = true;
  }
  (*tree_)[folder].clusters = static_cast<std::uint32_t>(chain.size());
  std::vector<std::uint8_t> bytes;
  status = ReadFolder(folder, &bytes);
  if (!NT_SUCCESS(status)) return status;
  CLongName long_name;
  std::uint32_t last_child = FatRecord::kNone;
  for (std::size_t i = 0; i + 32 <= bytes.size(); i += 32) {
    const std::uint8_t* e = bytes.data() + i;
    // A first byte of 0 ends the folder; entries after it are not looked at, whatever they hold.
    if (e[0] == 0x00) break;
    // A deleted entry breaks a run of long-name parts, so they must not be attached to the next
    // short entry.
    if (e[0] == 0xE5) {
      long_name.Reset();
      continue;
    }
    // Has to come before the volume label test, because 0x0F includes the volume bit 0x08.
    if ((e[11] & 0x3F) == kAttrLongName) {
      long_name.Add(e);
      continue;
    }
    // Taken before the kind of entry is known, so that labels and dot entries also clear the
    // collector.
    std::u16string lfn = long_name.Take(e);
    if (e[11] & kAttrVolumeId) {
      if (is_root && !(e[11] & kAttrDirectory)) label_ = OemName(e, 11, false);
      continue;
    }
    // These point back to this folder and its parent, whose clusters are already owned; following
    // them would refuse the volume as cross-linked.
    if (e[0] == '.' && (e[1] == ' ' || (e[1] == '.' && e[2] == ' '))) continue;  // "." and ".."
    FatRecord record;
    record.parent = folder;
    record.entry_index = static_cast<std::uint32_t>(i / 32);
    // Bytes 20 and 21 are the high half of the cluster number on FAT32 alone, so other kinds leave
    // them out.
    record.first_cluster =
        win::Get16(e + 26) | (kind_ == EFatKind::Fat32 ? std::uint32_t{win::Get16(e + 20)} << 16 : 0);
    std::memcpy(record.short_name, e, 11);
    record.case_flags = e[12];
    record.attributes = e[11] & 0x37;
    record.size = (e[11] & kAttrDirectory) ? 0 : win::Get32(e + 28);
    record.create_tenths = e[13];
    record.create_time = win::Get16(e + 14);
    record.create_date = win::Get16(e + 16);
    record.access_date = win::Get16(e + 18);
    record.write_time = win::Get16(e + 22);
    record.write_date = win::Get16(e + 24);
    // Add may move the record array, so records are looked up again by index afterwards instead of
    // through a kept reference. Adding the node before descending gives a folder a lower index
    // than its contents.
    const std::uint32_t node = tree_->Add(record, lfn, last_child);
    last_child = node;
    if (e[11] & kAttrDirectory) {
      status = ScanFolder(node, owned, depth + 1);
      if (!NT_SUCCESS(status)) return status;
    } else {
      status = Chain(record.first_cluster, &chain);
      if (!NT_SUCCESS(status)) return status;
      // A chain longer than the size needs is accepted, a shorter one is not. With 4096-byte
      // clusters, a size of 8193 needs three clusters, since two hold 8192.
      if (std::uint64_t{chain.size()} * cluster_bytes_ < record.size) return STATUS_DISK_CORRUPT_ERROR;
      for (std::uint32_t c : chain) {
        if (owned[c]) return STATUS_DISK_CORRUPT_ERROR;
        owned[c] = true;
      }
      (*tree_)[node].clusters = static_cast<std::uint32_t>(chain.size());
    }
  }
  return STATUS_SUCCESS;
}

VolumeGeometry CFatVolume::Geometry() {
  VolumeGeometry g;
  g.bytes_per_sector = bytes_per_sector_;
  g.bytes_per_cluster = cluster_bytes_;
  g.total_sectors = total_sectors_;
  g.total_clusters = table_.Clusters();
  g.free_clusters = table_.FreeCount();
  g.serial_number = serial_;
  g.label = label_;
  // FAT12 and FAT16 share the name FAT.
  g.file_system = kind_ == EFatKind::Fat32 ? u"FAT32" : u"FAT";
  g.file_system_flags = 0x2 | 0x4;  // case-preserved names, Unicode on disk
  return g;
}

VolumeFilePtr CFatVolume::OpenNode(std::uint32_t index) const {
  auto node = std::make_shared<CFatNode>();
  node->index = index;
  node->entry = tree_->Entry(index, cluster_bytes_);
  return node;
}

// Starts at the root and matches one path part per level, so a path without parts opens the root
// folder. Each level is a linear search through the siblings.
NTSTATUS CFatVolume::Open(std::u16string_view path, VolumeFilePtr* file) {
  std::uint32_t node = 0;
  for (const auto& part : SplitPath(path)) {
    if (part.find(u':') != std::u16string::npos) return STATUS_OBJECT_NAME_INVALID;  // no streams on FAT
    // This status means that a part before this one is a file. A part that does not exist gives
    // STATUS_OBJECT_NAME_NOT_FOUND, even in the middle of the path.
    if (!IsDirectory(node)) return STATUS_OBJECT_PATH_NOT_FOUND;
    std::uint32_t child = (*tree_)[node].first_child;
    while (child != FatRecord::kNone && !tree_->HasName(child, part)) child = (*tree_)[child].next_sibling;
    if (child == FatRecord::kNone) return STATUS_OBJECT_NAME_NOT_FOUND;
    node = child;
  }
  *file = OpenNode(node);
  return STATUS_SUCCESS;
}

NTSTATUS CFatVolume::OpenById(std::uint64_t file_id, VolumeFilePtr* file) {
  if (file_id >= tree_->Size()) return STATUS_INVALID_PARAMETER;
  *file = OpenNode(static_cast<std::uint32_t>(file_id));
  return STATUS_SUCCESS;
}

// The file must have been opened by a FAT volume, because the cast is unchecked. The chain is
// taken from the tree record on each call, so a file opened before a move is read from its new
// clusters. After a device error, `done` still counts the pieces read before it.
NTSTATUS CFatVolume::Read(CVolumeFile& file, std::uint64_t offset, void* buffer, std::size_t length,
                          std::size_t* done) {
  auto& node = static_cast<CFatNode&>(file);
  *done = 0;
  if (node.IsDirectory()) return STATUS_INVALID_DEVICE_REQUEST;
  // An empty file ends here for any offset. It also ensures that the subtraction below cannot
  // wrap.
  if (offset >= node.entry.size) return STATUS_END_OF_FILE;
  if (length > node.entry.size - offset) length = static_cast<std::size_t>(node.entry.size - offset);
  std::vector<std::uint32_t> chain;
  NTSTATUS status = Chain((*tree_)[node.index].first_cluster, &chain);
  if (!NT_SUCCESS(status)) return status;
  auto* out = static_cast<std::uint8_t*>(buffer);
  while (*done < length) {
    const std::uint64_t at = offset + *done;
    // With 4096-byte clusters, offset 5000 falls in chain index 1 at byte 904, and at most 3192
    // bytes are read before the next cluster is looked up.
    const std::size_t index = static_cast<std::size_t>(at / cluster_bytes_);
    if (index >= chain.size()) return STATUS_FILE_CORRUPT_ERROR;
    const std::uint32_t within = static_cast<std::uint32_t>(at % cluster_bytes_);
    const std::size_t n = std::min<std::size_t>(length - *done, cluster_bytes_ - within);
    status = device_->ReadAt(ClusterOffset(chain[index]) + within, out + *done, n);
    if (!NT_SUCCESS(status)) return status;
    *done += n;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CFatVolume::List(CVolumeFile& folder, std::vector<FileEntry>* entries) {
  auto& node = static_cast<CFatNode&>(folder);
  if (!node.IsDirectory()) return STATUS_NOT_A_DIRECTORY;
  entries->clear();
  for (std::uint32_t child = (*tree_)[node.index].first_child; child != FatRecord::kNone;
       child = (*tree_)[child].next_sibling)
    entries->push_back(tree_->Entry(child, cluster_bytes_));
  return STATUS_SUCCESS;
}

NTSTATUS CFatVolume::RetrievalPointers(CVolumeFile& file, std::vector<Extent>* extents) {
  auto& node = static_cast<CFatNode&>(file);
  extents->clear();
  std::vector<std::uint32_t> chain;
  NTSTATUS status = Chain((*tree_)[node.index].first_cluster, &chain);
  if (!NT_SUCCESS(status)) return status;
  // LCN 0 is the first data cluster (cluster 2).
  for (std::size_t i = 0; i < chain.size(); ++i) {
    const std::uint64_t lcn = chain[i] - 2;
    // Neighbouring clusters join the last extent. The chain 5, 6, 7, 20 has LCNs 3, 4, 5, 18 and
    // becomes two extents: VCN 0 at LCN 3 for 3 clusters, and VCN 3 at LCN 18 for 1.
    if (!extents->empty() && extents->back().lcn + extents->back().length == lcn)
      ++extents->back().length;
    else
      extents->push_back({i, lcn, 1});
  }
  return STATUS_SUCCESS;
}

// Sets bits for clusters in use and clears none, so the caller must pass a zeroed buffer. Bit 0
// stands for first_lcn: with first_lcn 8, LCN 10 is table entry 12 and bit 2 of the first byte.
// Bad clusters count as in use, and bits past the last cluster are left alone.
NTSTATUS CFatVolume::ReadBitmap(std::uint64_t first_lcn, std::uint64_t count, std::uint8_t* bits) {
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t lcn = first_lcn + i;
    if (lcn >= table_.Clusters()) break;
    if (!table_.IsFree(table_.Get(static_cast<std::uint32_t>(lcn + 2)))) bits[i / 8] |= std::uint8_t(1u << (i % 8));
  }
  return STATUS_SUCCESS;
}

NTSTATUS CFatVolume::IsDirty(bool* dirty) {
  // Windows marks a dirty FAT volume in the boot sector; FAT16 and FAT32
  // also clear the clean-shutdown bit of the second table entry.
  const std::uint8_t flags = boot_[kind_ == EFatKind::Fat32 ? 0x41 : 0x25];
  // FAT12 has no such bit in its table, so there the boot sector flag decides alone.
  bool clean_bit = true;
  if (kind_ == EFatKind::Fat16) clean_bit = table_.Get(1) & 0x8000;
  if (kind_ == EFatKind::Fat32) clean_bit = table_.Get(1) & 0x08000000;
  // The mark this volume's own moves keep set is no sign of damage.
  *dirty = ((flags & 1) || !clean_bit) && !claims_pending_;
  return STATUS_SUCCESS;
}

// Finds where a node's 32-byte short entry lies on the device. The node must not be the root,
// which has no parent to look in. Entry 130 is at byte 4160 of its folder, so with 4096-byte
// clusters it is 64 bytes into the second one. An entry cannot straddle clusters, as their size is
// a multiple of 32.
NTSTATUS CFatVolume::EntryOffset(std::uint32_t node, std::uint64_t* offset) {
  const std::uint32_t parent = (*tree_)[node].parent;
  const std::uint64_t at = std::uint64_t{(*tree_)[node].entry_index} * 32;
  if (parent == 0 && kind_ != EFatKind::Fat32) {
    *offset = root_offset_ + at;
    return STATUS_SUCCESS;
  }
  std::vector<std::uint32_t> chain;
  NTSTATUS status = Chain((*tree_)[parent].first_cluster, &chain);
  if (!NT_SUCCESS(status)) return status;
  const std::size_t index = static_cast<std::size_t>(at / cluster_bytes_);
  if (index >= chain.size()) return STATUS_DISK_CORRUPT_ERROR;
  *offset = ClusterOffset(chain[index]) + at % cluster_bytes_;
  return STATUS_SUCCESS;
}

}  // namespace win::io::fat
