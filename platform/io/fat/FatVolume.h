// The platform's FAT file system (FAT12, FAT16, FAT32): mounting checks the
// boot sector, the allocation table and every cluster chain of the folder
// tree, so that a damaged volume is refused before anything is read or
// written; afterwards files are read, folders listed and clusters moved.
// exFAT volumes are recognised and named, and answer nothing else.
#pragma once

#include <memory>

#include "platform/io/BlockDevice.h"
#include "platform/io/FileSystemVolume.h"
#include "platform/io/fat/FatTable.h"
#include "platform/io/fat/FatTree.h"
#include "win/synctally.h"

namespace win::io::fat {

// Mounts the FAT or exFAT volume on `device`. STATUS_UNRECOGNIZED_VOLUME
// when it holds neither; STATUS_DISK_CORRUPT_ERROR when it is damaged.
NTSTATUS Mount(std::unique_ptr<CBlockDevice> device, std::unique_ptr<CFileSystemVolume>* volume);

// An open file or folder: its record in the tree (where moves keep its
// first cluster up to date) and what it reported when opened.
struct CFatNode : CVolumeFile {
  FileEntry entry;
  std::uint32_t index = 0;
  const FileEntry& Entry() const override { return entry; }
};

class CFatVolume : public CFileSystemVolume {
 public:
  explicit CFatVolume(std::unique_ptr<CBlockDevice> device) : device_(std::move(device)) {}
  // Sends what the last moves left waiting.
  ~CFatVolume() override { Flush(); }
  NTSTATUS Load();

  VolumeGeometry Geometry() override;
  bool IsWritable() const override { return device_->IsWritable(); }
  NTSTATUS Open(std::u16string_view path, VolumeFilePtr* file) override;
  NTSTATUS OpenById(std::uint64_t file_id, VolumeFilePtr* file) override;
  NTSTATUS Read(CVolumeFile& file, std::uint64_t offset, void* buffer, std::size_t length, std::size_t* done) override;
  NTSTATUS List(CVolumeFile& folder, std::vector<FileEntry>* entries) override;
  NTSTATUS RetrievalPointers(CVolumeFile& file, std::vector<Extent>* extents) override;
  NTSTATUS ReadBitmap(std::uint64_t first_lcn, std::uint64_t count, std::uint8_t* bits) override;
  NTSTATUS MoveClusters(CVolumeFile& file, std::uint64_t vcn, std::uint64_t lcn, std::uint32_t count) override;
  NTSTATUS IsDirty(bool* dirty) override;
  NTSTATUS Flush() override;
  NTSTATUS Publish() override {
    win::CSyncCause cause(win::ESyncCause::kStageEnd);
    return device_->HeldPages() ? device_->Flush() : STATUS_SUCCESS;
  }
  // Whether the two mounts share one reading of the folder tree.
  bool SharesTreeWith(const CFatVolume& other) const { return tree_ == other.tree_; }

 private:
  NTSTATUS ScanTree(std::vector<bool>* owned);
  NTSTATUS Chain(std::uint32_t first, std::vector<std::uint32_t>* chain) const;
  NTSTATUS ReadFolder(std::uint32_t folder, std::vector<std::uint8_t>* bytes);
  NTSTATUS ScanFolder(std::uint32_t folder, std::vector<bool>& owned, int depth);
  NTSTATUS EntryOffset(std::uint32_t node, std::uint64_t* offset);
  bool IsDirectory(std::uint32_t node) const { return ((*tree_)[node].attributes & 0x10) != 0; }
  VolumeFilePtr OpenNode(std::uint32_t index) const;
  // The steps of MoveClusters (FatMove.cpp).
  struct FatMove {
    std::uint32_t node;
    std::vector<std::uint32_t> chain;  // the file's clusters
    std::uint32_t vcn, count, target;  // target: the first new cluster's table index
  };
  NTSTATUS WaitForReleases(const FatMove& move);
  NTSTATUS Drain();
  NTSTATUS CopyToTarget(const FatMove& move);
  NTSTATUS ChainTarget(const FatMove& move);
  NTSTATUS SwitchOver(const FatMove& move);
  NTSTATUS FreeOld(const FatMove& move);
  void SetFirstCluster(std::uint8_t* entry, std::uint32_t cluster) const;
  // The dirty mark that keeps a stopped move's claims recoverable.
  NTSTATUS MarkClaims();
  NTSTATUS WriteDirtyMark(bool dirty);
  NTSTATUS FreeLostClusters(const std::vector<bool>& owned);
  std::uint64_t ClusterOffset(std::uint32_t cluster) const {
    return data_offset_ + std::uint64_t{cluster - 2} * cluster_bytes_;
  }

  std::unique_ptr<CBlockDevice> device_;
  CFatTable table_;
  EFatKind kind_ = EFatKind::Fat16;
  std::uint32_t bytes_per_sector_ = 0;
  std::uint32_t cluster_bytes_ = 0;
  std::uint64_t total_sectors_ = 0;
  std::uint64_t root_offset_ = 0;  // FAT12/16 fixed root folder
  std::uint32_t root_entries_ = 0;
  std::uint64_t data_offset_ = 0;
  std::uint32_t serial_ = 0;
  std::u16string label_;
  std::uint8_t boot_[512] = {};
  // Record 0 is the root folder. A read-only mount may share its tree
  // with earlier mounts of the same unchanged image (FatVolume.cpp).
  std::shared_ptr<CFatTree> tree_ = std::make_shared<CFatTree>();
  // Clusters moves freed, with the device's flush count when they were:
  // the commit that let them go is durable two flushes later, and until
  // then they keep the file's data as the table on disk still says.
  struct Release {
    std::uint32_t cluster;
    std::uint64_t flushes;
  };
  std::vector<Release> releasing_;
  // Held writes beyond this many pages are sent by a flush.
  static constexpr std::size_t kMaxHeldPages = 512;
  // Whether the dirty mark on disk stands for claims of this volume's
  // moves not yet committed or released on disk.
  bool claims_pending_ = false;
  // The volume was marked dirty at mount and it could not be resolved.
  bool keep_dirty_ = false;
};

}  // namespace win::io::fat
