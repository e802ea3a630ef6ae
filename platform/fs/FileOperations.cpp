// Operations on names: attributes, folders, delete, move, copy and
// temporary names. Each enforces what Windows enforces: read-only files
// cannot be written, replaced or deleted (5), a file open without
// FILE_SHARE_DELETE cannot be deleted or moved (32), a non-empty folder
// cannot be removed (145).
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/fs/FsInternal.h"
#include "win/text.h"

using namespace win::fs;
using namespace win::fs::detail;

namespace {

BOOL Fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Looks a name up and requires it to exist.
DWORD Existing(LPCWSTR name, WinPath* path, HostEntry* entry) {
  if (DWORD error = LookupName(name, path, entry)) return error;
  // A missing name yields the lookup's own missing_error, which lets callers tell an absent last
  // component from an absent folder above it. kOnImageDrive leaves through the line before, so
  // callers must test for that code before they treat the result as a failure.
  return entry->exists ? ERROR_SUCCESS : entry->missing_error;
}

// Compares upper-cased text, then requires a separator right after the prefix. For the folder
// C:\WORK, the current folder C:\WORK\SUB matches, but C:\WORKSHOP does not, since its character
// at index 7 is 'S' and not a backslash.
bool IsCurrentFolderAtOrBelow(const WinPath& path) {
  std::u16string current = Upcase(CurrentDirectory());
  std::u16string folder = Upcase(path.text);
  return current == folder || (current.size() > folder.size() && current.compare(0, folder.size(), folder) == 0 &&
                               current[folder.size()] == u'\\');
}

// Copies through the Win32 handle calls instead of host calls, so the same loop serves folder
// drives and image drives. It returns an error code for the callers to pass to Fail. The source is
// shared for reading only and the target is not shared at all while the copy runs.
DWORD CopyData(LPCWSTR existing, LPCWSTR target, bool fail_if_exists) {
  HANDLE source = CreateFileW(existing, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (source == INVALID_HANDLE_VALUE) return GetLastError();
  BY_HANDLE_FILE_INFORMATION info{};
  GetFileInformationByHandle(source, &info);
  // Only the stored attribute bits travel to the copy. If none is set, the target is created with
  // FILE_ATTRIBUTE_NORMAL instead of 0.
  DWORD attributes = info.dwFileAttributes & kStoredAttributes;
  HANDLE destination = CreateFileW(target, GENERIC_WRITE, 0, nullptr, fail_if_exists ? CREATE_NEW : CREATE_ALWAYS,
                                   attributes ? attributes : FILE_ATTRIBUTE_NORMAL, nullptr);
  if (destination == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    CloseHandle(source);
    return error;
  }
  DWORD error = ERROR_SUCCESS;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    DWORD got = 0, put = 0;
    if (!ReadFile(source, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) {
      error = GetLastError();
      break;
    }
    // A successful read of zero bytes is the end of the file, so an empty source gives an empty
    // target.
    if (got == 0) break;
    if (!WriteFile(destination, buffer.data(), got, &put, nullptr)) {
      error = GetLastError();
      break;
    }
  }
  // Set after the last write, because writing would move the modification time again. The null
  // arguments leave the target's creation and access times alone.
  if (!error) SetFileTime(destination, nullptr, nullptr, &info.ftLastWriteTime);
  CloseHandle(source);
  CloseHandle(destination);
  // Both handles have to be closed by now: the target was opened without FILE_SHARE_DELETE, so a
  // delete would be refused while it is open. The copy's error is held in a local, so whatever
  // last error this call sets does not replace it.
  if (error) DeleteFileW(target);
  return error;
}

}  // namespace

extern "C" {

DWORD GetFileAttributesW(LPCWSTR name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(name, GetFileExInfoStandard, &data)) return INVALID_FILE_ATTRIBUTES;
  return data.dwFileAttributes;
}

DWORD GetFileAttributesA(LPCSTR name) {
  if (!name) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  std::u16string wide = FromAnsi(name);
  return GetFileAttributesW(wide.c_str());
}

BOOL GetFileAttributesExW(LPCWSTR name, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (level != GetFileExInfoStandard || !info) return Fail(ERROR_INVALID_PARAMETER);
  WinPath path;
  HostEntry entry;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  DWORD error = Existing(name, &path, &entry);
  // kOnImageDrive means that another backend answers, not that the call failed. The result of
  // ImageAttributes replaces it, so a success passes the next test with entry.exists still unset.
  if (error == kOnImageDrive) error = ImageAttributes(path, entry.drive, data);
  if (error) return Fail(error);
  if (!entry.exists) return TRUE;  // answered by the image drive
  data->dwFileAttributes = AttributesOf(entry.host, entry.st);
  data->ftCreationTime = CreationTimeOf(entry.host, entry.st);
  data->ftLastAccessTime = ToFileTime(entry.st.st_atim);
  data->ftLastWriteTime = ToFileTime(entry.st.st_mtim);
  // Anything but a regular file reports size 0. The 64-bit size is then split in two: 5 GiB is
  // 0x140000000, giving a high part of 1 and a low part of 0x40000000.
  ULONGLONG size = S_ISREG(entry.st.st_mode) ? static_cast<ULONGLONG>(entry.st.st_size) : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR name, DWORD attributes) {
  WinPath path;
  HostEntry entry;
  DWORD error = Existing(name, &path, &entry);
  if (error == kOnImageDrive) error = ImageSetAttributes(path, entry.drive, attributes);
  if (error) return Fail(error);
  if (!entry.exists) return TRUE;
  // The controlled bits are carried over from the file's current state, so a caller that omits
  // them does not clear them. The caller's own value is cut down to the stored bits.
  DWORD controlled = AttributesOf(entry.host, entry.st) & kControlledAttributes;
  if (DWORD error = WriteAttributes(entry.host, (attributes & kStoredAttributes) | controlled)) return Fail(error);
  return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES) {
  WinPath path;
  HostEntry entry;
  // A folder's name leaves room for an 8.3 name below it.
  if (DWORD error = ParseFilePath(name, &path, ERROR_FILENAME_EXCED_RANGE, MAX_PATH - 12)) return Fail(error);
  // Fills the path a second time. The parse before it is there for the tighter limit of 260 - 12 =
  // 248 and its own error code, which this general lookup does not apply.
  DWORD error = LookupName(name, &path, &entry);
  if (error == kOnImageDrive) {
    error = ImageCreateFolder(path, entry.drive);
    return error ? Fail(error) : TRUE;
  }
  if (error) return Fail(error);
  if (entry.exists) return Fail(ERROR_ALREADY_EXISTS);
  if (entry.missing_error == ERROR_PATH_NOT_FOUND) return Fail(ERROR_PATH_NOT_FOUND);
  // The folder can still appear between the lookup and this call, so EEXIST maps to the same error
  // as the earlier check.
  if (::mkdir(entry.host.c_str(), 0777) != 0)
    return Fail(errno == EEXIST ? ERROR_ALREADY_EXISTS : ErrorFromErrno(errno));
  // Follows each successful mkdir, rmdir, unlink and rename in these functions. New code that
  // changes a folder's entries through a host call needs it too.
  ForgetFolderNames();
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR name, LPSECURITY_ATTRIBUTES security) {
  if (!name) return Fail(ERROR_PATH_NOT_FOUND);
  std::u16string wide = FromAnsi(name);
  return CreateDirectoryW(wide.c_str(), security);
}

BOOL RemoveDirectoryW(LPCWSTR name) {
  WinPath path;
  HostEntry entry;
  DWORD error = Existing(name, &path, &entry);
  if (error == kOnImageDrive) {
    error = ImageDelete(path, entry.drive, true);
    return error ? Fail(error) : TRUE;
  }
  if (error) return Fail(error);
  if (!entry.is_directory) return Fail(ERROR_DIRECTORY);
  // A path without parts is the root of a drive, which cannot be removed.
  if (path.parts.empty()) return Fail(ERROR_ACCESS_DENIED);
  if (entry.is_link) {
    // Removing a folder link removes the link, never what it points at.
    if (::unlink(entry.host.c_str()) != 0) return Fail(ErrorFromErrno(errno));
    ForgetFolderNames();
    return TRUE;
  }
  if (AttributesOf(entry.host, entry.st) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  // Windows keeps a process's current folder open, so removing it is a sharing violation there.
  // The host's rmdir would allow it, hence the explicit test.
  if (IsCurrentFolderAtOrBelow(path)) return Fail(ERROR_SHARING_VIOLATION);
  // Asks for DELETE access while sharing everything, so a conflict can only come from a handle
  // already open without FILE_SHARE_DELETE.
  if (DWORD error =
          CheckShare(entry.st.st_dev, entry.st.st_ino, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return Fail(error);
  if (::rmdir(entry.host.c_str()) != 0) return Fail(errno == EEXIST ? ERROR_DIR_NOT_EMPTY : ErrorFromErrno(errno));
  ForgetFolderNames();
  ForgetStoredValues(entry.st);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR name) {
  WinPath path;
  HostEntry entry;
  DWORD error = Existing(name, &path, &entry);
  if (error == kOnImageDrive) {
    error = ImageDelete(path, entry.drive, false);
    return error ? Fail(error) : TRUE;
  }
  if (error) return Fail(error);
  // This also turns away links to folders, which are removed through RemoveDirectoryW.
  if (entry.is_directory) return Fail(ERROR_ACCESS_DENIED);
  if (AttributesOf(entry.host, entry.st) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
  if (DWORD error =
          CheckShare(entry.st.st_dev, entry.st.st_ino, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return Fail(error);
  if (::unlink(entry.host.c_str()) != 0) return Fail(ErrorFromErrno(errno));
  ForgetFolderNames();
  // The link count was read before the unlink, so 1 means the last name is gone. With a count of 2
  // the file lives on under its other name and still needs its stored values.
  if (entry.st.st_nlink <= 1) ForgetStoredValues(entry.st);
  return TRUE;
}

BOOL DeleteFileA(LPCSTR name) {
  if (!name) return Fail(ERROR_PATH_NOT_FOUND);
  std::u16string wide = FromAnsi(name);
  return DeleteFileW(wide.c_str());
}

BOOL MoveFileExW(LPCWSTR existing, LPCWSTR target, DWORD flags) {
  if (!existing) return Fail(ERROR_INVALID_PARAMETER);
  // A delayed move is only recorded, and neither name is looked up here. This branch comes before
  // the null check on target because Windows takes a null target with this flag as a request to
  // delete.
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    if (flags & MOVEFILE_COPY_ALLOWED) return Fail(ERROR_INVALID_PARAMETER);
    if (DWORD error = RecordPendingOperation(existing, target, flags)) return Fail(error);
    return TRUE;
  }
  if (!target) return Fail(ERROR_INVALID_PARAMETER);
  WinPath source_path, target_path;
  HostEntry source, destination;
  DWORD source_error = Existing(existing, &source_path, &source);
  // Both names are looked up before either error is acted on, because one image drive on either
  // side changes the route for the whole move.
  DWORD target_error = LookupName(target, &target_path, &destination);
  if (source_error == kOnImageDrive || target_error == kOnImageDrive) {
    if (source_error && source_error != kOnImageDrive) return Fail(source_error);
    if (target_error && target_error != kOnImageDrive) return Fail(target_error);
    if (source_path.drive == target_path.drive) {
      DWORD error = ImageRename(source_path, target_path, source.drive, (flags & MOVEFILE_REPLACE_EXISTING) != 0);
      return error ? Fail(error) : TRUE;
    }
    // Between volumes: copied through the handles, then the source deleted.
    if (!(flags & MOVEFILE_COPY_ALLOWED)) return Fail(ERROR_NOT_SAME_DEVICE);
    if (DWORD error = CopyData(existing, target, !(flags & MOVEFILE_REPLACE_EXISTING))) return Fail(error);
    return DeleteFileW(existing);
  }
  if (source_error) return Fail(source_error);
  if (target_error) return Fail(target_error);
  const DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  if (DWORD error = CheckShare(source.st.st_dev, source.st.st_ino, DELETE, share_all)) return Fail(error);

  std::filesystem::path to = destination.host;
  if (destination.exists) {
    // Lookup ignores case, so moving a.txt to A.TXT finds the same device and inode twice. That
    // must not count as an existing target, and destination.host still holds the old spelling, so
    // the new one is taken from the parsed target path.
    bool same = destination.st.st_dev == source.st.st_dev && destination.st.st_ino == source.st.st_ino;
    if (same) {
      // A change of case only: keep the file, take the new spelling.
      to = destination.host.parent_path() / win::ToUtf8(target_path.parts.back());
    } else {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return Fail(ERROR_ALREADY_EXISTS);
      if (destination.is_directory || source.is_directory) return Fail(ERROR_ACCESS_DENIED);
      if (AttributesOf(destination.host, destination.st) & FILE_ATTRIBUTE_READONLY) return Fail(ERROR_ACCESS_DENIED);
      // Replacing the target deletes it, so it has to pass the same share check as the source.
      if (DWORD error = CheckShare(destination.st.st_dev, destination.st.st_ino, DELETE, share_all)) return Fail(error);
    }
  } else if (destination.missing_error == ERROR_PATH_NOT_FOUND) {
    return Fail(ERROR_PATH_NOT_FOUND);
  }

  // Drive letters decide, even if both drives lie on one host file system where a rename would
  // work. In the other direction, a single drive can span host file systems: rename then fails
  // with EXDEV and falls through to the copy below.
  bool other_volume = source_path.drive != target_path.drive;
  if (!other_volume) {
    if (::rename(source.host.c_str(), to.c_str()) == 0) {
      ForgetFolderNames();
      // After a mere change of spelling the target is the moved file itself, and its stored values
      // must stay.
      bool replaced = destination.exists &&
                      (destination.st.st_dev != source.st.st_dev || destination.st.st_ino != source.st.st_ino);
      if (replaced && destination.st.st_nlink <= 1) ForgetStoredValues(destination.st);
      return TRUE;
    }
    if (errno != EXDEV)
      return Fail(errno == ENOTEMPTY || errno == EEXIST ? ERROR_ACCESS_DENIED : ErrorFromErrno(errno));
  }
  if (!(flags & MOVEFILE_COPY_ALLOWED) || source.is_directory) return Fail(ERROR_NOT_SAME_DEVICE);
  // Has to run before the source's attributes are cleared, since CopyData reads them to give the
  // target the same ones, read-only included.
  if (DWORD error = CopyData(existing, target, !(flags & MOVEFILE_REPLACE_EXISTING))) return Fail(error);
  // The source keeps its read-only bit until here; the move removes it anyway.
  WriteAttributes(source.host, 0);
  if (!DeleteFileW(existing)) return FALSE;
  return TRUE;
}

// Without MOVEFILE_REPLACE_EXISTING a different file at the target makes the move fail. Files may
// cross volumes by copying, but folders may not.
BOOL MoveFileW(LPCWSTR existing, LPCWSTR target) { return MoveFileExW(existing, target, MOVEFILE_COPY_ALLOWED); }

BOOL CopyFileW(LPCWSTR existing, LPCWSTR target, BOOL fail_if_exists) {
  if (!existing || !target) return Fail(ERROR_INVALID_PARAMETER);
  if (DWORD error = CopyData(existing, target, fail_if_exists != FALSE)) return Fail(error);
  return TRUE;
}

UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR buffer) {
  if (!path || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string base(win::WideView(path));
  if (!base.empty() && base.back() != u'\\' && base.back() != u'/') base += u'\\';
  std::u16string start = prefix ? std::u16string(win::WideView(prefix)).substr(0, 3) : std::u16string();
  base += start;
  // Reserves four hex digits and ".tmp", with >= leaving room for the terminator. A base of 251
  // characters gives at most 259 and fits, while 252 gives 260 and is refused.
  if (base.size() + 4 + 4 >= MAX_PATH) {
    SetLastError(ERROR_BUFFER_OVERFLOW);
    return 0;
  }
  auto name_of = [&](UINT number) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "%X", number & 0xFFFF);
    return base + win::FromUtf8(hex) + u".tmp";
  };
  // With a number from the caller the name is only composed: no file is created and none is looked
  // for. Just the low 16 bits count, so 0x12345 gives 2345.tmp and returns 0x2345.
  if (unique != 0) {
    CopyOut(name_of(unique), buffer, MAX_PATH);
    return unique & 0xFFFF;
  }
  std::random_device random;
  // Setting the lowest bit keeps the start away from 0, which is the failure result.
  UINT number = (random() & 0xFFFF) | 1;
  // The step maps 65535 to 1 and 65534 to 65535, so the numbers cycle through 1 to 65535 without
  // 0, and 65535 tries visit each of them once.
  for (UINT tries = 0; tries < 0xFFFF; ++tries, number = (number % 0xFFFF) + 1) {
    std::u16string name = name_of(number);
    // CREATE_NEW tests and claims the name in one step, so two callers cannot get the same one.
    // The empty file stays behind to hold it.
    HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      CloseHandle(file);
      CopyOut(name, buffer, MAX_PATH);
      SetLastError(ERROR_SUCCESS);
      return number;
    }
    DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ACCESS_DENIED) continue;
    SetLastError(error == ERROR_PATH_NOT_FOUND ? ERROR_DIRECTORY : error);
    return 0;
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}

UINT GetTempFileNameA(LPCSTR path, LPCSTR prefix, UINT unique, LPSTR buffer) {
  if (!path || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string wide_path = FromAnsi(path), wide_prefix = FromAnsi(prefix ? prefix : "");
  WCHAR wide[MAX_PATH];
  // A null prefix was turned into an empty string above, which gives the same name as passing null
  // would.
  UINT result = GetTempFileNameW(wide_path.c_str(), wide_prefix.c_str(), unique, wide);
  if (result == 0) return 0;
  std::string name = ToAnsi(win::WideView(wide));
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  return result;
}
}
