// Mounting NTFS volumes through libntfs-3g, reading them, and the NTFS-only
// control codes (see NtfsVolume.h). Moving clusters is in NtfsMove.cpp.
#include "platform/io/ntfs/NtfsVolume.h"

#include <cstring>

#include "platform/io/ClaimsRecord.h"
#include "platform/io/Names.h"
#include "platform/io/ntfs/NtfsClaims.h"
#include "platform/io/ntfs/NtfsDevice.h"
#include "platform/io/ntfs/NtfsLibrary.h"
#include "platform/io/ntfs/NtfsMirror.h"
#include "platform/io/ntfs/NtfsRuns.h"
#include "win/ioctl.h"
#include "win/littleendian.h"
#include "win/synctally.h"
#include "win/text.h"

namespace win::io::ntfs {
using namespace ntfs3g;

namespace {

// Names cross to and from the library by reinterpreting pointers between the two character types,
// with no conversion, so a difference in size would break every name passed either way.
static_assert(sizeof(ntfschar) == sizeof(char16_t), "NTFS names are UTF-16");

// The library's open call takes a name it could write to, hence the mutable string. The pointer
// goes stale when the string is resized or destroyed.
ntfschar* AsNtfsMutable(std::u16string& s) { return reinterpret_cast<ntfschar*>(s.data()); }

// Turns the errno of a failed data read into a status. Must be given errno straight after the
// failing call, as any later call can change it. A plain I/O error counts as corruption, like an
// invalid argument or a bad character sequence.
NTSTATUS StatusFromErrno(int error) {
  switch (error) {
    case ENOENT:
      return STATUS_OBJECT_NAME_NOT_FOUND;
    case ENOTDIR:
      return STATUS_OBJECT_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return STATUS_ACCESS_DENIED;
    case ENOMEM:
      return STATUS_INSUFFICIENT_RESOURCES;
    case ENOSPC:
      return STATUS_DISK_FULL;
    case EIO:
    case EINVAL:
    case EILSEQ:
      return STATUS_FILE_CORRUPT_ERROR;
    default:
      return STATUS_UNSUCCESSFUL;
  }
}

// Closes what it holds when the scope ends.
struct InodeHolder {
  // Both pointers may be null: OpenClusters fills them one after the other and can fail in
  // between, and a caller that needs no attribute leaves that one empty.
  ntfs_inode* inode = nullptr;
  ntfs_attr* attribute = nullptr;
  ~InodeHolder() {
    // The attribute goes first, since it was opened on the inode and must not outlive it.
    if (attribute) Ntfs3gCalls().attr_close(attribute);
    if (inode) Ntfs3gCalls().inode_close(inode);
  }
};

}  // namespace

NTSTATUS Mount(const std::filesystem::path& image, bool writable, std::unique_ptr<CFileSystemVolume>* volume) {
  // Holding our own open first gives the single-writer rule and lets the
  // boot sector be checked before the library touches anything.
  std::unique_ptr<CBlockDevice> device;
  NTSTATUS status = CBlockDevice::Open(image, writable, &device);
  if (!NT_SUCCESS(status)) return status;
  std::uint8_t boot[512];
  // The size is tested first, so that an image shorter than one boot sector counts as no NTFS
  // volume rather than as a read error. The signature is eight bytes long, with four trailing
  // spaces.
  if (device->Size() < sizeof boot || !NT_SUCCESS(device->ReadAt(0, boot, sizeof boot)) ||
      std::memcmp(boot + 3, "NTFS    ", 8) != 0)
    return STATUS_UNRECOGNIZED_VOLUME;
  const std::uint64_t sectors = win::Get64(boot + 0x28);
  // Bytes 11 and 12 hold the sector size, low byte first: 0x00 0x02 gives 512.
  const std::uint32_t bytes_per_sector = boot[11] | (boot[12] << 8);
  // The last test lets only powers of two through: 512 & 511 is 0, while 768 & 767 is 512 and is
  // refused. Zero would pass it too, but the lower bound has already turned that away.
  if (bytes_per_sector < 256 || bytes_per_sector > 4096 || (bytes_per_sector & (bytes_per_sector - 1)))
    return STATUS_DISK_CORRUPT_ERROR;
  // A truncated image is refused whole.
  if (sectors * bytes_per_sector > device->Size()) return STATUS_DISK_CORRUPT_ERROR;
  // The library comes with the first NTFS volume: without it no file system
  // here knows the volume, as a system without its NTFS driver sees it raw.
  const NtfsLibrary* ntfs = LoadNtfsLibrary();
  if (!ntfs) return STATUS_UNRECOGNIZED_VOLUME;

  // What a stopped move can leave (a mirror behind the table) is repaired
  // before the library sees it; anything else it refuses stays refused.
  status = RepairMirror(image, *device, boot);
  if (!NT_SUCCESS(status)) return status;

  // A damaged volume must not be written to: check it read-only first, so
  // that a writable mount only ever happens on a volume that mounts cleanly.
  const std::string name = image.string();
  // A writable mount takes both passes, read-only and then writable; a read-only one starts at
  // pass 1 and mounts once. Each pass allocates its own device structure, because the unmount that
  // ends pass 0 takes the first one with it.
  for (int pass = writable ? 0 : 1; pass < 2; ++pass) {
    const bool read_only = pass == 0 || !writable;
    ntfs_device* dev = ntfs->device_alloc(name.c_str(), 0, ImageDeviceOperations(), nullptr);
    if (!dev) return STATUS_INSUFFICIENT_RESOURCES;
    ntfs_volume* vol = ntfs->device_mount(dev, read_only ? NTFS_MNT_RDONLY : NTFS_MNT_NONE);
    if (!vol) {
      // Kept before the device is freed, since that call may set errno itself and the choice
      // between a conflict and damage rests on this value.
      const int error = errno;
      ntfs->device_free(dev);
      // Another holder of the image is a conflict, not damage.
      if (error == EBUSY || error == EAGAIN) return STATUS_SHARING_VIOLATION;
      return STATUS_DISK_CORRUPT_ERROR;
    }
    // The trial mount has shown that the library accepts the volume, and nothing more is wanted
    // from it.
    if (pass == 0) {
      ntfs->umount(vol, ntfs3g::FALSE);
      continue;
    }
    // Counts the free clusters into the volume structure, where Geometry and VolumeData later read
    // them. From here to the construction of CNtfsVolume the mounted volume is a bare pointer, so
    // a return on failure has to unmount it by hand.
    if (ntfs->volume_get_free_space(vol) != 0) {
      ntfs->umount(vol, ntfs3g::FALSE);
      return STATUS_DISK_CORRUPT_ERROR;
    }
    // Holding the writer's lock, this mount is alone: a dirty flag that the
    // record beside the image calls ours is a stopped writer's, and what its
    // moves claimed goes back first (ClaimsRecord.h). A table that does not
    // read whole keeps its flag for the file system's check.
    bool keep_dirty = false;
    if (!read_only) {
      if (!(le16_to_cpu(vol->flags) & ntfs3g::VOLUME_IS_DIRTY)) {
        DropClaims(image);  // nothing in doubt
      } else if (!ClaimsNoted(image)) {
        keep_dirty = true;  // marked elsewhere: left for the file system's check
      } else {
        std::int64_t freed = 0;
        // The flag may go only if the lost clusters were given back; a failure leaves it set, and
        // the volume still mounts.
        keep_dirty = !NT_SUCCESS(FreeLostClusters(vol, &freed));
        // Dropped only after the clusters are back. If the record went first and the work then
        // stopped, the next writable mount would find a dirty volume with no record and take it
        // for one marked elsewhere.
        if (!keep_dirty) DropClaims(image);
      }
    }
    // Ownership passes here: the volume object takes the open image, and with it the writer's
    // lock, as well as the mounted library volume, which its destructor unmounts. The boot sector
    // is only read for two numbers.
    auto mounted = std::make_unique<CNtfsVolume>(std::move(device), vol, boot);
    mounted->keep_dirty_ = keep_dirty;
    mounted->image_ = image;
    *volume = std::move(mounted);
    return STATUS_SUCCESS;
  }
  return STATUS_UNSUCCESSFUL;
}

// Whether the volume is writable is asked of the member, as the parameter has been moved from by
// then. That works only while writer_lock_ is declared before writable_ in the class, because
// members are initialised in the order of their declaration.
CNtfsVolume::CNtfsVolume(std::unique_ptr<CBlockDevice> lock, _ntfs_volume* volume, const std::uint8_t* boot)
    : writer_lock_(std::move(lock)), volume_(volume), writable_(writer_lock_->IsWritable()), records_(volume) {
  serial_ = win::Get64(boot + 0x48);
  total_sectors_ = win::Get64(boot + 0x28);
}

// The last settling needs the library volume still mounted, so it comes before the unmount. Flush
// takes the lock itself and the mutex is not recursive, so the guard may only follow it. A failure
// of Flush is dropped, as a destructor can report nothing.
CNtfsVolume::~CNtfsVolume() {
  Flush();  // frees what the last moves let go of
  std::lock_guard<std::mutex> guard(lock_);
  if (volume_) Ntfs3gCalls().umount(volume_, ntfs3g::FALSE);
}

// Takes no lock, because Publish calls it with the lock already held; locking here as well would
// hang that call.
NTSTATUS CNtfsVolume::Sync() {
  if (!writable_) return STATUS_SUCCESS;
  return SyncDevice(volume_->dev) == 0 ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// Settles under the lock what earlier moves left open. A volume mounted read-only has nothing to
// settle and succeeds at once.
NTSTATUS CNtfsVolume::Flush() {
  std::lock_guard<std::mutex> guard(lock_);
  return writable_ ? Settle() : STATUS_SUCCESS;
}

// Syncs only when the device still holds writes back, so that a call with nothing pending costs no
// sync.
NTSTATUS CNtfsVolume::Publish() {
  std::lock_guard<std::mutex> guard(lock_);
  win::CSyncCause cause(win::ESyncCause::kStageEnd);
  return writable_ && HeldPages(volume_->dev) ? Sync() : STATUS_SUCCESS;
}

// Reads raw bytes of the volume with the writes not yet in the image included.
// STATUS_NOT_SUPPORTED means that no write is held, not that the read failed. A short read is a
// failure, and the buffer may then be partly filled.
NTSTATUS CNtfsVolume::ReadAsSeen(std::uint64_t offset, void* buffer, std::size_t length) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!writable_ || HeldPages(volume_->dev) == 0) return STATUS_NOT_SUPPORTED;
  // Read as the library reads, through the held writes; the pages read
  // are not kept, as a raw read is seldom read again.
  CReadsNotKept passing(volume_->dev);
  const s64 n = volume_->dev->d_ops->pread(volume_->dev, buffer, static_cast<s64>(length), static_cast<s64>(offset));
  return n == static_cast<s64>(length) ? STATUS_SUCCESS : STATUS_UNSUCCESSFUL;
}

// The serial number and the sector count are those of the boot sector, taken when the volume was
// mounted; sizes and cluster counts come from the library's live structure, so the free count is
// that of the moment. A volume without a name gets an empty label.
VolumeGeometry CNtfsVolume::Geometry() {
  std::lock_guard<std::mutex> guard(lock_);
  VolumeGeometry g;
  g.bytes_per_sector = volume_->sector_size;
  g.bytes_per_cluster = volume_->cluster_size;
  g.total_sectors = total_sectors_;
  g.total_clusters = static_cast<std::uint64_t>(volume_->nr_clusters);
  g.free_clusters = static_cast<std::uint64_t>(volume_->free_clusters);
  g.serial_number = serial_;
  if (volume_->vol_name) g.label = win::FromUtf8(volume_->vol_name);
  g.file_system = u"NTFS";
  g.file_system_flags = 0x1 | 0x2 | 0x4 | 0x8 | 0x10 | 0x20 | 0x40 | 0x80 | 0x10000 | 0x20000 | 0x40000;
  return g;
}

// Fills an entry from an open inode, which stays the caller's to close. The name is passed in
// because the caller knows by which name the file was reached, and a file can have several.
NTSTATUS CNtfsVolume::Describe(_ntfs_inode* inode, std::u16string name, FileEntry* entry) {
  entry->name = std::move(name);
  const bool directory = inode->mrec->flags & MFT_RECORD_IS_DIRECTORY;
  // The mask keeps the sixteen low attribute bits. NTFS marks a folder above them, so the folder
  // bit is set from the record's header instead.
  std::uint32_t attributes = le32_to_cpu(inode->flags) & 0xFFFF;
  if (directory) attributes |= 0x10;
  if (attributes == 0) attributes = 0x80;  // FILE_ATTRIBUTE_NORMAL
  entry->attributes = attributes;
  entry->size = directory ? 0 : static_cast<std::uint64_t>(inode->data_size);
  entry->allocation_size = directory ? 0 : static_cast<std::uint64_t>(inode->allocated_size);
  // The record number fills the low 48 bits and the sequence number the 16 above: record 64 with
  // sequence 3 becomes 0x0003000000000040. OpenById takes it apart again.
  entry->file_id = MK_MREF(inode->mft_no, le16_to_cpu(inode->mrec->sequence_number));
  entry->creation_time = static_cast<std::uint64_t>(sle64_to_cpu(inode->creation_time));
  entry->last_write_time = static_cast<std::uint64_t>(sle64_to_cpu(inode->last_data_change_time));
  entry->change_time = static_cast<std::uint64_t>(sle64_to_cpu(inode->last_mft_change_time));
  entry->last_access_time = static_cast<std::uint64_t>(sle64_to_cpu(inode->last_access_time));
  return STATUS_SUCCESS;
}

namespace {

struct ListContext {
  std::vector<std::pair<std::u16string, std::uint64_t>> names;
  bool with_metadata = false;  // listings hide them; opening by name finds them
};

// Called by the library's directory read once per name. It only notes the name and the record
// number; List opens the records afterwards. Returning 0 also for a skipped name keeps the read
// going, as any other value would end it. The name comes with a length, not a terminator.
int CollectName(void* context, const ntfschar* name, const int name_length, const int name_type, const s64,
                const MFT_REF reference, const unsigned) {
  auto* list = static_cast<ListContext*>(context);
  if (name_type == FILE_NAME_DOS) return 0;  // the short twin of a long name
  std::u16string text(reinterpret_cast<const char16_t*>(name), static_cast<std::size_t>(name_length));
  if (text == u"." || text == u"..") return 0;
  // The metadata files are never listed.
  if (!list->with_metadata && MREF(reference) < FILE_first_user && text.size() && text[0] == u'$') return 0;
  list->names.emplace_back(std::move(text), MREF(reference));
  return 0;
}

}  // namespace

// Finds a file by path and optional stream. An empty path gives the root folder with an empty
// name. The result holds only the record number, the stream's name and a description, with nothing
// left open in the library; later calls open the record anew.
NTSTATUS CNtfsVolume::Open(std::u16string_view path, VolumeFilePtr* file) {
  std::lock_guard<std::mutex> guard(lock_);
  auto parts = SplitPath(path);
  std::u16string stream;
  if (!parts.empty()) {
    auto& last = parts.back();
    // For "b.txt:s:$DATA" the stream first becomes "s:$DATA" and the name "b.txt", then the type
    // is cut off and "s" is left. "b.txt::$DATA" leaves an empty stream, which is the file itself.
    if (auto colon = last.find(u':'); colon != std::u16string::npos) {
      stream = last.substr(colon + 1);
      last.resize(colon);
      // "name:stream:$DATA" names the same stream as "name:stream".
      if (auto type = stream.find(u':'); type != std::u16string::npos) {
        if (!EqualNoCase(stream.substr(type), u":$DATA")) return STATUS_OBJECT_NAME_INVALID;
        stream.resize(type);
      }
      // With nothing before the colon the stream belongs to the folder the path has reached so
      // far, or to the root.
      if (last.empty()) parts.pop_back();
    }
  }
  // The folders on the way come from the name cache; only the file itself
  // is read.
  std::uint64_t record = FILE_root;
  std::u16string name;
  for (auto& part : parts) {
    std::uint64_t reference = 0;
    NTSTATUS status = names_.Find(volume_, record, part, &reference);
    if (!NT_SUCCESS(status)) return status;
    record = MREF(reference);
    name = part;
  }
  ntfs_inode* inode = Ntfs3gCalls().inode_open(volume_, record);
  // The name lookup has already answered for a missing file, so a record that its folder names but
  // that does not open is damage.
  if (!inode) return STATUS_FILE_CORRUPT_ERROR;
  InodeHolder holder{inode, nullptr};
  auto result = std::make_shared<CNtfsFile>();
  result->record = inode->mft_no;
  result->stream = stream;
  Describe(inode, name, &result->entry);
  if (!stream.empty()) {
    // Opened only to learn the stream's sizes, which replace those of the file's unnamed data, and
    // closed again before anything else can return.
    ntfs_attr* attribute =
        Ntfs3gCalls().attr_open(inode, AT_DATA, AsNtfsMutable(result->stream), static_cast<u32>(result->stream.size()));
    if (!attribute) return STATUS_OBJECT_NAME_NOT_FOUND;
    result->entry.size = static_cast<std::uint64_t>(attribute->data_size);
    result->entry.allocation_size = static_cast<std::uint64_t>(attribute->allocated_size);
    // A named stream holds data even when it hangs on a folder, so it must not be described as a
    // folder.
    result->entry.attributes &= ~0x10u;
    Ntfs3gCalls().attr_close(attribute);
  }
  *file = result;
  return STATUS_SUCCESS;
}

// Opens by the identifier that Describe makes. The entry's name stays empty, as no path led here.
NTSTATUS CNtfsVolume::OpenById(std::uint64_t file_id, VolumeFilePtr* file) {
  std::lock_guard<std::mutex> guard(lock_);
  ntfs_inode* inode = Ntfs3gCalls().inode_open(volume_, MREF(file_id));
  if (!inode) return errno == ENOENT ? STATUS_INVALID_PARAMETER : STATUS_FILE_CORRUPT_ERROR;
  InodeHolder holder{inode, nullptr};
  // A sequence number that no longer matches names a deleted file.
  const std::uint16_t sequence = static_cast<std::uint16_t>(file_id >> 48);
  // Records are used again with a new sequence number: an identifier with sequence 3 is refused
  // once the record carries 4. A sequence of 0 skips the test, so a bare record number opens
  // whatever the record holds now.
  if (sequence && sequence != le16_to_cpu(inode->mrec->sequence_number)) return STATUS_INVALID_PARAMETER;
  auto result = std::make_shared<CNtfsFile>();
  result->record = inode->mft_no;
  Describe(inode, u"", &result->entry);
  *file = result;
  return STATUS_SUCCESS;
}

// Opens a stream of a file already open, by that file's record and without walking a path. The
// cast is unchecked, so the base must come from this file system. An empty stream name, or
// ":$DATA" alone, gives the file itself.
NTSTATUS CNtfsVolume::OpenStream(CVolumeFile& base, std::u16string_view stream_in, VolumeFilePtr* file) {
  std::lock_guard<std::mutex> guard(lock_);
  std::u16string stream(stream_in);
  if (auto type = stream.find(u':'); type != std::u16string::npos) {
    if (!EqualNoCase(stream.substr(type), u":$DATA")) return STATUS_OBJECT_NAME_INVALID;
    stream.resize(type);
  }
  auto& f = static_cast<CNtfsFile&>(base);
  ntfs_inode* inode = Ntfs3gCalls().inode_open(volume_, f.record);
  if (!inode) return STATUS_FILE_CORRUPT_ERROR;
  InodeHolder holder{inode, nullptr};
  auto result = std::make_shared<CNtfsFile>();
  result->record = f.record;
  result->stream = stream;
  Describe(inode, f.entry.name, &result->entry);
  if (!stream.empty()) {
    ntfs_attr* attribute =
        Ntfs3gCalls().attr_open(inode, AT_DATA, AsNtfsMutable(result->stream), static_cast<u32>(result->stream.size()));
    if (!attribute) return STATUS_OBJECT_NAME_NOT_FOUND;
    result->entry.size = static_cast<std::uint64_t>(attribute->data_size);
    result->entry.allocation_size = static_cast<std::uint64_t>(attribute->allocated_size);
    result->entry.attributes &= ~0x10u;
    Ntfs3gCalls().attr_close(attribute);
  }
  *file = result;
  return STATUS_SUCCESS;
}

// Opens the attribute whose clusters stand for the file: the index of a folder, otherwise the
// named or unnamed data. On failure the inode may already be open and stays the caller's to close,
// which InodeHolder does. STATUS_END_OF_FILE here means that there is no such attribute.
NTSTATUS CNtfsVolume::OpenClusters(const CNtfsFile& file, _ntfs_inode** inode, _ntfs_attr** attribute) {
  const NtfsLibrary& ntfs = Ntfs3gCalls();
  *inode = ntfs.inode_open(volume_, file.record);
  if (!*inode) return STATUS_FILE_CORRUPT_ERROR;
  std::u16string stream = file.stream;
  // Only a folder opened without a stream name means its index; a named stream on a folder is
  // ordinary data.
  if ((*inode)->mrec->flags & MFT_RECORD_IS_DIRECTORY && stream.empty())
    *attribute = ntfs.attr_open(*inode, AT_INDEX_ALLOCATION, ntfs.index_i30, 4);
  else
    *attribute = ntfs.attr_open(*inode, AT_DATA, stream.empty() ? ntfs.unnamed : AsNtfsMutable(stream),
                                static_cast<u32>(stream.size()));
  if (!*attribute) {
    // A small folder has no index allocation: no clusters at all.
    return errno == ENOENT ? STATUS_END_OF_FILE : STATUS_FILE_CORRUPT_ERROR;
  }
  return STATUS_SUCCESS;
}

NTSTATUS CNtfsVolume::Read(CVolumeFile& file, std::uint64_t offset, void* buffer, std::size_t length,
                           std::size_t* done) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& f = static_cast<CNtfsFile&>(file);
  *done = 0;
  if (f.IsDirectory()) return STATUS_INVALID_DEVICE_REQUEST;
  InodeHolder h;
  NTSTATUS status = OpenClusters(f, &h.inode, &h.attribute);
  // Folders were turned away above, so a missing attribute is not the harmless case of a small
  // folder but a file without its data.
  if (!NT_SUCCESS(status)) return status == STATUS_END_OF_FILE ? STATUS_FILE_CORRUPT_ERROR : status;
  // Only a start at or past the end is an error. A read that begins inside and runs over gives
  // what there is: 20 bytes asked at offset 90 of 100 come back as 10, and the caller learns that
  // from the count.
  if (offset >= static_cast<std::uint64_t>(h.attribute->data_size)) return STATUS_END_OF_FILE;
  CBulkTransfers bulk(volume_->dev);
  s64 n = Ntfs3gCalls().attr_pread(h.attribute, static_cast<s64>(offset), static_cast<s64>(length), buffer);
  if (n < 0) return StatusFromErrno(errno);
  *done = static_cast<std::size_t>(n);
  return STATUS_SUCCESS;
}

// Works in two steps: the names are gathered and the folder closed, then each record is opened for
// its description. One record that does not open fails the whole listing, and the entries may by
// then be partly filled.
NTSTATUS CNtfsVolume::List(CVolumeFile& folder, std::vector<FileEntry>* entries) {
  std::lock_guard<std::mutex> guard(lock_);
  auto& f = static_cast<CNtfsFile&>(folder);
  if (!f.IsDirectory()) return STATUS_NOT_A_DIRECTORY;
  ntfs_inode* inode = Ntfs3gCalls().inode_open(volume_, f.record);
  if (!inode) return STATUS_FILE_CORRUPT_ERROR;
  ListContext context;
  s64 position = 0;
  int result = Ntfs3gCalls().readdir(inode, &position, &context, CollectName);
  Ntfs3gCalls().inode_close(inode);
  if (result != 0) return STATUS_FILE_CORRUPT_ERROR;
  entries->clear();
  for (auto& [name, record] : context.names) {
    ntfs_inode* child = Ntfs3gCalls().inode_open(volume_, record);
    if (!child) return STATUS_FILE_CORRUPT_ERROR;
    FileEntry entry;
    Describe(child, name, &entry);
    Ntfs3gCalls().inode_close(child);
    entries->push_back(std::move(entry));
  }
  return STATUS_SUCCESS;
}

NTSTATUS CNtfsVolume::RetrievalPointers(CVolumeFile& file, std::vector<Extent>* extents) {
  std::lock_guard<std::mutex> guard(lock_);
  extents->clear();
  InodeHolder h;
  NTSTATUS status = OpenClusters(static_cast<CNtfsFile&>(file), &h.inode, &h.attribute);
  // No clusters is a valid answer here, unlike in Read: the list stays empty and the call
  // succeeds.
  if (status == STATUS_END_OF_FILE) return STATUS_SUCCESS;
  if (!NT_SUCCESS(status)) return status;
  if (!NAttrNonResident(h.attribute)) return STATUS_SUCCESS;  // resident data has no clusters
  return ReadRuns(h.inode, h.attribute, extents);
}

// Copies allocation bits starting with the byte that holds the first cluster, so bit 0 of the
// answer is that cluster only when its number is a multiple of 8. The buffer needs room for the
// count rounded up to whole bytes. A start past the volume succeeds and leaves the buffer as it
// was.
NTSTATUS CNtfsVolume::ReadBitmap(std::uint64_t first_lcn, std::uint64_t count, std::uint8_t* bits) {
  std::lock_guard<std::mutex> guard(lock_);
  const std::uint64_t total = static_cast<std::uint64_t>(volume_->nr_clusters);
  if (first_lcn >= total) return STATUS_SUCCESS;
  count = std::min(count, total - first_lcn);
  const s64 bytes = static_cast<s64>((count + 7) / 8);
  if (Ntfs3gCalls().attr_pread(volume_->lcnbmp_na, static_cast<s64>(first_lcn / 8), bytes, bits) != bytes)
    return STATUS_FILE_CORRUPT_ERROR;
  // The bitmap file is padded past the last cluster; those bits are not ours.
  if (count % 8) bits[count / 8] &= static_cast<std::uint8_t>((1u << (count % 8)) - 1);
  return STATUS_SUCCESS;
}

NTSTATUS CNtfsVolume::IsDirty(bool* dirty) {
  std::lock_guard<std::mutex> guard(lock_);
  // The flag this process's own moves keep set is no sign of damage.
  *dirty = (le16_to_cpu(volume_->flags) & ntfs3g::VOLUME_IS_DIRTY) && !claims_pending_;
  return STATUS_SUCCESS;
}

// Takes the lock for both helpers, which take none themselves; the record cache is used under it
// too.
NTSTATUS CNtfsVolume::SpecificFsControl(std::uint32_t code, CVolumeFile*, const void* in, std::uint32_t in_length,
                                        void* out, std::uint32_t out_length, std::uint32_t* returned) {
  std::lock_guard<std::mutex> guard(lock_);
  switch (code) {
    case FSCTL_GET_NTFS_VOLUME_DATA:
      return VolumeData(out, out_length, returned);
    case FSCTL_GET_NTFS_FILE_RECORD:
      return FileRecord(in, in_length, out, out_length, returned);
    default:
      return STATUS_INVALID_DEVICE_REQUEST;
  }
}

NTSTATUS CNtfsVolume::VolumeData(void* out, std::uint32_t out_length, std::uint32_t* returned) {
  // Only the basic structure is required. The version block behind it is added when the caller's
  // buffer has room for both, and the returned length tells which was given.
  if (!out || out_length < sizeof(NTFS_VOLUME_DATA_BUFFER)) return STATUS_BUFFER_TOO_SMALL;
  NTFS_VOLUME_DATA_BUFFER data{};
  data.VolumeSerialNumber.QuadPart = static_cast<LONGLONG>(serial_);
  data.NumberSectors.QuadPart = static_cast<LONGLONG>(total_sectors_);
  data.TotalClusters.QuadPart = volume_->nr_clusters;
  data.FreeClusters.QuadPart = volume_->free_clusters;
  data.TotalReserved.QuadPart = 0;
  data.BytesPerSector = volume_->sector_size;
  data.BytesPerCluster = volume_->cluster_size;
  data.BytesPerFileRecordSegment = volume_->mft_record_size;
  // Zero when a record is smaller than a cluster: 1024-byte records give 2 on 512-byte clusters
  // and 0 on 4096-byte ones.
  data.ClustersPerFileRecordSegment =
      volume_->mft_record_size >= volume_->cluster_size ? volume_->mft_record_size / volume_->cluster_size : 0;
  data.MftValidDataLength.QuadPart = volume_->mft_na->initialized_size;
  data.MftStartLcn.QuadPart = volume_->mft_lcn;
  data.Mft2StartLcn.QuadPart = volume_->mftmirr_lcn;
  data.MftZoneStart.QuadPart = volume_->mft_zone_start;
  data.MftZoneEnd.QuadPart = volume_->mft_zone_end;
  // Built in a local and copied out, since nothing promises that the caller's buffer is aligned
  // for the structure.
  std::memcpy(out, &data, sizeof data);
  *returned = sizeof data;
  if (out_length >= sizeof data + sizeof(NTFS_EXTENDED_VOLUME_DATA)) {
    NTFS_EXTENDED_VOLUME_DATA extended{sizeof(NTFS_EXTENDED_VOLUME_DATA), volume_->major_ver, volume_->minor_ver};
    std::memcpy(static_cast<std::uint8_t*>(out) + sizeof data, &extended, sizeof extended);
    *returned += sizeof extended;
  }
  return STATUS_SUCCESS;
}

// Answers with a header, the number of the record found and its length, and then the record
// itself. The number can be lower than the one asked for, so a caller walking the table downwards
// goes on from the number returned.
NTSTATUS CNtfsVolume::FileRecord(const void* in, std::uint32_t in_length, void* out, std::uint32_t out_length,
                                 std::uint32_t* returned) {
  if (!in || in_length < sizeof(NTFS_FILE_RECORD_INPUT_BUFFER)) return STATUS_INVALID_PARAMETER;
  const std::uint32_t record_size = volume_->mft_record_size;
  if (!out || out_length < NTFS_FILE_RECORD_OUTPUT_HEADER + record_size) return STATUS_BUFFER_TOO_SMALL;
  std::int64_t asked;
  std::memcpy(&asked, in, sizeof asked);
  // Drops the sequence number from a full file reference: 0x0005000000000023 asks for record 0x23.
  std::uint64_t number = static_cast<std::uint64_t>(asked) & 0x0000FFFFFFFFFFFFull;
  const std::uint64_t records = records_.Records();
  // An empty table has to be caught before the next line, where one less than zero would wrap to a
  // huge number.
  if (records == 0) return STATUS_FILE_CORRUPT_ERROR;
  // A number past the end means the last record. This also meets the cache's condition that the
  // search starts inside the table.
  if (number >= records) number = records - 1;
  // The nearest record in use at or below the one asked for, as stored,
  // with its update sequence applied as Windows does.
  NTSTATUS status = records_.NearestInUse(number, &number);
  if (!NT_SUCCESS(status)) return status;
  auto* answer = static_cast<std::uint8_t*>(out);
  // The record goes straight into its place behind the header, which is written only once the read
  // has succeeded.
  status = records_.Read(number, answer + NTFS_FILE_RECORD_OUTPUT_HEADER);
  if (!NT_SUCCESS(status)) return status;
  const LONGLONG reference = static_cast<LONGLONG>(number);
  const DWORD length = record_size;
  std::memcpy(answer, &reference, 8);
  std::memcpy(answer + 8, &length, 4);
  *returned = static_cast<std::uint32_t>(NTFS_FILE_RECORD_OUTPUT_HEADER + record_size);
  return STATUS_SUCCESS;
}

}  // namespace win::io::ntfs
