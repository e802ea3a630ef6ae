// The platform's NTFS, over libntfs-3g: files, folders and named streams
// read through the library, and the control codes that Windows' NTFS
// answers (volume data, file records, bitmap, run lists, moving clusters).
// libntfs-3g is not thread-safe, so every call holds the volume's lock.
#pragma once

#include <filesystem>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/io/BlockDevice.h"
#include "platform/io/FileSystemVolume.h"
#include "platform/io/ntfs/NtfsNameCache.h"
#include "platform/io/ntfs/NtfsRecordCache.h"

namespace ntfs3g {
struct _ntfs_volume;
struct _ntfs_inode;
struct _ntfs_attr;
}  // namespace ntfs3g

namespace win::io::ntfs {

struct MovePlan;  // what a move takes and where it goes (NtfsMove.cpp)

// STATUS_UNRECOGNIZED_VOLUME when the image holds no NTFS,
// STATUS_DISK_CORRUPT_ERROR when it is damaged, STATUS_SHARING_VIOLATION
// when another open writes it. Nothing is written while mounting, but for
// the repair of a mirror that a stopped move left behind (NtfsMirror.h).
NTSTATUS Mount(const std::filesystem::path& image, bool writable, std::unique_ptr<CFileSystemVolume>* volume);

struct CNtfsFile : CVolumeFile {
  FileEntry entry;
  std::uint64_t record = 0;  // MFT record number
  std::u16string stream;     // named $DATA stream, empty for the unnamed one
  const FileEntry& Entry() const override { return entry; }
};

class CNtfsVolume : public CFileSystemVolume {
 public:
  CNtfsVolume(std::unique_ptr<CBlockDevice> lock, ntfs3g::_ntfs_volume* volume, const std::uint8_t* boot);
  ~CNtfsVolume() override;

  VolumeGeometry Geometry() override;
  bool IsWritable() const override { return writable_; }
  NTSTATUS Open(std::u16string_view path, VolumeFilePtr* file) override;
  NTSTATUS OpenById(std::uint64_t file_id, VolumeFilePtr* file) override;
  NTSTATUS OpenStream(CVolumeFile& base, std::u16string_view stream, VolumeFilePtr* file) override;
  NTSTATUS Read(CVolumeFile& file, std::uint64_t offset, void* buffer, std::size_t length, std::size_t* done) override;
  NTSTATUS List(CVolumeFile& folder, std::vector<FileEntry>* entries) override;
  NTSTATUS RetrievalPointers(CVolumeFile& file, std::vector<Extent>* extents) override;
  NTSTATUS ReadBitmap(std::uint64_t first_lcn, std::uint64_t count, std::uint8_t* bits) override;
  NTSTATUS MoveClusters(CVolumeFile& file, std::uint64_t vcn, std::uint64_t lcn, std::uint32_t count) override;
  NTSTATUS IsDirty(bool* dirty) override;
  NTSTATUS Flush() override;
  NTSTATUS Publish() override;
  NTSTATUS ReadAsSeen(std::uint64_t offset, void* buffer, std::size_t length) override;
  NTSTATUS SpecificFsControl(std::uint32_t code, CVolumeFile* file, const void* in, std::uint32_t in_length, void* out,
                             std::uint32_t out_length, std::uint32_t* returned) override;

 private:
  // Opens the attribute that holds the file's clusters: the data stream, or
  // a folder's index allocation.
  NTSTATUS OpenClusters(const CNtfsFile& file, ntfs3g::_ntfs_inode** inode, ntfs3g::_ntfs_attr** attribute);
  NTSTATUS Describe(ntfs3g::_ntfs_inode* inode, std::u16string name, FileEntry* entry);
  NTSTATUS VolumeData(void* out, std::uint32_t out_length, std::uint32_t* returned);
  NTSTATUS FileRecord(const void* in, std::uint32_t in_length, void* out, std::uint32_t out_length,
                      std::uint32_t* returned);
  NTSTATUS Sync();
  // The steps of MoveClusters (NtfsMove.cpp).
  struct MovedAttribute;
  NTSTATUS OpenMoved(const CNtfsFile& file, std::uint64_t vcn, MovedAttribute* moved);
  NTSTATUS WaitForReleases(const MovePlan& plan, std::uint64_t record, bool table, int* held);
  NTSTATUS MarkClaims();
  NTSTATUS CommitRunList(MovedAttribute& moved, int flushes);
  NTSTATUS ReleaseOld(const MovePlan& plan, int flushes);
  // Sends every held write, in order, and makes it durable; then clears the
  // dirty flag the moves set (NtfsClaims.h).
  NTSTATUS Settle();

  std::mutex lock_;
  CNtfsNameCache names_;  // the folders that opens by path went through
  std::unique_ptr<CBlockDevice> writer_lock_;
  ntfs3g::_ntfs_volume* volume_ = nullptr;
  bool writable_ = false;
  std::uint64_t serial_ = 0;
  std::uint64_t total_sectors_ = 0;
  // The master file table read in blocks for FSCTL_GET_NTFS_FILE_RECORD.
  CNtfsRecordCache records_;
  // Clusters that moves freed, with the device's flush count when they were:
  // the commit that let them go is durable two flushes later, and until
  // then they keep the file's data as its records on disk still say.
  struct Release {
    std::int64_t lcn, length;
    std::uint64_t flushes;
  };
  std::vector<Release> releasing_;
  // The flush count at which the claims and copies of the moves so far
  // reach the disk: of all (a move of the table waits for it), and per
  // file record whose move was held (its next move is held no less).
  std::uint64_t data_out_ = 0;
  std::unordered_map<std::uint64_t, std::uint64_t> record_out_;
  // The flushes ended when those two were last cut to what still waits.
  std::uint64_t pruned_at_ = 0;
  // The held-page budget: past half of it a flush is asked for, past all
  // of it the moves wait for one. 8 MB of moved clusters held as their
  // bytes: twice that took the engine's peak from 48 to 57 MB on the
  // move-heavy image of 10,000 files, and shortened no phase (the flushes
  // the dependency stages need bound it).
  static constexpr std::size_t kMaxHeldPages = 2048;
  // Whether the dirty flag on disk stands for claims of this volume's moves
  // not yet committed or released on disk (NtfsClaims.h).
  bool claims_pending_ = false;
  // The flag was set at mount, by another writer or beyond repair: it stays.
  bool keep_dirty_ = false;
  std::filesystem::path image_;
  friend NTSTATUS Mount(const std::filesystem::path&, bool, std::unique_ptr<CFileSystemVolume>*);
};

}  // namespace win::io::ntfs
