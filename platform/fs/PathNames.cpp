// Windows path names: parsing every form the suite passes ("C:\…", "c:/…",
// "\\?\C:\…", relative names, "\\.\…" devices), the process's current
// folder, and the calls that only compute names (GetFullPathNameW, the temp
// folder, short and long names, the system folders).
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "platform/fs/FsInternal.h"
#include "win/prefix.h"
#include "win/text.h"

namespace win::fs::detail {
namespace {

bool IsSep(char16_t c) { return c == u'\\' || c == u'/'; }
bool IsLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
char UpperLetter(char16_t c) { return static_cast<char>(c >= u'a' ? c - 32 : c); }

bool StartsNoCase(std::u16string_view text, std::u16string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCase(text.substr(0, prefix.size()), prefix);
}

std::u16string Backslashes(std::u16string_view text) {
  std::u16string out(text);
  for (auto& c : out)
    if (c == u'/') c = u'\\';
  return out;
}

struct CurrentFolder {
  std::mutex lock;
  std::u16string path;  // "C:\dir" (root "C:\")
};

CurrentFolder& Current() {
  static CurrentFolder* folder = new CurrentFolder;
  return *folder;
}

DWORD ValidateComponent(std::u16string_view part, bool allow_wildcards) {
  if (part.size() > 255) return ERROR_INVALID_NAME;
  for (char16_t c : part) {
    // '/' only survives in "\\?\" names; on the host it would be a separator.
    if (c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'/')
      return ERROR_INVALID_NAME;
    if ((c == u'*' || c == u'?') && !allow_wildcards) return ERROR_INVALID_NAME;
  }
  return ERROR_SUCCESS;
}

}  // namespace

std::u16string JoinPath(char drive, const std::vector<std::u16string>& parts) {
  std::size_t length = 3;
  for (const auto& part : parts) length += part.size() + 1;
  std::u16string text;
  text.reserve(length);
  text += static_cast<char16_t>(drive);
  text += u":\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) text += u'\\';
    text += parts[i];
  }
  return text;
}

namespace {

// The current folder, set at the first name the process parses: a process
// starts in the Windows name of its host folder when that lies on a drive,
// else at the root of C:. The caller holds the lock.
const std::u16string& StartedCurrent(CurrentFolder& current) {
  if (current.path.empty()) {
    std::error_code ec;
    auto here = std::filesystem::current_path(ec);
    std::u16string mapped = ec ? std::u16string() : WindowsPathOf(here);
    current.path = mapped.empty() ? u"C:\\" : mapped;
  }
  return current.path;
}

void StartCurrentDirectory() {
  auto& current = Current();
  std::lock_guard<std::mutex> guard(current.lock);
  StartedCurrent(current);
}

}  // namespace

std::u16string CurrentDirectory() {
  auto& current = Current();
  std::lock_guard<std::mutex> guard(current.lock);
  return StartedCurrent(current);
}

DWORD ParsePath(std::u16string_view name, WinPath* out, bool wildcards) {
  *out = WinPath{};
  if (name.empty()) return ERROR_PATH_NOT_FOUND;
  // The part below the drive, viewed in `name` or in `slashed`.
  std::u16string slashed;
  std::u16string_view body;
  std::vector<std::u16string> base;

  if (name.size() >= 4 && name[0] == u'\\' && (name[1] == u'\\' || name[1] == u'?') && name[2] == u'?' &&
      name[3] == u'\\') {
    // "\\?\" (and the NT "\??\"): no clean-up, no length limit.
    out->long_form = true;
    std::u16string_view rest = name.substr(4);
    if (StartsNoCase(rest, u"UNC\\")) {
      out->kind = EPathKind::kUnc;
      out->text = std::u16string(name);
      return ERROR_SUCCESS;
    }
    const std::size_t close = StartsNoCase(rest, u"Volume{") ? rest.find(u'}') : std::u16string_view::npos;
    const char letter = close != std::u16string_view::npos && close + 1 < rest.size() && rest[close + 1] == u'\\'
                            ? DriveLetterOfVolumeName(u"\\\\?\\" + std::u16string(rest.substr(0, close + 1)))
                            : 0;
    if (letter != 0) {
      // A name below a volume GUID root is the same name on the drive that
      // has the volume (the volume itself, without a backslash, stays a device).
      out->drive = letter;
      body = rest.substr(close + 1);
    } else if (StartsNoCase(rest, u"Volume{")) {
      out->kind = EPathKind::kVolumeGuid;
      out->text = u"\\\\?\\" + std::u16string(rest);
      return ERROR_SUCCESS;
    } else if (rest.size() >= 2 && IsLetter(rest[0]) && rest[1] == u':' && (rest.size() == 2 || rest[2] == u'\\')) {
      out->drive = UpperLetter(rest[0]);
      body = rest.substr(2);
    } else {
      out->kind = EPathKind::kDevice;
      out->text = std::u16string(name);
      return ERROR_SUCCESS;
    }
  } else if (name.size() >= 4 && IsSep(name[0]) && IsSep(name[1]) && name[2] == u'.' && IsSep(name[3])) {
    std::u16string rest = Backslashes(name.substr(4));
    if (StartsNoCase(rest, u"pipe\\"))
      out->kind = EPathKind::kPipe;
    else if (StartsNoCase(rest, u"mailslot\\"))
      out->kind = EPathKind::kMailslot;
    else
      out->kind = EPathKind::kDevice;
    out->text = u"\\\\.\\" + rest;
    return ERROR_SUCCESS;
  } else if (name.size() >= 2 && IsSep(name[0]) && IsSep(name[1])) {
    // "\\server\mailslot\…" and "\\server\pipe\…" (also "\\*\mailslot\…")
    // go to the mailslot and pipe openers unchanged: they tell this
    // computer's name from another's.
    out->text = Backslashes(name);
    std::u16string_view after_server = std::u16string_view(out->text).substr(2);
    std::size_t slash = after_server.find(u'\\');
    std::u16string_view share =
        slash == std::u16string_view::npos ? std::u16string_view() : after_server.substr(slash + 1);
    if (slash != 0 && StartsNoCase(share, u"mailslot\\"))
      out->kind = EPathKind::kMailslot;
    else if (slash != 0 && StartsNoCase(share, u"pipe\\"))
      out->kind = EPathKind::kPipe;
    else
      out->kind = EPathKind::kUnc;
    return ERROR_SUCCESS;
  } else {
    // Forward slashes are separators too; a name without one is read in place.
    if (name.find(u'/') != std::u16string_view::npos) slashed = Backslashes(name);
    const std::u16string_view s = slashed.empty() ? name : std::u16string_view(slashed);
    // The current folder, read only for a name that is relative to it.
    WinPath cur;
    auto read_current = [&cur] {
      const std::u16string current = CurrentDirectory();
      cur.drive = static_cast<char>(current[0]);
      for (std::size_t i = 3; i < current.size();) {
        std::size_t end = current.find(u'\\', i);
        if (end == std::u16string::npos) end = current.size();
        if (end > i) cur.parts.push_back(current.substr(i, end - i));
        i = end + 1;
      }
    };
    if (s.size() >= 2 && IsLetter(s[0]) && s[1] == u':') {
      out->drive = UpperLetter(s[0]);
      body = s.substr(2);
      // "X:name" is relative to the current folder when that is on X:.
      if (body.empty() || body[0] != u'\\') {
        read_current();
        if (out->drive == cur.drive) base = cur.parts;
      } else {
        StartCurrentDirectory();  // set at the first name parsed, whatever its form
      }
    } else {
      read_current();
      out->drive = cur.drive;
      // "\name" is at the root of the current drive; "name" below the current folder.
      if (s[0] != u'\\') base = cur.parts;
      body = s;
    }
  }

  out->parts = std::move(base);
  out->trailing_separator = body.size() > 1 && body.back() == u'\\';
  const std::u16string_view whole(body);
  out->parts.reserve(out->parts.size() + 1 + static_cast<std::size_t>(std::count(whole.begin(), whole.end(), u'\\')));
  for (std::size_t i = 0; i <= whole.size();) {
    std::size_t end = whole.find(u'\\', i);
    if (end == std::u16string_view::npos) end = whole.size();
    std::u16string_view part = whole.substr(i, end - i);
    const bool last = end == whole.size();
    i = end + 1;
    if (part.empty()) continue;
    if (out->long_form) {
      // Taken literally by Windows; on the host they would leave the folder.
      if (part == u"." || part == u"..") return ERROR_INVALID_NAME;
    } else {
      if (part == u".") continue;
      if (part == u"..") {
        if (!out->parts.empty()) out->parts.pop_back();
        continue;
      }
      // Win32 drops trailing dots and spaces (not from a pattern: "*." means
      // "names without an extension").
      if (!(wildcards && last)) {
        while (!part.empty() && (part.back() == u'.' || part.back() == u' ')) part.remove_suffix(1);
        if (part.empty()) continue;
      }
    }
    out->parts.emplace_back(part);
  }
  out->kind = EPathKind::kDrive;
  out->text = JoinPath(out->drive, out->parts);
  for (std::size_t i = 0; i < out->parts.size(); ++i) {
    bool last = i + 1 == out->parts.size();
    if (DWORD error = ValidateComponent(out->parts[i], wildcards && last && !out->trailing_separator)) return error;
  }
  return ERROR_SUCCESS;
}

DWORD ParseFilePath(const WCHAR* name, WinPath* out, DWORD too_long_error, DWORD limit, bool wildcards) {
  if (!name) return ERROR_PATH_NOT_FOUND;
  std::u16string_view view = WideView(name);
  if (view.size() >= 32767) return ERROR_FILENAME_EXCED_RANGE;
  DWORD error = ParsePath(view, out, wildcards);
  // The length rule comes first, as in Windows' own name conversion.
  if (out->kind == EPathKind::kDrive && !out->long_form && out->text.size() >= limit) return too_long_error;
  return error;
}

}  // namespace win::fs::detail

namespace win::fs {

std::u16string DefaultProfileFolder() {
  const auto& user = CurrentUser();
  if (user.uid == 0) return u"C:\\Windows\\system32\\config\\systemprofile";
  return u"C:\\Users\\" + user.name;
}

}  // namespace win::fs

using namespace win::fs::detail;

extern "C" {

DWORD GetFullPathNameW(LPCWSTR name, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  if (file_part) *file_part = nullptr;
  win::fs::detail::WinPath path;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (DWORD error = ParsePath(win::WideView(name), &path, true)) {
    SetLastError(error == ERROR_PATH_NOT_FOUND ? ERROR_INVALID_NAME : error);
    return 0;
  }
  std::u16string text = path.text;
  if (path.kind == EPathKind::kDrive && path.trailing_separator && !path.parts.empty()) text += u'\\';
  DWORD result = CopyOut(text, buffer, size);
  if (result == text.size() && file_part && !text.empty() && text.back() != u'\\') {
    std::size_t slash = text.rfind(u'\\');
    *file_part = buffer + (slash == std::u16string::npos ? 0 : slash + 1);
  }
  return result;
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) { return CopyOut(CurrentDirectory(), buffer, size); }

BOOL SetCurrentDirectoryW(LPCWSTR name) {
  WinPath path;
  HostEntry entry;
  if (DWORD error = ParseFilePath(name, &path, ERROR_FILENAME_EXCED_RANGE, MAX_PATH - 1)) {
    SetLastError(error);
    return FALSE;
  }
  if (path.kind != EPathKind::kDrive) {
    SetLastError(ERROR_INVALID_NAME);
    return FALSE;
  }
  DWORD error = LookupName(name, &path, &entry);
  if (error == kOnImageDrive) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    error = ImageAttributes(path, entry.drive, &data);
    entry.exists = true;
    entry.is_directory = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  }
  if (!error && !entry.exists) error = entry.missing_error;
  if (!error && !entry.is_directory) error = ERROR_DIRECTORY;
  if (error) {
    SetLastError(error);
    return FALSE;
  }
  auto& current = Current();
  std::lock_guard<std::mutex> guard(current.lock);
  current.path = path.text;
  return TRUE;
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  std::u16string folder;
  // TMP, then TEMP, as Windows looks; host values such as "/tmp" are not
  // Windows names and are passed over.
  for (const char* variable : {"TMP", "TEMP"}) {
    const char* value = std::getenv(variable);
    if (!value || std::strlen(value) < 3 || value[1] != ':') continue;
    WinPath path;
    if (ParsePath(win::FromUtf8(value), &path) == ERROR_SUCCESS && path.kind == EPathKind::kDrive) {
      folder = path.text;
      break;
    }
  }
  if (folder.empty()) {
    folder = win::CurrentUser().uid == 0 ? std::u16string(u"C:\\Windows\\Temp")
                                         : win::fs::DefaultProfileFolder() + u"\\AppData\\Local\\Temp";
  }
  if (folder.back() != u'\\') folder += u'\\';
  return CopyOut(folder, buffer, size);
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  WCHAR wide[MAX_PATH + 1];
  DWORD length = GetTempPathW(MAX_PATH + 1, wide);
  if (length == 0 || length > MAX_PATH) return 0;
  std::string text = ToAnsi(std::u16string_view(wide, length));
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

// The path with every component in its 8.3 form (its short name, or the
// name itself when it is a legal 8.3 name) or in its stored long form.
// Image-backed drives answer the path as given, as a volume without 8.3
// names does.
static DWORD ConvertNames(LPCWSTR name, LPWSTR buffer, DWORD size, bool to_short) {
  WinPath path;
  HostEntry entry;
  if (!name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD error = LookupName(name, &path, &entry);
  if (error == kOnImageDrive) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    error = ImageAttributes(path, entry.drive, &data);
    if (!error) return CopyOut(std::u16string(win::WideView(name)), buffer, size);
  }
  if (!error && !entry.exists) error = entry.missing_error;
  if (error) {
    SetLastError(error);
    return 0;
  }
  std::u16string out = path.long_form ? u"\\\\?\\" : u"";
  out += std::u16string{static_cast<char16_t>(path.drive), u':', u'\\'};
  std::filesystem::path folder = entry.drive.target;
  for (std::size_t i = 0; i < path.parts.size(); ++i) {
    std::filesystem::path child;
    struct stat lst;
    if (!FindChild(folder, path.parts[i], &child, &lst)) {
      SetLastError(i + 1 == path.parts.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
      return 0;
    }
    const std::u16string stored = win::FromUtf8(child.filename().native());
    const std::u16string short_name = to_short ? ShortNameOf(folder, stored) : std::u16string();
    if (i > 0) out += u'\\';
    out += short_name.empty() ? stored : short_name;
    folder = child;
  }
  if (path.trailing_separator && !path.parts.empty()) out += u'\\';
  return CopyOut(out, buffer, size);
}

DWORD GetShortPathNameW(LPCWSTR long_path, LPWSTR buffer, DWORD size) {
  return ConvertNames(long_path, buffer, size, true);
}

DWORD GetLongPathNameW(LPCWSTR short_path, LPWSTR buffer, DWORD size) {
  return ConvertNames(short_path, buffer, size, false);
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) { return CopyOut(u"C:\\Windows\\system32", buffer, size); }

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return CopyOut(u"C:\\Windows", buffer, size); }
}
