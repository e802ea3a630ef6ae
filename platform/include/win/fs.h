// The Win32 file API over the prefix's drives. Implemented by the `fs`
// module.
//
// A drive letter is an entry of <prefix>/dosdevices/ named like "c:". When it
// is a symbolic link to a host folder the drive is folder-backed and this
// module answers every call itself: names are looked up without regard to
// case and keep their stored case, DOS attributes live in an extended
// attribute of each host file, and sharing modes hold across the processes
// of the prefix. A letter that names an image file or a block device, and
// the device namespaces ("\\.\…", "\\?\Volume{…}\", pipes, mailslots), are
// handed to whichever module registered an opener for them (see
// win::fs::RegisterOpener below).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/fileaccess.h"
#include "win/handles.h"
#include "win/module.h"  // GetModuleFileNameW, which callers expect beside the file API
#include "win/types.h"

inline constexpr DWORD FILE_ALL_ACCESS = 0x001F01FF;
inline constexpr DWORD FILE_GENERIC_READ = 0x00120089;
inline constexpr DWORD FILE_GENERIC_WRITE = 0x00120116;
inline constexpr DWORD FILE_GENERIC_EXECUTE = 0x001200A0;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;
inline constexpr DWORD FS_FILE_COMPRESSION = 0x10;

// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Flags (the high bits of dwFlagsAndAttributes).
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr DWORD FILE_FLAG_OVERLAPPED = 0x40000000u;
inline constexpr DWORD FILE_FLAG_NO_BUFFERING = 0x20000000u;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000u;
inline constexpr DWORD FILE_FLAG_POSIX_SEMANTICS = 0x01000000u;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000u;
inline constexpr DWORD FILE_FLAG_OPEN_NO_RECALL = 0x00100000u;

// Reparse tags and the symbolic-link reparse data's flag.
inline constexpr DWORD IO_REPARSE_TAG_MOUNT_POINT = 0xA0000003u;
inline constexpr DWORD IO_REPARSE_TAG_SYMLINK = 0xA000000Cu;
inline constexpr DWORD SYMLINK_FLAG_RELATIVE = 0x1;
inline constexpr DWORD MAXIMUM_REPARSE_DATA_BUFFER_SIZE = 16384;
inline constexpr DWORD ERROR_NOT_A_REPARSE_POINT = 4390;
inline constexpr DWORD ERROR_INVALID_REPARSE_DATA = 4392;
inline constexpr DWORD ERROR_REPARSE_TAG_MISMATCH = 4394;
// CreateSymbolicLinkW: the link names a folder.
inline constexpr DWORD SYMBOLIC_LINK_FLAG_DIRECTORY = 0x1;

// File pointer.
inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

// GetFileType.
inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;
inline constexpr DWORD FILE_TYPE_PIPE = 3;

// MoveFileExW.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;
// ReplaceFileW.
inline constexpr DWORD REPLACEFILE_WRITE_THROUGH = 0x1;
inline constexpr DWORD REPLACEFILE_IGNORE_MERGE_ERRORS = 0x2;
inline constexpr DWORD REPLACEFILE_IGNORE_ACL_ERRORS = 0x4;

// GetDriveTypeW.
inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;  // reparse tag when FILE_ATTRIBUTE_REPARSE_POINT is set
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using PWIN32_FIND_DATAW = WIN32_FIND_DATAW*;
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

struct WIN32_FIND_DATAA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  CHAR cFileName[MAX_PATH];
  CHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAA = WIN32_FIND_DATAA*;

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD dwVolumeSerialNumber;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD nNumberOfLinks;
  DWORD nFileIndexHigh;
  DWORD nFileIndexLow;
};
using LPBY_HANDLE_FILE_INFORMATION = BY_HANDLE_FILE_INFORMATION*;

struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
};
using LPWIN32_FILE_ATTRIBUTE_DATA = WIN32_FILE_ATTRIBUTE_DATA*;

enum FILE_INFO_BY_HANDLE_CLASS {
  FileBasicInfo = 0,
  FileStandardInfo = 1,
  FileNameInfo = 2,
  FileRenameInfo = 3,
  FileDispositionInfo = 4,
};
struct FILE_DISPOSITION_INFO {
  BOOLEAN DeleteFile;
};

enum GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0, GetFileExMaxInfoLevel = 1 };

static_assert(sizeof(WIN32_FIND_DATAW) == 592, "WIN32_FIND_DATAW layout");
static_assert(sizeof(BY_HANDLE_FILE_INFORMATION) == 52, "BY_HANDLE_FILE_INFORMATION layout");
static_assert(sizeof(WIN32_FILE_ATTRIBUTE_DATA) == 36, "WIN32_FILE_ATTRIBUTE_DATA layout");

extern "C" {
// Handles.
CALVORIX_EXPORT HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags_and_attributes, HANDLE template_file);
CALVORIX_EXPORT HANDLE CreateFileA(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags_and_attributes, HANDLE template_file);
CALVORIX_EXPORT BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD size, LPDWORD read, LPOVERLAPPED overlapped);
CALVORIX_EXPORT BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD size, LPDWORD written, LPOVERLAPPED overlapped);
CALVORIX_EXPORT DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method);
CALVORIX_EXPORT BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER new_position, DWORD method);
CALVORIX_EXPORT BOOL SetEndOfFile(HANDLE file);
CALVORIX_EXPORT BOOL FlushFileBuffers(HANDLE file);
CALVORIX_EXPORT DWORD GetFileSize(HANDLE file, LPDWORD size_high);
CALVORIX_EXPORT BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
CALVORIX_EXPORT DWORD GetFileType(HANDLE file);
CALVORIX_EXPORT BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write);
CALVORIX_EXPORT BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* last_access,
                                 const FILETIME* last_write);
CALVORIX_EXPORT BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
// Of the classes only FileDispositionInfo is answered (ERROR_INVALID_PARAMETER
// for the others).
CALVORIX_EXPORT BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class, LPVOID info,
                                                DWORD size);

// Names.
CALVORIX_EXPORT DWORD GetFileAttributesW(LPCWSTR name);
CALVORIX_EXPORT DWORD GetFileAttributesA(LPCSTR name);
CALVORIX_EXPORT BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info);
CALVORIX_EXPORT BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes);
CALVORIX_EXPORT HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
CALVORIX_EXPORT BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data);
CALVORIX_EXPORT HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data);
CALVORIX_EXPORT BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data);
CALVORIX_EXPORT BOOL FindClose(HANDLE find);
CALVORIX_EXPORT BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
CALVORIX_EXPORT BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security);
CALVORIX_EXPORT BOOL RemoveDirectoryW(LPCWSTR name);
// A symbolic link at `link` to `target` (a drive path, or a path relative
// to the link's folder, kept relative).
CALVORIX_EXPORT BOOLEAN CreateSymbolicLinkW(LPCWSTR link, LPCWSTR target, DWORD flags);
CALVORIX_EXPORT BOOL DeleteFileW(LPCWSTR name);
CALVORIX_EXPORT BOOL DeleteFileA(LPCSTR name);
CALVORIX_EXPORT BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags);
CALVORIX_EXPORT BOOL MoveFileW(LPCWSTR existing, LPCWSTR target);
// Puts `replacement` in the place of `replaced`, which must exist, in one
// rename. On a folder drive the replacement first takes the replaced
// file's host owner, group, mode and access list (how this machine keeps a
// file's security), so the file's owner can go on using it whoever wrote
// the new content. When that cannot be done nothing is renamed
// (ERROR_ACCESS_DENIED) unless REPLACEFILE_IGNORE_ACL_ERRORS is given. A
// failed rename gives ERROR_UNABLE_TO_MOVE_REPLACEMENT with both files as
// they were. No backup file here (`backup` must be NULL).
CALVORIX_EXPORT BOOL ReplaceFileW(LPCWSTR replaced, LPCWSTR replacement, LPCWSTR backup, DWORD flags, LPVOID exclude,
                                  LPVOID reserved);
CALVORIX_EXPORT BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists);

// Paths.
CALVORIX_EXPORT DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part);
CALVORIX_EXPORT DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer);
CALVORIX_EXPORT BOOL SetCurrentDirectoryW(LPCWSTR name);
CALVORIX_EXPORT DWORD GetTempPathW(DWORD size, LPWSTR buffer);
CALVORIX_EXPORT DWORD GetTempPathA(DWORD size, LPSTR buffer);
CALVORIX_EXPORT UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR buffer);
CALVORIX_EXPORT UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR buffer);
CALVORIX_EXPORT DWORD GetShortPathNameW(LPCWSTR long_path, LPWSTR buffer, DWORD size);
CALVORIX_EXPORT DWORD GetLongPathNameW(LPCWSTR short_path, LPWSTR buffer, DWORD size);
CALVORIX_EXPORT UINT GetSystemDirectoryW(LPWSTR buffer, UINT size);
CALVORIX_EXPORT UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size);

// Drives and volumes.
CALVORIX_EXPORT DWORD GetLogicalDrives();
CALVORIX_EXPORT DWORD GetLogicalDriveStringsW(DWORD size, LPWSTR buffer);
CALVORIX_EXPORT UINT GetDriveTypeW(LPCWSTR root);
CALVORIX_EXPORT BOOL GetVolumeInformationW(LPCWSTR root, LPWSTR label, DWORD label_size, LPDWORD serial,
                                           LPDWORD max_component_length, LPDWORD flags, LPWSTR fs_name,
                                           DWORD fs_name_size);
CALVORIX_EXPORT BOOL GetDiskFreeSpaceW(LPCWSTR root, LPDWORD sectors_per_cluster, LPDWORD bytes_per_sector,
                                       LPDWORD free_clusters, LPDWORD total_clusters);
CALVORIX_EXPORT BOOL GetDiskFreeSpaceExW(LPCWSTR directory, PULARGE_INTEGER free_to_caller, PULARGE_INTEGER total,
                                         PULARGE_INTEGER total_free);
CALVORIX_EXPORT DWORD QueryDosDeviceW(LPCWSTR device, LPWSTR buffer, DWORD size);
// Volume GUID names and their list are the I/O manager's (win/io.h).
CALVORIX_EXPORT HANDLE FindFirstVolumeMountPointW(LPCWSTR root, LPWSTR buffer, DWORD size);
CALVORIX_EXPORT BOOL FindNextVolumeMountPointW(HANDLE find, LPWSTR buffer, DWORD size);
CALVORIX_EXPORT BOOL FindVolumeMountPointClose(HANDLE find);
CALVORIX_EXPORT BOOL GetVolumePathNameW(LPCWSTR name, LPWSTR buffer, DWORD size);

// WOW64 file-system redirection: nothing is redirected on this machine.
CALVORIX_EXPORT BOOL Wow64DisableWow64FsRedirection(PVOID* old_value);
CALVORIX_EXPORT BOOL Wow64RevertWow64FsRedirection(PVOID old_value);

// Initialisation files.
CALVORIX_EXPORT DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer,
                                               DWORD size, LPCWSTR file);
CALVORIX_EXPORT BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file);
CALVORIX_EXPORT UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file);
}

namespace win::fs {

// GetPrivateProfileStringW over an initialisation file the caller has
// opened for reading (read from where its file pointer stands): for a file
// that must be reached without following a link or waiting on a FIFO,
// which only the caller's own open can promise.
CALVORIX_EXPORT DWORD GetProfileStringFromFile(HANDLE file, LPCWSTR section, LPCWSTR key, LPCWSTR default_value,
                                               LPWSTR buffer, DWORD size);

// Opens an existing file to read as CreateFileW(name, GENERIC_READ, share,
// nullptr, OPEN_EXISTING, 0, nullptr) does, links followed, but a plain
// file only and never waiting: a FIFO, socket or device under the name (or
// where its links lead) fails with ERROR_FILE_INVALID, unopened or opened
// without waiting and closed. For walkers that follow links on purpose over
// files another account controls, where a planted FIFO must not hold the
// run: CreateFileW itself opens a FIFO as a pipe to read, waiting for a
// writer.
CALVORIX_EXPORT HANDLE OpenPlainFileToRead(LPCWSTR name, DWORD share);

// Everything a file HANDLE can name derives from this: files and folders on
// folder drives (this module), files on image-backed volumes and devices (the
// I/O manager), pipes and mailslots (ipc). ReadFile, WriteFile and the other
// handle calls dispatch here. Each returns a Win32 error code (0 = success).
class IFileObject : public KObject {
 public:
  const char* TypeName() const override { return "File"; }
  virtual DWORD FileType() const { return FILE_TYPE_DISK; }
  // `offset` is set for positioned I/O (an OVERLAPPED given); else the
  // object's own position is used and advanced.
  virtual DWORD Read(void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset);
  virtual DWORD Write(const void* buffer, DWORD size, DWORD* done, const ULONGLONG* offset);
  virtual DWORD Seek(LONGLONG distance, DWORD method, ULONGLONG* position);
  virtual DWORD SetEnd();
  virtual DWORD Flush();
  virtual DWORD QueryInformation(BY_HANDLE_FILE_INFORMATION* info);
  virtual DWORD SetTimes(const FILETIME* creation, const FILETIME* last_access, const FILETIME* last_write);
  // DeviceIoControl / NtFsControlFile on this handle; `returned` gets the
  // bytes written to `out`. Files on folder drives answer the reparse-point
  // controls (FSCTL_GET/SET/DELETE_REPARSE_POINT), the sparse-file ones
  // (FSCTL_SET_SPARSE, FSCTL_SET_ZERO_DATA, FSCTL_QUERY_ALLOCATED_RANGES)
  // and FSCTL_GET/SET_COMPRESSION.
  virtual DWORD DeviceControl(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* returned);

  // Name operations on image-backed drives: the fs module opens the file
  // or folder through the drive's opener and calls these on the handle.
  // The entries of an opened folder, in the volume's order ("." and ".."
  // included where the volume has them); FindFirstFileW matches patterns.
  virtual DWORD QueryDirectory(std::vector<WIN32_FIND_DATAW>* entries);
  // SetFileAttributesW (the stored bits only).
  virtual DWORD SetAttributes(DWORD attributes);
  // MoveFileExW within the volume; `target` is a full path on the same drive.
  virtual DWORD Rename(const std::u16string& target, bool replace_existing);
  // SetFileInformationByHandle(FileDispositionInfo): delete (or no longer
  // delete) the file when its last handle closes; the handle needs DELETE
  // access.
  virtual DWORD SetDisposition(bool delete_file);
};

// What CreateFileW hands to a registered opener.
struct OpenRequest {
  std::u16string path;          // normalised: "D:\dir\file", "\\.\pipe\name", "\\?\Volume{…}\x", "\\.\C:"
  std::filesystem::path image;  // for a path on an image-backed drive: the image file or device
  DWORD access = 0;
  DWORD share = 0;
  DWORD disposition = 0;
  DWORD flags_and_attributes = 0;
  LPSECURITY_ATTRIBUTES security = nullptr;
  // CreateDirectoryW on an image-backed drive: make a folder (disposition
  // CREATE_NEW); the opener answers ERROR_ALREADY_EXISTS if it exists.
  bool create_directory = false;
};

enum class EOpenerKind {
  kImageDrive,  // a drive letter whose dosdevices entry is an image file or block device
  kDevice,      // "\\.\…" other than pipes and mailslots ("\\.\C:", "\\.\PhysicalDrive0", driver devices)
  kVolumeGuid,  // "\\?\Volume{…}\…"
  kMailslot,    // "\\.\mailslot\…"
  kPipe,        // "\\.\pipe\…"
};

// Returns a handle, or INVALID_HANDLE_VALUE with the last error set. Name
// calls on an image-backed drive (attributes, delete, folders, listing,
// rename) open through the same opener and use the handle's IFileObject
// methods; without an opener they fail with ERROR_NOT_READY.
using Opener = std::function<HANDLE(const OpenRequest& request)>;
// Registers (or replaces) the opener of one kind. Without one, CreateFileW
// fails on such paths with ERROR_FILE_NOT_FOUND (device names) or
// ERROR_PATH_NOT_FOUND (image drives).
void RegisterOpener(EOpenerKind kind, Opener opener);

// One drive letter of the prefix.
struct DriveInfo {
  char letter = 0;               // 'C'
  std::filesystem::path target;  // what dosdevices/<x>: points at
  bool is_folder = false;        // false: an image file or block device (the I/O manager's)
  UINT type = DRIVE_FIXED;       // GetDriveTypeW
  std::u16string label;
  DWORD serial = 0;  // stable per drive, kept in the prefix
};
std::vector<DriveInfo> ListDrives();
// The GUID of an image drive's volume: stable, derived from where its image
// lives (the I/O manager names the volume by it).
GUID ImageVolumeGuid(const std::filesystem::path& image);
// "volume-<hex><ending>": the name of one of a volume's files in the run
// folder, which the processes that mount it share.
std::string VolumeRunFileName(const GUID& volume, std::string_view ending);
// The size of a volume's shared page file (".page").
inline constexpr std::size_t kVolumePageBytes = 4096;
// What GetVolumeInformationW and GetDiskFreeSpace(Ex)W report of a drive.
struct VolumeFacts {
  std::u16string label;
  DWORD serial = 0;
  DWORD max_component_length = 255;
  DWORD flags = 0;
  std::u16string file_system;  // "NTFS", "FAT32" ...
  DWORD bytes_per_sector = 512;
  DWORD sectors_per_cluster = 8;
  ULONGLONG total_bytes = 0;
  ULONGLONG free_bytes = 0;            // free on the volume
  ULONGLONG free_bytes_to_caller = 0;  // what the caller may use
};
// Image-backed drives are described by whoever mounts them (the I/O
// manager); without a registered query such a drive answers ERROR_NOT_READY.
using VolumeQuery = std::function<DWORD(const DriveInfo& drive, VolumeFacts* facts)>;
void RegisterVolumeQuery(VolumeQuery query);
// Volume GUID names ("\\?\Volume{…}\") are known to the I/O manager, which
// registers the look-up that gives their drive letter (0 for none), so that
// GetVolumeInformationW and GetDriveTypeW take them as roots as Windows does.
using VolumeNameResolver = std::function<char(std::u16string_view volume_name)>;
void RegisterVolumeNameResolver(VolumeNameResolver resolver);
DWORD QueryVolume(char letter, VolumeFacts* facts);

// Attaches a letter to a host folder, image file or block device (any
// existing entry is replaced). `type` as GetDriveTypeW answers it.
DWORD AttachDrive(char letter, const std::filesystem::path& target, UINT type = DRIVE_FIXED);
DWORD DetachDrive(char letter);

// Creates <prefix>/drive_c with its standard folders and dosdevices/c:
// (idempotent).
DWORD InitializeDrives();

// The profile folder of the calling user on the default layout:
// "C:\Users\<name>", or "C:\Windows\system32\config\systemprofile" for
// LocalSystem (root).
std::u16string DefaultProfileFolder();

// Translates a Windows path on a folder drive to the host path (the file
// need not exist; the existing part is matched without case). Returns a
// Win32 error code.
DWORD HostPathOf(std::u16string_view windows_path, std::filesystem::path* host);
// The Windows path of a host file when it lies on a folder drive; empty
// when it does not.
std::u16string WindowsPathOf(const std::filesystem::path& host);
// The path of a host file as the machine names it, for every name the
// platform hands a program or writes into the registry: its place on a
// folder drive, else its place below the drive that maps the host's root,
// which is attached (as Z:, or the highest free letter) the first time a
// file outside every drive is named. That drive is a network drive, so
// that what walks the local drives never walks the host. Empty only when
// no letter is free.
std::u16string MachinePathOf(const std::filesystem::path& host);

// A Windows name bound to the very file a handle on a folder drive was
// opened on, for handing that file to another program by name: whatever
// becomes of the path the handle was opened by (a folder swapped for a
// link), the name opens the same file while the handle stays open. It is
// a link to this process's descriptor in a folder of the account's
// temporary folder that only this account can write. ERROR_NOT_SUPPORTED
// for other handles. Forget it once the other program is done.
DWORD NameOfOpenFile(HANDLE file, std::u16string* name);
void ForgetOpenFileName(const std::u16string& name);

// ---- Folders walked without following links -----------------------------
//
// One rule for every walk that deletes or overwrites below a folder that
// another account can write (temporary folders, browser caches, profile
// folders): the folder is opened once from its drive's root down, one
// folder at a time, following no link on the way; every entry below it is
// listed, opened and deleted relative to that open folder, never by a path
// looked up again; a subfolder is entered by opening it from its parent
// without following a link. Whatever another account swaps in meanwhile (a
// folder replaced by a link to another one), the walk stays in the tree it
// opened. An entry is acted on only while it is still the very file that
// was listed; one that changed identity between the listing and the act is
// left alone with ERROR_FILE_INVALID. On an image-backed drive the names go
// through the drive's file system, which a host link cannot reach.

// One entry of a folder (never "." or "..").
struct FolderEntry {
  std::u16string name;
  DWORD attributes = 0;  // as FindFirstFileW gives them; a link has FILE_ATTRIBUTE_REPARSE_POINT
  ULONGLONG size = 0;    // of a plain file; 0 for others
  DWORD links = 1;       // names of the file (hard links)
  // The file's identity when it was listed (0 where the drive keeps none).
  ULONGLONG device = 0, index = 0;

  bool IsFolder() const {
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
  }
};

class CLinkSafeFolder {
 public:
  CLinkSafeFolder() = default;
  ~CLinkSafeFolder();
  CLinkSafeFolder(const CLinkSafeFolder&) = delete;
  CLinkSafeFolder& operator=(const CLinkSafeFolder&) = delete;
  CLinkSafeFolder(CLinkSafeFolder&& other) noexcept;
  CLinkSafeFolder& operator=(CLinkSafeFolder&& other) noexcept;

  // Opens the folder a full drive path names, from the drive's root down.
  // ERROR_CANT_ACCESS_FILE when a folder on the way, or the folder itself,
  // is a link; ERROR_PATH_NOT_FOUND / ERROR_FILE_NOT_FOUND when missing;
  // ERROR_DIRECTORY when it is a file.
  DWORD Open(const std::u16string& path);
  // Opens the listed subfolder `entry` of the open folder `parent` the same
  // way; ERROR_CANT_ACCESS_FILE when it is a link now, ERROR_FILE_INVALID
  // when it is another folder than the one listed.
  DWORD OpenChild(const CLinkSafeFolder& parent, const FolderEntry& entry);
  bool IsOpen() const { return fd_ >= 0 || image_; }
  // The path the folder was opened by, with no final separator (a root
  // keeps its own): for reports, never to reach the folder again.
  const std::u16string& Path() const { return path_; }
  std::u16string PathOf(const FolderEntry& entry) const;

  // The folder's entries, in no particular order.
  DWORD List(std::vector<FolderEntry>* entries) const;
  // Whether the entry `name` (any case) exists now, and its entry.
  DWORD Find(const std::u16string& name, FolderEntry* entry) const;
  // Deletes the listed file, or the listed link itself (never what it
  // points at), while it is still the entry listed. A read-only file fails
  // with ERROR_ACCESS_DENIED unless `read_only_too`; a file another handle
  // holds without sharing deletion fails with ERROR_SHARING_VIOLATION.
  DWORD DeleteEntry(const FolderEntry& entry, bool read_only_too) const;
  // Removes the listed subfolder when it is empty (or the listed folder
  // link itself) while it is still the entry listed.
  DWORD RemoveEntryFolder(const FolderEntry& entry) const;
  // A handle for reading and writing the listed plain file, opened without
  // following a link, only while it is still the file listed, has no other
  // name (one link: overwriting it would overwrite the other names' data)
  // and belongs to the account `owner_sid` ("S-1-…"); else
  // INVALID_HANDLE_VALUE with ERROR_FILE_INVALID (changed) or
  // ERROR_ACCESS_DENIED.
  HANDLE OpenEntryToOverwrite(const FolderEntry& entry, const std::u16string& owner_sid) const;
  // A handle for reading the plain file `name` (its stored name, as listed)
  // of the open folder, opened relative to it without following a link, as
  // CreateFileW(GENERIC_READ, `share`, OPEN_EXISTING) would open it: the
  // sharing of other opens holds. INVALID_HANDLE_VALUE with the Win32 error
  // otherwise (ERROR_FILE_INVALID for a link or anything but a plain file).
  // Many files of one folder are opened without the drive's path being
  // looked up again for each.
  HANDLE OpenFileToRead(std::u16string_view name, DWORD share) const;
  // A handle for writing the new plain file `name` of the open folder,
  // created there without following a link (an existing name or a link
  // fails with ERROR_FILE_EXISTS), readable and writable by this account
  // only until ReplaceEntry gives it the replaced file's security.
  HANDLE CreateEntryFile(const std::u16string& name) const;
  // ReplaceFileW within the open folder: the file `replacement` (created by
  // CreateEntryFile, its handle closed) takes the security of the listed
  // plain file `replaced`, then its name, while `replaced` is still the file
  // listed (ERROR_FILE_INVALID otherwise). ERROR_UNABLE_TO_MOVE_REPLACEMENT
  // when the name cannot be taken (another handle holds the file without
  // sharing deletion); the replacement stays then.
  DWORD ReplaceEntry(const FolderEntry& replaced, const std::u16string& replacement) const;
  // The host path by which a library that opens files by host path alone
  // (SQLite, for a database and its journals) reaches the entry `name` of
  // the open folder: a name below the descriptor held
  // ("/proc/self/fd/N/name"), looked up in this very folder whatever is
  // swapped in meanwhile for the path it was opened by. Only the last
  // component can still be a link: the library opens it without following
  // one. Valid while the folder stays open; ERROR_NOT_SUPPORTED on an image
  // drive, whose files have no host path.
  DWORD HostNameOf(std::u16string_view name, std::string* host) const;

 private:
  int fd_ = -1;
  bool image_ = false;  // an image drive's folder: reached by its path
  std::u16string path_;
};

// Whether `path` names `folder` itself or an entry below it (both full
// paths of one drive, compared without case), reached from the folder
// without following a link: `path` has no "." or ".." part, and no entry
// that exists between the folder and `path`, `path` included, is a link.
// The first missing entry ends the look (nothing below it exists either).
// The folder's own path is the caller's trusted start and may hold links.
bool LiesWithinWithoutLinks(const std::u16string& folder, const std::u16string& path);

// The simulated restart. Performs and clears the pending file operations
// that MoveFileExW(MOVEFILE_DELAY_UNTIL_REBOOT) recorded in
// HKLM\SYSTEM\CurrentControlSet\Control\Session Manager
// "PendingFileRenameOperations". Returns the number of operations that
// failed (each is dropped; the rest go on).
DWORD CarryOutPendingFileOperations();

// Other modules add what a restart does (services, boot-start drivers) as
// restart steps; steps run in ascending `order` after the pending file
// operations. Each returns a Win32 error code.
using RestartStep = std::function<DWORD()>;
void RegisterRestartStep(int order, std::string name, RestartStep step);
struct RestartResult {
  std::string step;
  DWORD error;
};
std::vector<RestartResult> Restart();

}  // namespace win::fs
