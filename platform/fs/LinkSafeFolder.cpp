// CLinkSafeFolder: folders walked, emptied and overwritten without
// following links (see win/fs.h).
//
// On a folder drive the folder is a host descriptor opened from the
// drive's root (the machine's own set-up, trusted as configured) one
// component at a time with openat(O_NOFOLLOW | O_DIRECTORY); entries are
// stat'ed, opened and unlinked relative to it. Before each act the entry is
// stat'ed again and compared with what the listing saw (device and inode),
// so an entry swapped between the two is left alone. What the platform
// keeps beside a file (DOS attributes, link kinds) is read through the
// folder's descriptor as well ("/proc/self/fd/N" names the open folder
// itself, not a path looked up again).
//
// On an image-backed drive the folder is its path: the drive's file system
// knows no host link, and its own reparse points are listed as such and
// never entered.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>

#include "platform/fs/FsInternal.h"
#include "win/prefix.h"
#include "win/text.h"

namespace win::fs {
namespace detail {

// Finds the host's own spelling of a name and answers an empty string when there is none. The
// exact spelling is tried first, so with both "Data" and "data" present each can still be reached;
// only then is the folder scanned without regard to case, where the first match listed wins. A
// link counts as present, since its target is not looked at.
std::string ChildNameAt(int folder, const std::u16string& name) {
  const std::string exact = ToUtf8(name);
  struct stat st;
  if (::fstatat(folder, exact.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return exact;
  // A new descriptor for the same folder is needed because closedir closes the one it was given,
  // and `folder` belongs to the caller. Opening "." also gives the scan its own read position,
  // which dup would share with `folder`.
  const int listing = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return std::string();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
  if (!dir) {
    ::close(listing);
    return std::string();
  }
  while (dirent* item = ::readdir(dir.get())) {
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    if (EqualNoCase(FromUtf8(item->d_name), name)) return item->d_name;
  }
  return std::string();
}

// Opens one component, which must be a real folder. On success the caller owns the descriptor in
// `opened`; on failure that is negative and the result tells a link (ERROR_CANT_ACCESS_FILE) from
// a plain file (ERROR_DIRECTORY). LiesWithinWithoutLinks depends on that distinction.
DWORD OpenFolderAt(int folder, const std::string& name, int* opened) {
  *opened = win::host::RetryAfterSignal(
      [&] { return ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); });
  if (*opened >= 0) return ERROR_SUCCESS;
  // Kept at once, because the fstatat below may overwrite errno.
  const int error = errno;
  struct stat st;
  // With O_DIRECTORY and O_NOFOLLOW together, Linux can report ENOTDIR for a symbolic link instead
  // of ELOOP. The entry is therefore stat'ed as well, and this test must stay ahead of the ENOTDIR
  // one or links would be reported as plain files.
  if (error == ELOOP || (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)))
    return ERROR_CANT_ACCESS_FILE;
  if (error == ENOTDIR) return ERROR_DIRECTORY;
  return ErrorFromErrno(error);
}

}  // namespace detail

using namespace detail;

namespace {

std::string FdName(int fd) { return "/proc/self/fd/" + std::to_string(fd); }
std::filesystem::path FolderOfFd(int fd) { return FdName(fd); }

// Tells whether a stat result is the file a listing saw. Both numbers have to agree, as inode
// numbers repeat from one file system to the next. An entry with both at zero carries no identity
// and matches whatever is found.
bool SameFile(const struct stat& st, const FolderEntry& entry) {
  return (entry.device == 0 && entry.index == 0) ||
         (static_cast<ULONGLONG>(st.st_dev) == entry.device && static_cast<ULONGLONG>(st.st_ino) == entry.index);
}

// Returns the error so that it can stand in a comma expression: "return SetError(x), nullptr" sets
// the last error first and then yields the null.
DWORD SetError(DWORD error) {
  SetLastError(error);
  return error;
}

// Opens `name` in the folder `folder` with `access_flags`, following no
// final link and never waiting on a FIFO, as a host file whose descriptor
// the handle owns; null, with the last error set, when there is no folder,
// the name cannot be opened or it is no plain file.
std::shared_ptr<CHostFile> OpenPlainEntry(int folder, std::u16string_view name, int access_flags, struct stat* st) {
  if (folder < 0) return SetError(ERROR_INVALID_HANDLE), nullptr;
  const std::string host_name = ToUtf8(name);
  const int fd = win::host::RetryAfterSignal(
      [&] { return ::openat(folder, host_name.c_str(), access_flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
  if (fd < 0) return SetError(errno == ELOOP ? ERROR_FILE_INVALID : ErrorFromErrno(errno)), nullptr;
  auto handle = std::make_shared<CHostFile>();
  handle->fd = fd;  // closed with the handle, also when it is given up
  // The type is read from the open descriptor and not from the name, so it describes the very file
  // that later reads and writes reach.
  if (::fstat(fd, st) != 0 || !S_ISREG(st->st_mode)) return SetError(ERROR_FILE_INVALID), nullptr;
  return handle;
}

WinPath ParsedPath(const std::u16string& text) {
  WinPath path;
  ParsePath(text, &path);
  return path;
}

// The entry `name` of the image drive's folder `folder` as a listing gives it.
FolderEntry ImageEntry(const WIN32_FIND_DATAW& data) {
  FolderEntry entry;
  entry.name = data.cFileName;
  entry.attributes = data.dwFileAttributes;
  // The size comes in two 32-bit halves. The high one is widened before the shift, since shifting
  // a 32-bit value by 32 is undefined: high 1 and low 5 give 4294967301.
  entry.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return entry;
}

// The listed entry `name` of the open folder `fd`, `lst` its lstat.
FolderEntry EntryAtFolder(int fd, const char* name, const struct stat& lst) {
  const std::filesystem::path host = FolderOfFd(fd);
  FolderEntry entry;
  entry.name = FromUtf8(name);
  entry.attributes = AttributesOf(lst, EntryAt{fd, name, &host});
  // Only regular files have a size here; a folder or a link gets 0 whatever the host reports for
  // it.
  entry.size = S_ISREG(lst.st_mode) ? static_cast<ULONGLONG>(lst.st_size) : 0;
  entry.links = static_cast<DWORD>(lst.st_nlink);
  entry.device = static_cast<ULONGLONG>(lst.st_dev);
  entry.index = static_cast<ULONGLONG>(lst.st_ino);
  return entry;
}

}  // namespace

CLinkSafeFolder::~CLinkSafeFolder() {
  if (fd_ >= 0) ::close(fd_);
}

// The descriptor has one owner at a time. Setting the source to -1 keeps its destructor from
// closing a number that now belongs to this object.
CLinkSafeFolder::CLinkSafeFolder(CLinkSafeFolder&& other) noexcept
    : fd_(other.fd_), image_(other.image_), path_(std::move(other.path_)) {
  other.fd_ = -1;
  other.image_ = false;
}

CLinkSafeFolder& CLinkSafeFolder::operator=(CLinkSafeFolder&& other) noexcept {
  // Without this test a self-move would close the folder's own descriptor and then mark the object
  // as not open.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    image_ = other.image_;
    path_ = std::move(other.path_);
    other.fd_ = -1;
    other.image_ = false;
  }
  return *this;
}

// The object is reset before anything else, which closes a folder opened earlier, and fd_, image_
// and path_ are set only on the way to success. A failed call thus leaves it not open, not on its
// former folder.
DWORD CLinkSafeFolder::Open(const std::u16string& text) {
  *this = CLinkSafeFolder();
  WinPath path;
  if (DWORD error = ParseFilePath(text.c_str(), &path)) return error;
  DriveInfo drive;
  if (path.kind != EPathKind::kDrive || !FindDrive(path.drive, &drive)) return ERROR_PATH_NOT_FOUND;
  if (!drive.is_folder) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    // The root of a drive has no parts and so no entry whose attributes could be asked for; it is
    // accepted as it is.
    if (!path.parts.empty()) {
      if (DWORD error = ImageAttributes(path, drive, &data)) return error;
      // Tested on its own because a reparse point can carry the directory attribute too and would
      // pass the next test.
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return ERROR_CANT_ACCESS_FILE;
      if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
    }
    image_ = true;
    path_ = path.text;
    return ERROR_SUCCESS;
  }
  // Unlike the components below it, the drive's root is opened without O_NOFOLLOW, so the
  // configured target may itself be a link.
  int folder =
      win::host::RetryAfterSignal([&] { return ::open(drive.target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (folder < 0) return ERROR_PATH_NOT_FOUND;
  // Walks down holding one descriptor at a time: the child is opened relative to its parent, and
  // then the parent is closed, whether or not the child could be opened.
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    const std::string child = ChildNameAt(folder, path.parts[i]);
    int next = -1;
    // A missing component gives a different error by its position, as in Windows. For "C:\a\b\c",
    // a missing "b" is ERROR_PATH_NOT_FOUND and a missing "c" is ERROR_FILE_NOT_FOUND.
    const DWORD error = child.empty() ? (i + 1 < path.parts.size() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND)
                                      : OpenFolderAt(folder, child, &next);
    ::close(folder);
    if (error) return error;
    folder = next;
  }
  fd_ = folder;
  path_ = path.text;
  return ERROR_SUCCESS;
}

// Enters a folder that `parent` has listed. `parent` must be another object than this one, which
// is reset before `parent` is read. The parent may be closed afterwards, as the child holds a
// descriptor of its own.
DWORD CLinkSafeFolder::OpenChild(const CLinkSafeFolder& parent, const FolderEntry& entry) {
  *this = CLinkSafeFolder();
  if (!parent.IsOpen()) return ERROR_INVALID_HANDLE;
  if (!entry.IsFolder())
    return entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT ? ERROR_CANT_ACCESS_FILE : ERROR_DIRECTORY;
  if (parent.image_) return Open(parent.PathOf(entry));
  int child = -1;
  if (DWORD error = OpenFolderAt(parent.fd_, ToUtf8(entry.name), &child)) return error;
  struct stat st;
  // The comparison is made on the descriptor just opened. A check by name before the open would
  // leave a moment in which the entry could be exchanged.
  if (::fstat(child, &st) != 0 || !SameFile(st, entry)) {
    ::close(child);
    return ERROR_FILE_INVALID;
  }
  fd_ = child;
  path_ = parent.PathOf(entry);
  return ERROR_SUCCESS;
}

std::u16string CLinkSafeFolder::PathOf(const FolderEntry& entry) const {
  // Only a drive's root ends in a backslash: "C:\" and "a" give "C:\a", while "C:\dir" and "a"
  // need the separator added to give "C:\dir\a".
  if (!path_.empty() && path_.back() == u'\\') return path_ + entry.name;
  return path_ + u"\\" + entry.name;
}

DWORD CLinkSafeFolder::List(std::vector<FolderEntry>* entries) const {
  entries->clear();
  if (image_) {
    std::vector<WIN32_FIND_DATAW> found;
    WinPath path = ParsedPath(path_);
    DriveInfo drive;
    if (!FindDrive(path.drive, &drive)) return ERROR_PATH_NOT_FOUND;
    if (DWORD error = ImageList(path, drive, &found)) return error;
    for (const auto& data : found) {
      const std::u16string name = data.cFileName;
      if (name != u"." && name != u"..") entries->push_back(ImageEntry(data));
    }
    return ERROR_SUCCESS;
  }
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  // Opened anew for each listing, so every call reads from the start of the folder, and closedir
  // leaves fd_ open for the calls that follow.
  const int listing = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return ErrorFromErrno(errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listing), ::closedir);
  if (!dir) {
    // Saved before close, which may change errno.
    const int error = errno;
    ::close(listing);
    return ErrorFromErrno(error);
  }
  while (dirent* item = ::readdir(dir.get())) {
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    struct stat lst;
    struct timespec birth;
    if (!StatEntryAt(fd_, item->d_name, &lst, &birth)) continue;  // gone meanwhile
    entries->push_back(EntryAtFolder(fd_, item->d_name, lst));
  }
  return ERROR_SUCCESS;
}

// Looks up one name without regard to case and fills `entry` with the stored spelling, identity
// and attributes that the acting methods compare against. `entry` is written only on success.
DWORD CLinkSafeFolder::Find(const std::u16string& name, FolderEntry* entry) const {
  if (image_) {
    std::vector<FolderEntry> entries;
    if (DWORD error = List(&entries)) return error;
    for (auto& listed : entries)
      if (EqualNoCase(listed.name, name)) {
        *entry = std::move(listed);
        return ERROR_SUCCESS;
      }
    return ERROR_FILE_NOT_FOUND;
  }
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  const std::string child = ChildNameAt(fd_, name);
  struct stat lst;
  struct timespec birth;
  // The second test catches an entry that vanished after ChildNameAt had found its name.
  if (child.empty() || !StatEntryAt(fd_, child.c_str(), &lst, &birth)) return ERROR_FILE_NOT_FOUND;
  *entry = EntryAtFolder(fd_, child.c_str(), lst);
  return ERROR_SUCCESS;
}

// Deletes a file or a link, never a folder. On a folder drive the order matters: identity, type,
// read-only attribute and sharing are all settled before the unlink, which cannot be undone.
DWORD CLinkSafeFolder::DeleteEntry(const FolderEntry& entry, bool read_only_too) const {
  if (entry.IsFolder()) return ERROR_ACCESS_DENIED;
  if (image_) {
    const WinPath path = ParsedPath(PathOf(entry));
    DriveInfo drive;
    if (!FindDrive(path.drive, &drive)) return ERROR_PATH_NOT_FOUND;
    // Only the read-only bit is taken off, before the delete: attributes 0x21 (archive and
    // read-only) are set to 0x20.
    if (read_only_too && (entry.attributes & FILE_ATTRIBUTE_READONLY))
      ImageSetAttributes(path, drive, entry.attributes & ~FILE_ATTRIBUTE_READONLY);
    return ImageDelete(path, drive, false);
  }
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  const std::string name = ToUtf8(entry.name);
  struct stat lst;
  if (::fstatat(fd_, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno);
  if (!SameFile(lst, entry)) return ERROR_FILE_INVALID;
  if (S_ISDIR(lst.st_mode)) return ERROR_ACCESS_DENIED;
  // For a link, unlinkat removes the link itself and leaves its target alone, so the target's
  // read-only state and sharing have no say.
  if (!S_ISLNK(lst.st_mode)) {
    const std::filesystem::path host = FolderOfFd(fd_);
    if (!read_only_too && (AttributesOf(lst, EntryAt{fd_, name.c_str(), &host}) & FILE_ATTRIBUTE_READONLY))
      return ERROR_ACCESS_DENIED;
    if (DWORD error =
            CheckShare(lst.st_dev, lst.st_ino, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
      return error;
  }
  // Without AT_REMOVEDIR this call does not remove a folder, even if one has taken the name since
  // the stat above.
  if (::unlinkat(fd_, name.c_str(), 0) != 0) return ErrorFromErrno(errno);
  ForgetFolderNames();
  // The count was read before the unlink, so 1 means the last name is now gone. With 2, another
  // name still leads to the file and its stored values must stay.
  if (lst.st_nlink <= 1) ForgetStoredValues(lst);
  return ERROR_SUCCESS;
}

// Removes an empty folder, or a link that is listed as a folder. What a folder contains has to be
// deleted beforehand.
DWORD CLinkSafeFolder::RemoveEntryFolder(const FolderEntry& entry) const {
  const bool link = entry.attributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (!(entry.attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  if (image_) {
    const WinPath path = ParsedPath(PathOf(entry));
    DriveInfo drive;
    if (!FindDrive(path.drive, &drive)) return ERROR_PATH_NOT_FOUND;
    return ImageDelete(path, drive, true);
  }
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  const std::string name = ToUtf8(entry.name);
  struct stat lst;
  if (::fstatat(fd_, name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno);
  // The kind has to match as well as the identity, because it decides below between unlinking and
  // removing a directory.
  if (!SameFile(lst, entry) || S_ISLNK(lst.st_mode) != link) return ERROR_FILE_INVALID;
  // A link to a folder is not a directory to the host, and AT_REMOVEDIR would fail on it with
  // ENOTDIR. For a real folder that is not empty, POSIX allows either ENOTEMPTY or EEXIST, so both
  // are mapped to the same error.
  if (::unlinkat(fd_, name.c_str(), link ? 0 : AT_REMOVEDIR) != 0)
    return errno == ENOTEMPTY || errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno);
  ForgetFolderNames();
  ForgetStoredValues(lst);
  return ERROR_SUCCESS;
}

// Opens an existing file for reading and writing with no sharing. The listing's values are tested
// first, and on a folder drive the link count is tested again on the open file, since the listing
// may be out of date by then.
HANDLE CLinkSafeFolder::OpenEntryToOverwrite(const FolderEntry& entry, const std::u16string& owner_sid) const {
  if (entry.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY) ||
      entry.links > 1)
    return SetError(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
  if (image_) {
    // FILE_FLAG_OPEN_REPARSE_POINT opens a reparse point itself if one has taken the name since
    // the listing, instead of going to its target.
    return CreateFileW(PathOf(entry).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  }
  struct stat st;
  // There is no O_TRUNC here, so the contents are still whole if one of the checks below turns the
  // file down.
  auto handle = OpenPlainEntry(fd_, entry.name, O_RDWR, &st);
  if (!handle) return INVALID_HANDLE_VALUE;
  if (!SameFile(st, entry)) return SetError(ERROR_FILE_INVALID), INVALID_HANDLE_VALUE;
  // Checked on the open file: a second name made since the listing, or a
  // file of another account, is never overwritten.
  if (st.st_nlink > 1 || !EqualNoCase(IdentityOfUid(st.st_uid).sid, owner_sid))
    return SetError(ERROR_ACCESS_DENIED), INVALID_HANDLE_VALUE;
  handle->access = MapFileAccess(GENERIC_READ | GENERIC_WRITE);
  handle->windows_path = PathOf(entry);
  // The file's own descriptor as its host name: whatever asks the handle
  // for its name by path reaches this file, never another one.
  handle->host = FolderOfFd(handle->fd).native();
  DriveInfo drive;
  if (FindDrive(ParsedPath(path_).drive, &drive)) handle->serial = drive.serial;
  // Share mode 0 lets no other handle in. If this fails, the handle is dropped on return and its
  // descriptor is closed with it.
  if (DWORD error = handle->share.Acquire(st.st_dev, st.st_ino, handle->access, 0))
    return SetError(error), INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return win::InsertHandle(handle);
}

// Takes a bare name and so has no listed identity to compare. On a folder drive the name must be
// spelled as the host stores it, because it goes to openat without the caseless search of
// ChildNameAt.
HANDLE CLinkSafeFolder::OpenFileToRead(std::u16string_view name, DWORD share) const {
  if (image_) {
    FolderEntry entry;
    entry.name = name;
    return CreateFileW(PathOf(entry).c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
  }
  struct stat st;
  auto handle = OpenPlainEntry(fd_, name, O_RDONLY, &st);
  if (!handle) return INVALID_HANDLE_VALUE;
  // The file's size at the moment of opening, taken from the fstat that OpenPlainEntry has already
  // made.
  handle->known_end = static_cast<std::uint64_t>(st.st_size);
  handle->access = MapFileAccess(GENERIC_READ);
  // The serial number is read from the drive when asked for.
  handle->serial_drive = static_cast<char>(UpcaseUnit(path_[0]));
  FolderEntry entry;
  entry.name = name;
  handle->windows_path = PathOf(entry);
  // Made as text: a path object would split its components, for each file.
  handle->host = FdName(handle->fd);
  if (DWORD error = handle->share.Acquire(st.st_dev, st.st_ino, handle->access, share))
    return SetError(error), INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return win::InsertHandle(handle);
}

// Creates a file that must not exist yet and opens it for writing with no sharing.
HANDLE CLinkSafeFolder::CreateEntryFile(const std::u16string& name) const {
  FolderEntry entry;
  entry.name = name;
  if (image_)
    return CreateFileW(PathOf(entry).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (fd_ < 0) return SetError(ERROR_INVALID_HANDLE), INVALID_HANDLE_VALUE;
  const std::string host_name = ToUtf8(name);
  // O_CREAT with O_EXCL makes the test and the creation one step, and it also fails on an existing
  // link, even a dangling one. Mode 0600 gives no access to group or others from the first moment
  // on.
  const int fd = win::host::RetryAfterSignal(
      [&] { return ::openat(fd_, host_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600); });
  if (fd < 0) return SetError(errno == EEXIST ? ERROR_FILE_EXISTS : ErrorFromErrno(errno)), INVALID_HANDLE_VALUE;
  // The new name exists from here on, even if a later step fails, so remembered folder names are
  // dropped right away.
  ForgetFolderNames();
  auto handle = std::make_shared<CHostFile>();
  handle->fd = fd;
  struct stat st;
  if (::fstat(fd, &st) != 0) return SetError(ErrorFromErrno(errno)), INVALID_HANDLE_VALUE;
  handle->access = MapFileAccess(GENERIC_WRITE);
  handle->windows_path = PathOf(entry);
  handle->host = FdName(handle->fd);
  DriveInfo drive;
  if (FindDrive(ParsedPath(path_).drive, &drive)) handle->serial = drive.serial;
  if (DWORD error = handle->share.Acquire(st.st_dev, st.st_ino, handle->access, 0))
    return SetError(error), INVALID_HANDLE_VALUE;
  SetLastError(ERROR_SUCCESS);
  return win::InsertHandle(handle);
}

// Puts the file `replacement`, which lies in this same folder, in the place of `replaced`. On a
// folder drive everything that can be refused comes before the rename, so until then the old file
// keeps its name and contents.
DWORD CLinkSafeFolder::ReplaceEntry(const FolderEntry& replaced, const std::u16string& replacement) const {
  if (replaced.attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) return ERROR_ACCESS_DENIED;
  FolderEntry added;
  added.name = replacement;
  if (image_) {
    // The drive's file system keeps security of its own: the rename is all.
    return ReplaceFileW(PathOf(replaced).c_str(), PathOf(added).c_str(), nullptr, REPLACEFILE_WRITE_THROUGH, nullptr,
                        nullptr)
               ? ERROR_SUCCESS
               : GetLastError();
  }
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  const std::string old_name = ToUtf8(replaced.name), new_name = ToUtf8(replacement);
  struct stat was;
  if (::fstatat(fd_, old_name.c_str(), &was, AT_SYMLINK_NOFOLLOW) != 0) return ErrorFromErrno(errno);
  if (!SameFile(was, replaced)) return ERROR_FILE_INVALID;
  // The listing's attributes have already ruled out folders and links; this also refuses devices,
  // sockets and FIFOs.
  if (!S_ISREG(was.st_mode)) return ERROR_ACCESS_DENIED;
  {
    const int fd = win::host::RetryAfterSignal(
        [&] { return ::openat(fd_, new_name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); });
    if (fd < 0) return ErrorFromErrno(errno);
    // Done before the rename, so the new file does not stand under the old name with its own
    // security first. The old file is named through the folder's descriptor, which still works if
    // the folder itself is renamed meanwhile.
    const DWORD error = CarrySecurity(std::filesystem::path(FdName(fd_)) / old_name, was, fd);
    ::close(fd);
    if (error) return error;
  }
  if (CheckShare(was.st_dev, was.st_ino, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return ERROR_UNABLE_TO_MOVE_REPLACEMENT;
  // renameat swaps the name in one step: whoever opens it finds either the old file or the new
  // one, never a missing name. Both names are relative to the same descriptor and so stay in the
  // same folder.
  if (::renameat(fd_, new_name.c_str(), fd_, old_name.c_str()) != 0) return ERROR_UNABLE_TO_MOVE_REPLACEMENT;
  ::fsync(fd_);  // the new name lasts a crash, as REPLACEFILE_WRITE_THROUGH asks
  ForgetFolderNames();
  // `was` describes the old file, whose name has just been taken. Its stored values go only if
  // that was its last name.
  if (was.st_nlink <= 1) ForgetStoredValues(was);
  return ERROR_SUCCESS;
}

// Builds a host path for code that needs one instead of a descriptor. It works only in this
// process and only while this folder stays open, since it contains the descriptor's number. The
// name is not looked up and need not exist.
DWORD CLinkSafeFolder::HostNameOf(std::u16string_view name, std::string* host) const {
  host->clear();
  if (image_) return ERROR_NOT_SUPPORTED;
  if (fd_ < 0) return ERROR_INVALID_HANDLE;
  // A separator or ".." would lead out of the folder, and an empty name or "." would mean the
  // folder itself.
  if (name.empty() || name.find_first_of(u"\\/") != std::u16string_view::npos || name == u"." || name == u"..")
    return ERROR_INVALID_NAME;
  *host = FdName(fd_) + "/" + ToUtf8(name);
  return ERROR_SUCCESS;
}

namespace {

// Looks for "." or ".." as a whole component, with either slash as separator: "a\..\b" has one,
// "a..b" has none.
bool HasDotPart(const std::u16string& path) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find_first_of(u"\\/", start);
    const std::u16string_view part(path.data() + start, (end == std::u16string::npos ? path.size() : end) - start);
    if (part == u"." || part == u"..") return true;
    if (end == std::u16string::npos) return false;
    start = end + 1;
  }
}

}  // namespace

// Tells whether a path is the folder itself or lies below it with no link on the way down. Links
// in the folder's own path are not judged, only the components after it.
bool LiesWithinWithoutLinks(const std::u16string& folder_text, const std::u16string& path_text) {
  // This has to look at the text as given, because ParsePath resolves such parts: "C:\a\..\b"
  // would come out as "C:\b" with no trace of the "..".
  if (HasDotPart(path_text)) return false;
  WinPath folder, path;
  if (ParsePath(folder_text, &folder) || ParsePath(path_text, &path)) return false;
  if (folder.kind != EPathKind::kDrive || path.kind != EPathKind::kDrive ||
      UpcaseUnit(static_cast<char16_t>(folder.drive)) != UpcaseUnit(static_cast<char16_t>(path.drive)) ||
      path.parts.size() < folder.parts.size())
    return false;
  // Comparing whole components keeps "C:\data2" from counting as inside "C:\data", which a plain
  // text prefix would allow.
  for (std::size_t i = 0; i < folder.parts.size(); ++i)
    if (!EqualNoCase(folder.parts[i], path.parts[i])) return false;
  DriveInfo drive;
  if (!FindDrive(folder.drive, &drive)) return false;
  if (!drive.is_folder) {
    // The drive's own file system: each entry's attributes by its path.
    WinPath step = folder;
    // Starts at the first component below the folder. For "C:\a" and "C:\a\b\c" it asks about
    // "C:\a\b" and then "C:\a\b\c".
    for (std::size_t i = folder.parts.size(); i < path.parts.size(); ++i) {
      step.parts.push_back(path.parts[i]);
      WIN32_FILE_ATTRIBUTE_DATA data{};
      if (ImageAttributes(step, drive, &data)) return true;
      if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return false;
    }
    return true;
  }
  std::filesystem::path host;
  if (HostPathOf(folder.text, &host)) return false;
  int at = win::host::RetryAfterSignal([&] { return ::open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  // When both paths are the same, there is nothing below the folder to look at; a folder that does
  // not exist has no links in it either.
  if (at < 0) return path.parts.size() == folder.parts.size() || errno == ENOENT;
  for (std::size_t i = folder.parts.size(); i < path.parts.size(); ++i) {
    const std::string child = ChildNameAt(at, path.parts[i]);
    struct stat lst;
    // A component that is not there ends the walk with true, since nothing can lie below it.
    if (child.empty() || ::fstatat(at, child.c_str(), &lst, AT_SYMLINK_NOFOLLOW) != 0) break;
    if (S_ISLNK(lst.st_mode)) {
      ::close(at);
      return false;
    }
    // The last component has been judged by its lstat and need not be opened, and below anything
    // but a folder there is nothing more to walk.
    if (i + 1 == path.parts.size() || !S_ISDIR(lst.st_mode)) break;
    int next = -1;
    if (OpenFolderAt(at, child, &next) == ERROR_CANT_ACCESS_FILE) {
      ::close(at);
      return false;  // swapped for a link since the look above
    }
    ::close(at);
    if (next < 0) return true;
    at = next;
  }
  ::close(at);
  return true;
}

}  // namespace win::fs
