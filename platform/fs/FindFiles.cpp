// FindFirstFileW / FindNextFileW / FindClose on folder drives.
//
// Patterns follow Win32: the last component may hold '*' and '?'; before
// matching, the pattern is rewritten the way Win32 hands it to the file
// system ('?' becomes DOS_QM, '.' before a wildcard or at the end DOS_DOT,
// '*' before a '.' DOS_STAR), which gives "*.*" matching names without a
// dot and "*." matching only names without an extension. Names compare
// without case. Entries come in the file system's order (upper-cased
// name), with "." and ".." first below the root.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "FsInternal.h"
#include "win/text.h"

namespace win::fs::detail {
namespace {

constexpr char16_t kDosStar = u'<';
constexpr char16_t kDosQm = u'>';
constexpr char16_t kDosDot = u'"';

std::u16string TranslatePattern(const std::u16string& pattern) {
  if (pattern == u"*.*") return u"*";
  std::u16string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char16_t c = pattern[i];
    char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
    if (c == u'?')
      out += kDosQm;
    else if (c == u'.' && (next == u'?' || next == u'*' || next == 0))
      out += kDosDot;
    else if (c == u'*' && next == u'.')
      out += kDosStar;
    else
      out += UpcaseUnit(c);
  }
  return out;
}

// The file system's expression match with DOS wildcards, on upper-cased text.
bool Match(const std::u16string& expr, std::size_t e, const std::u16string& name, std::size_t n) {
  while (e < expr.size()) {
    char16_t c = expr[e];
    if (c == u'*') {
      for (std::size_t k = n; k <= name.size(); ++k)
        if (Match(expr, e + 1, name, k)) return true;
      return false;
    }
    if (c == kDosStar) {
      // Any characters, but not past the last dot of the name.
      std::size_t last_dot = name.rfind(u'.');
      std::size_t limit = last_dot == std::u16string::npos || last_dot < n ? name.size() : last_dot;
      for (std::size_t k = n; k <= limit; ++k)
        if (Match(expr, e + 1, name, k)) return true;
      return false;
    }
    if (c == kDosQm) {
      // One character, or none at a dot or at the end.
      if (n >= name.size() || name[n] == u'.') {
        ++e;
        continue;
      }
      ++e;
      ++n;
      continue;
    }
    if (c == kDosDot) {
      if (n < name.size() && name[n] == u'.') {
        ++e;
        ++n;
        continue;
      }
      if (n == name.size()) {
        ++e;
        continue;
      }
      return false;
    }
    if (n >= name.size() || name[n] != c) return false;
    ++e;
    ++n;
  }
  return n == name.size();
}

bool HasWildcards(const std::u16string& text) { return text.find_first_of(u"*?") != std::u16string::npos; }

void Fill(const std::filesystem::path& host, const std::u16string& name, const std::u16string& short_name,
          const struct stat& lst, WIN32_FIND_DATAW* data) {
  std::memset(data, 0, sizeof *data);
  data->dwFileAttributes = AttributesOf(host, lst);
  data->ftCreationTime = CreationTimeOf(host, lst);
  data->ftLastAccessTime = ToFileTime(lst.st_atim);
  data->ftLastWriteTime = ToFileTime(lst.st_mtim);
  ULONGLONG size = S_ISREG(lst.st_mode) ? static_cast<ULONGLONG>(lst.st_size) : 0;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  if (S_ISLNK(lst.st_mode)) data->dwReserved0 = ReparseTagOf(host);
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
  std::u16string expr = TranslatePattern(pattern);
  for (const auto& entry : entries) {
    std::u16string name = Upcase(win::WideView(entry.cFileName));
    if (wild ? Match(expr, 0, name, 0) : name == Upcase(pattern)) out->push_back(entry);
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

  struct Item {
    std::u16string key;
    WIN32_FIND_DATAW data;
  };
  std::vector<Item> items;
  if (!HasWildcards(pattern)) {
    HostEntry entry;
    Lookup(path, &entry);
    if (!entry.exists) return ERROR_FILE_NOT_FOUND;
    Item item;
    const std::u16string name = FromUtf8(entry.host.filename().native());
    Fill(entry.host, name, ShortNameOf(dir.host, name), entry.st, &item.data);
    out->push_back(item.data);
    return ERROR_SUCCESS;
  }
  std::u16string expr = TranslatePattern(pattern);
  const auto short_names = ShortNamesIn(dir.host);
  auto add = [&](const std::filesystem::path& host, const std::u16string& name, const struct stat& lst) {
    if (!Match(expr, 0, Upcase(name), 0)) return;
    Item item;
    item.key = Upcase(name);
    auto short_name = short_names.find(name);
    Fill(host, name, short_name == short_names.end() ? std::u16string() : short_name->second, lst, &item.data);
    items.push_back(std::move(item));
  };
  DIR* handle = ::opendir(dir.host.c_str());
  if (!handle) return ErrorFromErrno(errno);
  bool root = folder.parts.empty();
  while (dirent* d = ::readdir(handle)) {
    bool dots = std::strcmp(d->d_name, ".") == 0 || std::strcmp(d->d_name, "..") == 0;
    if (dots && root) continue;  // a drive's root lists no "." and ".."
    std::filesystem::path host = dir.host / d->d_name;
    struct stat lst;
    if (::lstat(host.c_str(), &lst) != 0) continue;
    add(host, FromUtf8(d->d_name), lst);
  }
  ::closedir(handle);
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    bool a_dots = a.key == u"." || a.key == u"..", b_dots = b.key == u"." || b.key == u"..";
    if (a_dots != b_dots) return a_dots;
    return a.key < b.key;
  });
  for (auto& item : items) out->push_back(item.data);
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
