// What the files of the fs module share: Windows path parsing, the drive
// table, host look-up without case, DOS attributes, the cross-process
// sharing table and the host file object. Not part of the platform's API.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/core/CaseFold.h"
#include "platform/core/HostCalls.h"
#include "win/fs.h"

namespace win::fs::detail {

// ---- Windows paths (PathNames.cpp) ----------------------------------------

enum class EPathKind { kDrive, kDevice, kVolumeGuid, kMailslot, kPipe, kUnc };

struct WinPath {
  EPathKind kind = EPathKind::kDrive;
  char drive = 0;                     // 'C' for kDrive
  std::vector<std::u16string> parts;  // components below the drive root
  bool trailing_separator = false;    // the name ended in "\"
  bool long_form = false;             // "\\?\" given: no length limit, no clean-up
  std::u16string text;                // normalised full path ("C:\a\b", "\\.\pipe\x")
};

// Parses any Windows path against the process's current folder. With
// `wildcards` the last component may hold '*' and '?'. Returns a Win32 code
// (ERROR_INVALID_NAME for bad characters, ERROR_PATH_NOT_FOUND for an empty
// or unusable path).
DWORD ParsePath(std::u16string_view name, WinPath* out, bool wildcards = false);
// ParsePath plus the MAX_PATH rule of the file calls: a drive path of 260
// units or more fails with `too_long_error` unless it has the "\\?\" form.
DWORD ParseFilePath(const WCHAR* name, WinPath* out, DWORD too_long_error = ERROR_PATH_NOT_FOUND,
                    DWORD limit = MAX_PATH, bool wildcards = false);
std::u16string JoinPath(char drive, const std::vector<std::u16string>& parts);
std::u16string CurrentDirectory();

// ---- Text helpers (TextHelpers.cpp) ----------------------------------------

// Names compare as everywhere in the platform (core's CaseFold.h).
using win::core::EqualNoCase;
using win::core::Upcase;
using win::core::UpcaseUnit;
// Copies `text` with its NUL into `buffer` of `size` units. Returns the
// length without NUL when it fits, else the size needed with the NUL.
DWORD CopyOut(const std::u16string& text, WCHAR* buffer, DWORD size);
std::u16string FromAnsi(const char* text);
// Every byte of the text, NULs included.
std::u16string FromAnsi(std::string_view bytes);
std::string ToAnsi(std::u16string_view text);
// A host errno as a Win32 error code: the host layer's mapping as it stands.
using win::host::ErrorFromErrno;

// ---- Drives (Drives.cpp) ---------------------------------------------------

bool FindDrive(char letter, DriveInfo* info);
// The serial number of the drive `letter`, 0 when there is none.
DWORD SerialOfDrive(char letter);

// The host path of the drive table's folder for the prefix the environment
// names now (kept per thread while that stays). A name below a drive opened
// through the drive's entry in it ("<table>/d:/dir/file") is resolved by the
// host at that open, with the caller's rights all the way, whatever the
// table says by then: such an open needs no look at the table first. An
// entry that names an image, or none, fails it (ENOTDIR, ENOENT).
const std::string& DriveTablePath();
// The entry of `letter` in the drive table ("d:").
std::string DriveEntryName(char letter);

// Whether a folder is as it was at the last call: same identity and the
// same modification and change times. A change shows in those times unless
// it fell in the same clock tick as the one before, so times close to the
// last look are not trusted. Not thread-safe: callers hold their own lock.
class CFolderStamp {
 public:
  // `open_folder`, when given, is that folder held open: its times are read
  // without looking the path up (a folder removed since counts as changed).
  bool Unchanged(const std::string& folder, int open_folder = -1);

 private:
  std::string folder_;
  struct stat seen_ {};
  struct timespec looked_ {};
};

// ---- Host look-up (HostLookup.cpp) -------------------------------------------

struct HostEntry {
  DriveInfo drive;
  std::filesystem::path host;  // the host path (existing part in its stored case)
  bool exists = false;
  bool is_link = false;       // the final component is a host symbolic link
  bool is_directory = false;  // follows a link
  struct stat st {};          // lstat of the final component when it exists
  DWORD missing_error = 0;    // ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND when !exists
};
// The entry of a host folder that a Windows name component names: as
// typed, else without case, else by its 8.3 name. `lst` gets its lstat.
bool FindChild(const std::filesystem::path& folder, const std::u16string& name, std::filesystem::path* child,
               struct stat* lst);
// Drops what FindChild keeps of folders' names; called after every entry
// the platform makes, removes or renames (host changes by others show in
// the folders' times).
void ForgetFolderNames();
// The drive letter of a volume GUID name ("\\?\Volume{…}", without its
// final backslash); 0 when no drive has that volume.
char DriveLetterOfVolumeName(std::u16string_view name);
// Resolves a parsed drive path on a folder drive. Fails with
// ERROR_PATH_NOT_FOUND for an unknown letter; `*image_drive` is set (and
// ERROR_NOT_SUPPORTED returned) when the letter names an image or device.
DWORD Lookup(const WinPath& path, HostEntry* entry, bool* image_drive = nullptr);
// Parse + Lookup with the MAX_PATH rule; the common start of the name calls.
// A name on an image-backed drive gives kOnImageDrive (entry->drive set).
inline constexpr DWORD kOnImageDrive = 0x20000001;  // never a Win32 code (customer bit)
DWORD LookupName(const WCHAR* name, WinPath* path, HostEntry* entry);

// ---- Folders opened without following links (LinkSafeFolder.cpp) --------------

// The stored name of `name` in the open folder, found as typed or without
// case; empty when there is none.
std::string ChildNameAt(int folder, const std::u16string& name);
// Opens the subfolder `name` (a stored name) of the open folder without
// following a link: ERROR_CANT_ACCESS_FILE for a link, ERROR_DIRECTORY for
// a file.
DWORD OpenFolderAt(int folder, const std::string& name, int* opened);

// ---- Replacing a file (ReplaceFile.cpp) -------------------------------------

// Gives the open replacement `fd` the owner, group, mode and access list of
// the replaced file (`was` its lstat, `replaced` a name that reaches it
// without following a final link), as ReplaceFileW does before its rename.
// ERROR_ACCESS_DENIED when the replacement is no plain file of one name or
// the security cannot be carried.
DWORD CarrySecurity(const std::filesystem::path& replaced, const struct stat& was, int fd);

// ---- Names on image-backed drives (ImageDrives.cpp) ---------------------------

// Each opens the name through the drive's opener; Win32 codes.
DWORD ImageAttributes(const WinPath& path, const DriveInfo& drive, WIN32_FILE_ATTRIBUTE_DATA* data);
DWORD ImageSetAttributes(const WinPath& path, const DriveInfo& drive, DWORD attributes);
DWORD ImageDelete(const WinPath& path, const DriveInfo& drive, bool folder);
DWORD ImageCreateFolder(const WinPath& path, const DriveInfo& drive);
DWORD ImageRename(const WinPath& from, const WinPath& to, const DriveInfo& drive, bool replace);
DWORD ImageList(const WinPath& folder, const DriveInfo& drive, std::vector<WIN32_FIND_DATAW>* entries);

// ---- DOS attributes and times (DosAttributes.cpp) -----------------------------

// What SetFileAttributesW and CreateFileW may set.
inline constexpr DWORD kStoredAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                           FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                           FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
// Kept as well, but set only through FSCTL_SET_COMPRESSION and
// FSCTL_SET_SPARSE; SetFileAttributesW leaves them as they are.
inline constexpr DWORD kControlledAttributes = FILE_ATTRIBUTE_COMPRESSED | FILE_ATTRIBUTE_SPARSE_FILE;
inline constexpr DWORD kKeptAttributes = kStoredAttributes | kControlledAttributes;
// Which stored values an entry may hold, learnt from one listing of the
// names of its extended attributes, so that a listing of a folder reads
// only the values its entries hold (most files hold none).
struct StoredValueHints {
  bool known = false;  // the names were listed (or could not be)
  bool attributes = true;
  bool creation = true;
};
// The entry `name` of the open folder `folder`: a listed entry whose stored
// values are read relative to its folder rather than by its whole path.
struct EntryAt {
  int folder = -1;
  const char* name = nullptr;
  // The folder's host path: the entry's whole path is made from it only
  // where a read must go by path (a link, a host without getxattrat).
  const std::filesystem::path* folder_host = nullptr;
  // Kept for the entry by its caller where the folder's host keeps the
  // values (FolderKeepsValues); null: each value is read on its own.
  StoredValueHints* hints = nullptr;
};
// Whether the host file system of the open folder keeps the stored values
// itself (rather than the side store): only then does a listing of an
// entry's names tell which values it holds.
bool FolderKeepsValues(int folder);
// The attributes of a host entry (lstat result given): stored bits plus
// DIRECTORY and REPARSE_POINT derived from the host; NORMAL when none.
// `open_fd`, when given, is an open of that same file (no link), read
// through instead of looking the name up again; `entry`, that same entry
// in its open folder.
DWORD AttributesOf(const std::filesystem::path& host, const struct stat& lst, int open_fd = -1);
DWORD AttributesOf(const struct stat& lst, const EntryAt& entry);
DWORD WriteAttributes(const std::filesystem::path& host, DWORD attributes);
FILETIME ToFileTime(const struct timespec& ts);
struct timespec FromFileTime(const FILETIME& ft);
// Creation time (statx birth time when the host keeps one, else the change time).
FILETIME CreationTimeOf(const std::filesystem::path& host, const struct stat& st);
// The lstat of the entry `name` of the open folder `folder` and the birth
// time the host keeps of it (tv_nsec -1 when none), in one host call where
// the host can; false when the entry is gone.
bool StatEntryAt(int folder, const char* name, struct stat* lst, struct timespec* birth);
// CreationTimeOf with the birth time StatEntryAt or StatOpenFile gave
// (`open_fd` and `entry` as for AttributesOf).
FILETIME CreationTimeOf(const std::filesystem::path& host, const struct stat& st, const struct timespec& birth,
                        int open_fd = -1);
FILETIME CreationTimeOf(const struct stat& st, const struct timespec& birth, const EntryAt& entry);
// fstat and the birth time of an open file, in one host call where it can.
bool StatOpenFile(int fd, struct stat* st, struct timespec* birth);
DWORD WriteCreationTime(const std::filesystem::path& host, const FILETIME& time);
// Drops what the side store keeps for a file the platform deletes (`st` of
// the file, taken before it went).
void ForgetStoredValues(const struct stat& st);
// Uses the side store even where extended attributes work (for tests).
void ForceSideStore(bool force);

// ---- Sharing (ShareTable.cpp) ------------------------------------------------

// Generic rights mapped to file rights.
DWORD MapFileAccess(DWORD access);

class CShareTable;

// One open of one host file in the prefix-wide sharing table: a slot in
// shared memory that says which rights the handle uses and which it does
// not share. Slots of processes that died are freed when they are in the
// way.
class CShareEntry {
 public:
  CShareEntry() = default;
  CShareEntry(const CShareEntry&) = delete;
  CShareEntry& operator=(const CShareEntry&) = delete;
  ~CShareEntry();
  // ERROR_SHARING_VIOLATION when an open elsewhere conflicts,
  // ERROR_TOO_MANY_OPEN_FILES when the table is full.
  DWORD Acquire(dev_t device, ino_t inode, DWORD mapped_access, DWORD share);
  void Release();

 private:
  std::shared_ptr<CShareTable> table_;
  std::uint32_t slot_ = 0;
};
// Whether a new open with this access and sharing would conflict now.
DWORD CheckShare(dev_t device, ino_t inode, DWORD mapped_access, DWORD share);
// For tests: the slots held by running processes, and taking the table's
// lock without ever giving it back (to be killed holding it).
std::size_t ShareEntriesInUse();
void HoldShareTableLock();

// ---- File objects (FileHandles.cpp) -------------------------------------------

class CHostFile : public IFileObject {
 public:
  ~CHostFile() override;
  DWORD Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset) override;
  DWORD Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset) override;
  DWORD Seek(LONGLONG distance, DWORD method, ULONGLONG* position) override;
  DWORD SetEnd() override;
  DWORD Flush() override;
  DWORD QueryInformation(BY_HANDLE_FILE_INFORMATION* info) override;
  DWORD SetTimes(const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write) override;
  DWORD SetDisposition(bool delete_file) override;
  DWORD DeviceControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned) override;
  void OnHandleClosed() override;

  int fd = -1;
  bool is_directory = false;
  bool path_only = false;  // opened O_PATH: no data access
  bool via_link = false;   // the name named a host link when opened (the link or its target is open)
  bool delete_on_close = false;
  DWORD access = 0;  // mapped
  // The size of a plain file opened without write access, as it was at the
  // open: a short read that reaches it is the end (UINT64_MAX: unknown).
  std::uint64_t known_end = UINT64_MAX;
  DWORD flags = 0;
  DWORD serial = 0;
  // The drive whose serial number the handle reports, read when asked
  // (0: `serial` is it).
  char serial_drive = 0;
  // The host path: kept as text, since every open makes one and few ask for
  // it (a path object splits its components when made).
  std::string host;
  std::u16string windows_path;
  CShareEntry share;
  std::mutex lock;
  ULONGLONG position = 0;
};

// ---- Reparse points (ReparsePoints.cpp) -----------------------------------------

// Junctions and symbolic links are host symbolic links. A junction's host
// link names its folder with a final "/" (which the host resolves as the
// same folder), so the two kinds stay apart wherever the link is moved.
// The tag of a host entry: IO_REPARSE_TAG_MOUNT_POINT or
// IO_REPARSE_TAG_SYMLINK for a link, 0 for anything else.
DWORD ReparseTagOf(const std::filesystem::path& host);
// FSCTL_GET_REPARSE_POINT of a host link: the REPARSE_DATA_BUFFER of its kind.
DWORD GetReparseData(const std::filesystem::path& host, void* out, DWORD out_size, DWORD* returned);
// FSCTL_SET_REPARSE_POINT: turns the handle's empty folder (or empty file,
// for a symbolic link) into a link; FSCTL_DELETE_REPARSE_POINT turns a
// link back into an empty folder or file.
DWORD SetReparseData(CHostFile* file, const void* in, DWORD in_size);
DWORD DeleteReparseData(CHostFile* file, const void* in, DWORD in_size);

// ---- Short names (ShortNames.cpp) -------------------------------------------------

// The 8.3 names of a folder's entries, one per entry in the order given
// (empty for entries whose names are legal 8.3 names: they have none), from
// a listing already read: every entry but "." and "..", each with its
// creation time (needed only where the name is no 8.3 name).
struct FolderName {
  FILETIME created;
  std::u16string_view name;
};
std::vector<std::u16string> ShortNamesOf(const std::vector<FolderName>& entries);
// The 8.3 name of the entry `name` in the host folder `folder`, empty when
// the name is a legal 8.3 name already (then it has no other).
std::u16string ShortNameOf(const std::filesystem::path& folder, const std::u16string& name);
// Whether a name is an 8.3 name itself (then it has no other).
bool IsLegalShortName(std::u16string_view name);
// The entry of `folder` whose 8.3 name is `short_name`, if any.
bool FindByShortName(const std::filesystem::path& folder, const std::u16string& short_name,
                     std::filesystem::path* child);

// MoveFileExW(MOVEFILE_DELAY_UNTIL_REBOOT): appends one pair to
// PendingFileRenameOperations (PendingOperations.cpp).
DWORD RecordPendingOperation(LPCWSTR existing, LPCWSTR target, DWORD flags);

// The opener registered for a kind, if any.
Opener OpenerFor(EOpenerKind kind);

}  // namespace win::fs::detail
