// The interface every mounted file system of the platform offers the I/O
// manager: open files and folders of the volume, read them, list folders, and
// the cluster-level operations that the file-system control codes expose
// (allocation bitmap, run lists, moving clusters).
//
// The Windows layouts of the control codes' answers are made in one place
// (FsctlDispatch.cpp) from these plain answers, so that NTFS and FAT agree
// on rounding, partial answers and error codes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "win/errors.h"
#include "win/types.h"

namespace win::io {

inline constexpr std::uint64_t kHoleLcn = ~std::uint64_t{0};

// One run of a file: `length` clusters from virtual cluster `vcn` that lie at
// logical cluster `lcn` (kHoleLcn for a hole of a sparse or compressed file).
struct Extent {
  std::uint64_t vcn;
  std::uint64_t lcn;
  std::uint64_t length;
};

struct VolumeGeometry {
  std::uint32_t bytes_per_sector = 0;
  std::uint32_t bytes_per_cluster = 0;
  std::uint64_t total_sectors = 0;
  std::uint64_t total_clusters = 0;  // clusters the bitmap covers (LCN 0 .. total-1)
  std::uint64_t free_clusters = 0;
  std::uint64_t serial_number = 0;
  std::u16string label;
  std::u16string file_system;  // "NTFS", "FAT", "FAT32", "exFAT"
  std::uint32_t file_system_flags = 0;
  std::uint32_t max_component_length = 255;
};

// What a folder listing or an open file reports about one entry.
struct FileEntry {
  std::u16string name;
  std::u16string short_name;  // 8.3 name, empty when the long name is one
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  std::uint64_t allocation_size = 0;
  std::uint64_t file_id = 0;        // NTFS file reference / FAT entry position
  std::uint64_t creation_time = 0;  // FILETIME ticks (UTC)
  std::uint64_t last_access_time = 0;
  std::uint64_t last_write_time = 0;
  std::uint64_t change_time = 0;
};

// A file, folder or stream of the volume, opened by the file system.
class CVolumeFile {
 public:
  virtual ~CVolumeFile() = default;
  virtual const FileEntry& Entry() const = 0;
  bool IsDirectory() const { return (Entry().attributes & 0x10) != 0; }
};
using VolumeFilePtr = std::shared_ptr<CVolumeFile>;

class CFileSystemVolume {
 public:
  virtual ~CFileSystemVolume() = default;

  virtual VolumeGeometry Geometry() = 0;
  virtual bool IsWritable() const = 0;

  // `path` is relative to the root, components separated by '\' (empty or
  // "\" is the root folder); a final ":name" opens a named stream. Names are
  // matched without regard to case.
  virtual NTSTATUS Open(std::u16string_view path, VolumeFilePtr* file) = 0;
  virtual NTSTATUS OpenById(std::uint64_t file_id, VolumeFilePtr* file) = 0;
  // A named data stream of an open file (file systems without streams
  // answer STATUS_OBJECT_NAME_INVALID).
  virtual NTSTATUS OpenStream(CVolumeFile& base, std::u16string_view stream, VolumeFilePtr* file) {
    (void)base, (void)stream, (void)file;
    return STATUS_OBJECT_NAME_INVALID;
  }
  virtual NTSTATUS Read(CVolumeFile& file, std::uint64_t offset, void* buffer, std::size_t length,
                        std::size_t* done) = 0;
  virtual NTSTATUS List(CVolumeFile& folder, std::vector<FileEntry>* entries) = 0;

  // The whole run list of the file's data, in VCN order, holes included.
  virtual NTSTATUS RetrievalPointers(CVolumeFile& file, std::vector<Extent>* extents) = 0;
  // `count` bits of the allocation bitmap from `first_lcn` (a multiple of
  // 8), packed little-endian bit order as Windows returns them.
  virtual NTSTATUS ReadBitmap(std::uint64_t first_lcn, std::uint64_t count, std::uint8_t* bits) = 0;
  // Moves `count` clusters of the file from `vcn` to the free clusters at
  // `lcn` without ever leaving the file's contents at risk.
  virtual NTSTATUS MoveClusters(CVolumeFile& file, std::uint64_t vcn, std::uint64_t lcn, std::uint32_t count) = 0;
  virtual NTSTATUS IsDirty(bool* dirty) = 0;
  // Moves keep their commits back for a later flush (WriteHold.h); this
  // sends those of earlier moves to the image, where other processes read
  // them (the old clusters may stay marked used until a later flush).
  virtual NTSTATUS Publish() { return STATUS_SUCCESS; }
  // Writes everything held in memory and lets go of the image.
  virtual NTSTATUS Flush() = 0;
  // Bytes of the volume as this file system now sees them, its writes still
  // held for a flush included, for a raw read of the volume in the process
  // that made them: a move's record writes (a run list that went to an
  // extension record, an attribute list grown out of its record) read
  // back whole at once. STATUS_NOT_SUPPORTED when nothing is held: the
  // image itself is then what the file system sees.
  virtual NTSTATUS ReadAsSeen(std::uint64_t offset, void* buffer, std::size_t length) {
    (void)offset, (void)buffer, (void)length;
    return STATUS_NOT_SUPPORTED;
  }

  // Codes that only one file system answers (NTFS volume data, file
  // records); STATUS_INVALID_DEVICE_REQUEST from the others.
  virtual NTSTATUS SpecificFsControl(std::uint32_t code, CVolumeFile* file, const void* in, std::uint32_t in_length,
                                     void* out, std::uint32_t out_length, std::uint32_t* returned) {
    (void)code, (void)file, (void)in, (void)in_length, (void)out, (void)out_length, (void)returned;
    return STATUS_INVALID_DEVICE_REQUEST;
  }
};

}  // namespace win::io
