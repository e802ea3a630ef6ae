// The folder walkers, their list runners and DeleteFileTracked (see
// FolderWalkers.h).
#include "state/base/FolderWalkers.h"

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

// The listing walk, which changes nothing and may enter links.
struct WalkContext {
  IFileCallBack& callback;
  ELinkRule links;
  // Link targets entered by the listing walk: (volume serial, file index).
  std::set<std::tuple<DWORD, DWORD, DWORD>> entered_links;
};

bool StopSignalled(HANDLE stop) { return stop && WaitForSingleObject(stop, 0) == WAIT_OBJECT_0; }

// The link's target folder identity; false when it cannot be read.
bool LinkTargetIdentity(const std::u16string& path, std::tuple<DWORD, DWORD, DWORD>* identity) {
  win::UniqueHandle folder(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!folder || !GetFileInformationByHandle(folder.Get(), &info)) return false;
  *identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return true;
}

DWORD WalkFolder(const std::u16string& folder, WalkContext& context, int depth);

void WalkSubfolder(const std::u16string& path, const WIN32_FIND_DATAW& entry, WalkContext& context, int depth) {
  if (entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    if (context.links == ELinkRule::kSkip) return;
    std::tuple<DWORD, DWORD, DWORD> identity;
    if (!LinkTargetIdentity(path, &identity) || !context.entered_links.insert(identity).second) return;
  }
  WalkFolder(path, context, depth + 1);
}

DWORD WalkFolder(const std::u16string& folder, WalkContext& context, int depth) {
  if (depth > kDepthLimit) return 0;
  std::u16string base = folder;
  if (base.empty() || base.back() != u'\\') base += u'\\';
  WIN32_FIND_DATAW entry{};
  win::UniqueFindHandle find(FindFirstFileW((base + u"*.*").c_str(), &entry));
  if (!find) return 0;
  do {
    const std::u16string name = entry.cFileName[0] ? entry.cFileName : entry.cAlternateFileName;
    if (name == u"." || name == u"..") continue;
    const std::u16string path = base + name;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      WalkSubfolder(path, entry, context, depth);
      continue;
    }
    if (context.callback.SkipFile(path)) continue;
    const ULONGLONG size = (static_cast<ULONGLONG>(entry.nFileSizeHigh) << 32) | entry.nFileSizeLow;
    context.callback.OnFile(path, size, 0);
  } while (FindNextFileW(find.Get(), &entry));
  return 0;
}

// The deleting walks: the folder and every subfolder opened from the one
// above without following a link, every file deleted relative to its open
// folder while it is still the file listed. A folder swapped for a link
// after the listing is neither entered nor removed through the link.
struct DeleteContext {
  bool purge;
  IFileCallBack& callback;
  HANDLE stop;
};

void DeleteBelow(const win::fs::CLinkSafeFolder& folder, DeleteContext& context, int depth) {
  if (depth > kDepthLimit) return;
  std::vector<win::fs::FolderEntry> entries;
  if (folder.List(&entries)) return;
  for (const auto& entry : entries) {
    if (StopSignalled(context.stop)) return;
    const std::u16string path = folder.PathOf(entry);
    if (entry.attributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (entry.IsFolder()) {
        win::fs::CLinkSafeFolder subfolder;
        if (subfolder.OpenChild(folder, entry) == ERROR_SUCCESS) DeleteBelow(subfolder, context, depth + 1);
        if (StopSignalled(context.stop)) return;
      }
      if (context.purge && !context.callback.KeepFolder(path)) folder.RemoveEntryFolder(entry);
      continue;
    }
    if (context.callback.SkipFile(path)) continue;
    context.callback.OnFile(path, entry.size, folder.DeleteEntry(entry, context.purge));
  }
}

DWORD DeleteFolderTree(const std::u16string& path, DeleteContext& context) {
  win::fs::CLinkSafeFolder folder;
  if (folder.Open(path) == ERROR_SUCCESS) DeleteBelow(folder, context, 0);
  return 0;
}

bool IsNegative(DWORD code) { return static_cast<LONG>(code) < 0; }

}  // namespace

DWORD WalkFolderRecursive(const std::u16string& folder, IFileCallBack& callback, ELinkRule links) {
  WalkContext context{callback, links, {}};
  return WalkFolder(folder, context, 0);
}

DWORD WalkFolderRecursiveStoppable(const std::u16string& folder, IFileCallBack& callback, HANDLE stop) {
  DeleteContext context{false, callback, stop};
  return DeleteFolderTree(folder, context);
}

DWORD PurgeFolderRecursiveStoppable(const std::u16string& folder, IFileCallBack& callback, HANDLE stop) {
  DeleteContext context{true, callback, stop};
  return DeleteFolderTree(folder, context);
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
    if (StopSignalled(stop)) break;
    const DWORD result = PurgeFolderRecursiveStoppable(folder, callback, stop);
    if (IsNegative(result)) return result;
  }
  return 0;
}

DWORD DeleteFileTracked(const std::u16string& path, DeletedFileRecord& record, bool clear_read_only) {
  record.error = 0;
  record.path = path;
  // The file's folder opened from the drive's root without following a
  // link, the file deleted relative to it (a link as itself).
  const std::size_t cut = path.rfind(u'\\');
  win::fs::CLinkSafeFolder folder;
  win::fs::FolderEntry entry;
  DWORD error = cut == std::u16string::npos ? ERROR_PATH_NOT_FOUND : folder.Open(path.substr(0, cut == 2 ? 3 : cut));
  if (!error) error = folder.Find(path.substr(cut + 1), &entry);
  if (!error && entry.IsFolder()) error = ERROR_ACCESS_DENIED;
  if (error) {
    record.error = error;
    return 0;
  }
  record.size = entry.size;
  record.error = folder.DeleteEntry(entry, clear_read_only);
  return 0;
}
