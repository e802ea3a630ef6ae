// The folder walkers, their list runners and DeleteFileTracked (see
// FolderWalkers.h).
#include "FolderWalkers.h"

#include <set>
#include <tuple>

#include "win/errors.h"
#include "win/fs.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

// Deeper trees than this are not walked further (a guard against trees
// that links make endless).
constexpr int kDepthLimit = 256;

// kList only reports files, kDelete deletes files and leaves the folders, and kPurge also clears
// read-only attributes and removes the folders it has emptied.
enum class EWalk { kList, kDelete, kPurge };

// One context serves a whole walk and is passed down by reference, so the links entered in one
// branch are known in all the others.
struct WalkContext {
  EWalk mode;
  IFileCallBack& callback;
  HANDLE stop;
  ELinkRule links;
  // Link targets entered by the listing walk: (volume serial, file index).
  std::set<std::tuple<DWORD, DWORD, DWORD>> entered_links;
};

// A null handle means the walk cannot be stopped. The zero timeout only polls. An event passed
// here should be manual-reset, since each folder level and the list runner poll it again after the
// first one has seen it.
bool StopSignalled(HANDLE stop) { return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }

void ClearReadOnly(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_READONLY)) return;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) return;  // a link's bits would be its target's
  // Only the read-only bit is dropped. The result is not checked because a file that stays
  // read-only shows up as an error in the open that follows.
  SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
}

// Opens the file (never what a final link points at) to delete it on close,
// or, when that fails, to read its size. `error` gets the first failure.
HANDLE OpenForDeletion(const std::u16string& path, DWORD* error) {
  *error = 0;
  // Sharing nothing makes this fail while someone else has the file open, so a file in use is not
  // deleted. A read-only file fails here too, which is why ClearReadOnly runs first where it is
  // wanted.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                            FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file != INVALID_HANDLE_VALUE) return file;
  *error = GetLastError();
  // This handle deletes nothing. The caller tells the two cases apart by `error`, which is nonzero
  // whenever this second open was needed.
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                     FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

// The link's target folder identity; false when it cannot be read.
bool LinkTargetIdentity(const std::u16string& path, std::tuple<DWORD, DWORD, DWORD>* identity) {
  // Opened without FILE_FLAG_OPEN_REPARSE_POINT so that the link is followed to its target.
  // Windows needs FILE_FLAG_BACKUP_SEMANTICS to open a folder at all.
  win::UniqueHandle folder(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!folder || !GetFileInformationByHandle(folder.Get(), &info)) return false;
  *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

void DeleteAndReport(const std::u16string& path, WalkContext& context) {
  if (context.mode == EWalk::kPurge) ClearReadOnly(path);
  DWORD error = 0;
  ULONGLONG size = kUnknownFileSize;
  win::UniqueHandle file(OpenForDeletion(path, &error));
  if (file) {
    LARGE_INTEGER length{};
    if (GetFileSizeEx(file.Get(), &length)) {
      size = static_cast<ULONGLONG>(length.QuadPart);
    } else if (!error) {
      error = GetLastError();
    }
    // Closing the handle is what deletes the file, so it must happen before the callback is told.
    file.Reset();
  } else if (!error) {
    error = GetLastError();
  }
  context.callback.OnFile(path, size, error);
}

DWORD WalkFolder(const std::u16string& folder, WalkContext& context, int depth);

void WalkSubfolder(const std::u16string& path, const WIN32_FIND_DATAW& entry, WalkContext& context, int depth) {
  const bool link = entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
  if (context.mode == EWalk::kList) {
    if (link) {
      if (context.links == ELinkRule::kSkip) return;
      std::tuple<DWORD, DWORD, DWORD> identity;
      // The target is noted before it is walked, which ends cycles. If C:\a\link points to C:\a,
      // the link is entered once; the same link met again inside it finds its target in the set
      // and is passed over.
      if (!LinkTargetIdentity(path, &identity) || !context.entered_links.insert(identity).second) return;
    }
    WalkFolder(path, context, depth + 1);
    return;
  }
  // The deleting modes never go through a link, so files outside the tree stay untouched.
  if (!link) WalkFolder(path, context, depth + 1);
  // Runs after the contents were walked. RemoveDirectoryW takes only an empty folder, so one that
  // still holds a file stays, and for a link it removes the link and not the target. The folder
  // the walk started from is never removed.
  if (context.mode == EWalk::kPurge && !context.callback.KeepFolder(path)) RemoveDirectoryW(path.c_str());
}

DWORD WalkFolder(const std::u16string& folder, WalkContext& context, int depth) {
  // The start folder has depth 0, so folders at depth 256 are still read and those at 257 are not.
  if (depth > kDepthLimit) return 0;
  std::u16string base = folder;
  if (base.empty() || base.back() != u'\\') base += u'\\';
  WIN32_FIND_DATAW entry{};
  win::UniqueFindHandle find(FindFirstFileW((base + u"*.*").c_str(), &entry));
  // A folder that cannot be listed counts as empty; the callback is not told.
  if (!find) return 0;
  do {
    // Leaves this level only. Each level above polls the event again before its next entry, so the
    // whole walk unwinds.
    if (context.mode != EWalk::kList && StopSignalled(context.stop)) break;
    const std::u16string name = entry.cFileName[0] ? entry.cFileName : entry.cAlternateFileName;
    if (name == u"." || name == u"..") continue;
    const std::u16string path = base + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      WalkSubfolder(path, entry, context, depth);
      continue;
    }
    if (context.callback.SkipFile(path)) continue;
    if (context.mode == EWalk::kList) {
      // The size comes in two 32-bit halves: high 1 and low 0 is 4,294,967,296 bytes.
      const ULONGLONG size = (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
      context.callback.OnFile(path, size, 0);
    } else {
      DeleteAndReport(path, context);
    }
  } while (FindNextFileW(find.Get(), &entry));
  return 0;
}

// Only codes with the top bit set count as failures, as in an HRESULT: 0x80004005 is negative, the
// Win32 error 5 is not.
bool IsNegative(DWORD code) { return static_cast<LONG>(code) < 0; }

}  // namespace

DWORD WalkFolderRecursive(const std::u16string& folder, IFileCallBack& callback, ELinkRule links) {
  WalkContext context{EWalk::kList, callback, nullptr, links, {}};
  return WalkFolder(folder, context, 0);
}

DWORD WalkFolderRecursiveStoppable(const std::u16string& folder, IFileCallBack& callback, HANDLE stop) {
  WalkContext context{EWalk::kDelete, callback, stop, ELinkRule::kSkip, {}};
  return WalkFolder(folder, context, 0);
}

DWORD PurgeFolderRecursiveStoppable(const std::u16string& folder, IFileCallBack& callback, HANDLE stop) {
  WalkContext context{EWalk::kPurge, callback, stop, ELinkRule::kSkip, {}};
  return WalkFolder(folder, context, 0);
}

DWORD WalkFolderList(const std::vector<std::u16string>& folders, IFileCallBack& callback) {
  for (const auto& folder : folders) {
    const DWORD result = WalkFolderRecursive(folder, callback);
    if (IsNegative(result)) return result;
  }
  return 0;
}

DWORD PurgeFolderListStoppable(const std::vector<std::u16string>& folders, IFileCallBack& callback, HANDLE stop) {
  for (const auto& folder : folders) {
    // A stop also ends with 0, so a caller who must tell it from a finished purge has to look at
    // the event itself.
    if (StopSignalled(stop)) break;
    const DWORD result = PurgeFolderRecursiveStoppable(folder, callback, stop);
    if (IsNegative(result)) return result;
  }
  return 0;
}

// The return value is 0 in every case and the outcome is in the record. The file disappears when
// the handle closes on return, not before.
DWORD DeleteFileTracked(const std::u16string& path, DeletedFileRecord& record, bool clear_read_only) {
  if (clear_read_only) ClearReadOnly(path);
  record.error = 0;
  record.path = path;
  DWORD error = 0;
  win::UniqueHandle file(OpenForDeletion(path, &error));
  if (!file) {
    // No size is known on this path, so record.size keeps what the caller had in it.
    record.error = error ? error : GetLastError();
    return 0;
  }
  record.error = error;
  LARGE_INTEGER length{};
  if (GetFileSizeEx(file.Get(), &length)) {
    record.size = static_cast<ULONGLONG>(length.QuadPart);
  } else {
    record.error = GetLastError();
    record.size = kUnknownFileSize;
  }
  return 0;
}
