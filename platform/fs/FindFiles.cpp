// FindFirstFileW / FindNextFileW / FindClose on folder drives.
//
// Patterns follow Win32: the last component may hold '*' and '?'; before
// matching, the pattern is rewritten the way Win32 hands it to the file
// system and matched by the platform's one expression matcher (core's
// NameExpression.h), so "*.*" matches names without a dot and "*." only
// names without an extension. Names compare without case. Entries come in the file system's order (upper-cased
// name), with "." and ".." first below the root.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/core/NameExpression.h"
#include "platform/fs/FsInternal.h"
#include "win/text.h"

namespace win::fs::detail {
namespace {

bool HasWildcards(const std::u16string& text) { return text.find_first_of(u"*?") != std::u16string::npos; }

// `attributes` as AttributesOf gives them.
void Fill(const std::u16string& name, const std::u16string& short_name, const struct stat& lst, DWORD attributes,
          const FILETIME& created, WIN32_FIND_DATAW* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = attributes;
  data->ftCreationTime = created;
  data->ftLastAccessTime = ToFileTime(lst.st_atim);
  data->ftLastWriteTime = ToFileTime(lst.st_mtim);
  ULONGLONG size = S_ISREG(lst.st_mode) ? static_cast<ULONGLONG>(lst.st_size) : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  std::size_t length = std::min<std::size_t>(name.size(), MAX_PATH - 1);
  std::memcpy(data->cFileName, name.data(), length * sizeof(WCHAR));
  length = std::min<std::size_t>(short_name.size(), 13);
  std::memcpy(data->cAlternateFileName, short_name.data(), length * sizeof(WCHAR));
}

class CFindHandle : public KObject {
 public:
  const char* TypeName() const override { return "Find"; }
  std::vector<WIN32_FIND_DATAW> entries;
  std::size_t next = 0;
  std::mutex lock;
};

// A folder on an image-backed drive lists through its handle.
DWORD CollectOnImage(const WinPath& folder, const DriveInfo& drive, const std::u16string& pattern,
                     std::vector<WIN32_FIND_DATAW>* out) {
  std::vector<WIN32_FIND_DATAW> entries;
  if (DWORD error = ImageList(folder, drive, &entries)) return error;
  bool wild = HasWildcards(pattern);
  std::u16string expr = win::core::ExpressionOfPattern(pattern);
  for (const auto& entry : entries) {
    std::u16string name = Upcase(win::WideView(entry.cFileName));
    if (wild ? win::core::IsNameInExpression(expr, name) : name == Upcase(pattern)) out->push_back(entry);
  }
  return out->empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

DWORD Collect(const WCHAR* pattern_name, std::vector<WIN32_FIND_DATAW>* out) {
  WinPath path;
  if (DWORD error = ParseFilePath(pattern_name, &path, ERROR_PATH_NOT_FOUND, MAX_PATH, true)) return error;
  if (path.kind == EPathKind::kUnc) return ERROR_BAD_NETPATH;
  if (path.kind != EPathKind::kDrive) return ERROR_INVALID_NAME;
  // "C:\dir\" and "C:\" name no entry to find.
  if (path.trailing_separator || path.parts.empty()) return ERROR_FILE_NOT_FOUND;
  std::u16string pattern = path.parts.back();
  WinPath folder = path;
  folder.parts.pop_back();
  folder.text = JoinPath(folder.drive, folder.parts);
  HostEntry dir;
  bool image = false;
  DWORD error = Lookup(folder, &dir, &image);
  if (image) return CollectOnImage(folder, dir.drive, pattern, out);
  if (error) return error;
  if (!dir.exists || !dir.is_directory) return ERROR_PATH_NOT_FOUND;

  if (!HasWildcards(pattern)) {
    HostEntry entry;
    Lookup(path, &entry);
    if (!entry.exists) return ERROR_FILE_NOT_FOUND;
    WIN32_FIND_DATAW data;
    const std::u16string name = FromUtf8(entry.host.filename().native());
    Fill(name, ShortNameOf(dir.host, name), entry.st, AttributesOf(entry.host, entry.st),
         CreationTimeOf(entry.host, entry.st), &data);
    if (entry.is_link) data.dwReserved0 = ReparseTagOf(entry.host);
    out->push_back(data);
    return ERROR_SUCCESS;
  }
  // One pass over the folder: each entry's lstat and birth time in one host
  // call relative to the open folder; the short names are worked out from
  // the same listing (they depend on every entry, matched or not). The
  // folder stays open until the entries are filled, so that their stored
  // values are read relative to it too rather than by their whole paths.
  struct Listed {
    std::string host_name;
    std::u16string name;
    std::u16string upper;  // the name as the file system orders and matches it
    struct stat lst;
    struct timespec birth;
    FILETIME created;
    bool dots;
    std::size_t name_index;  // of its short name (not for "." and "..")
    mutable StoredValueHints hints;
  };
  std::vector<Listed> listed;
  const int folder_fd = ::open(dir.host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder_fd < 0) return ErrorFromErrno(errno);
  const std::unique_ptr<DIR, int (*)(DIR*)> handle(::fdopendir(folder_fd), ::closedir);
  if (!handle) {
    const int error = errno;
    ::close(folder_fd);
    return ErrorFromErrno(error);
  }
  const bool root = folder.parts.empty();
  while (dirent* d = ::readdir(handle.get())) {
    const bool dots = std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0;
    if (dots && root) continue;  // a drive's root lists no "." and ".."
    Listed entry;
    if (!StatEntryAt(folder_fd, d->d_name, &entry.lst, &entry.birth)) continue;
    entry.host_name = d->d_name;
    entry.name = FromUtf8(d->d_name);
    entry.upper = Upcase(entry.name);
    entry.dots = dots;
    entry.created = {};
    listed.push_back(std::move(entry));
  }
  // A plain file lies on its folder's file system, whose keeping of the
  // stored values the folder answers for.
  const bool hinted = FolderKeepsValues(folder_fd);
  auto at = [&](const Listed& entry) {
    return EntryAt{folder_fd, entry.host_name.c_str(), &dir.host,
                   hinted && S_ISREG(entry.lst.st_mode) ? &entry.hints : nullptr};
  };

  const std::u16string expr = win::core::ExpressionOfPattern(pattern);
  const bool every = expr == u"*";  // "*" and "*.*": no name to match
  std::vector<FolderName> names;
  names.reserve(listed.size());
  std::vector<bool> matched(listed.size());
  for (std::size_t i = 0; i < listed.size(); ++i) {
    Listed& entry = listed[i];
    matched[i] = every || win::core::IsNameInExpression(expr, entry.upper);
    if (entry.dots) continue;
    // A creation time is wanted for the entries listed and for names that
    // get a short name.
    if (matched[i] || !IsLegalShortName(entry.name)) entry.created = CreationTimeOf(entry.lst, entry.birth, at(entry));
    entry.name_index = names.size();
    names.push_back({entry.created, entry.name});
  }
  const std::vector<std::u16string> short_names = ShortNamesOf(names);
  // The matched entries in the file system's order, then each filled in place.
  std::vector<const Listed*> order;
  for (std::size_t i = 0; i < listed.size(); ++i)
    if (matched[i]) order.push_back(&listed[i]);
  std::sort(order.begin(), order.end(), [](const Listed* a, const Listed* b) {
    if (a->dots != b->dots) return a->dots;
    return a->upper < b->upper;
  });
  out->reserve(out->size() + order.size());
  static const std::u16string kNoShortName;
  for (const Listed* entry : order) {
    const FILETIME created = entry->dots ? CreationTimeOf(entry->lst, entry->birth, at(*entry)) : entry->created;
    WIN32_FIND_DATAW& data = out->emplace_back();
    Fill(entry->name, entry->dots ? kNoShortName : short_names[entry->name_index], entry->lst,
         AttributesOf(entry->lst, at(*entry)), created, &data);
    // A link's kind comes from the link itself, read by its path.
    if (S_ISLNK(entry->lst.st_mode)) data.dwReserved0 = ReparseTagOf(dir.host / entry->host_name);
  }
  return out->empty() ? ERROR_FILE_NOT_FOUND : ERROR_SUCCESS;
}

}  // namespace
}  // namespace win::fs::detail

using namespace win::fs::detail;

extern "C" {

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  auto find = std::make_shared<CFindHandle>();
  if (DWORD error = Collect(pattern, &find->entries)) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  *data = find->entries[0];
  find->next = 1;
  HANDLE handle = win::InsertHandle(find);
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  auto object = win::LookupHandleAs<CFindHandle>(find);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(object->lock);
  if (object->next >= object->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return FALSE;
  }
  *data = object->entries[object->next++];
  return TRUE;
}

static void ToAnsiData(const WIN32_FIND_DATAW& wide, WIN32_FIND_DATAA* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = wide.dwFileAttributes;
  data->ftCreationTime = wide.ftCreationTime;
  data->ftLastAccessTime = wide.ftLastAccessTime;
  data->ftLastWriteTime = wide.ftLastWriteTime;
  data->nFileSizeHigh = wide.nFileSizeHigh;
  data->nFileSizeLow = wide.nFileSizeLow;
  data->dwReserved0 = wide.dwReserved0;
  std::string name = ToAnsi(win::WideView(wide.cFileName));
  std::memcpy(data->cFileName, name.c_str(), std::min<std::size_t>(name.size(), MAX_PATH - 1));
}

HANDLE FindFirstFileA(LPCSTR pattern, LPWIN32_FIND_DATAA data) {
  if (!pattern) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::u16string wide_pattern = FromAnsi(pattern);
  WIN32_FIND_DATAW wide;
  HANDLE handle = FindFirstFileW(wide_pattern.c_str(), &wide);
  if (handle != INVALID_HANDLE_VALUE) ToAnsiData(wide, data);
  return handle;
}

BOOL FindNextFileA(HANDLE find, LPWIN32_FIND_DATAA data) {
  WIN32_FIND_DATAW wide;
  if (!FindNextFileW(find, &wide)) return FALSE;
  ToAnsiData(wide, data);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  if (!win::LookupHandleAs<CFindHandle>(find)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return win::RemoveHandle(find) ? TRUE : FALSE;
}
}
