// The space tools' path helpers (see PathUtilities.h).
#include "state/base/PathUtilities.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <vector>

#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/ioctl.h"
#include "win/littleendian.h"
#include "win/shell.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

constexpr DWORD kReparseTagMicrosoft = 0x80000000u;
// Marks a tag whose entry stands for another named place, as mount points and symbolic links do.
constexpr DWORD kReparseTagNameSurrogate = 0x20000000u;

using PathConverter = DWORD (*)(LPCWSTR, LPWSTR, DWORD);

// The short or long form; the path itself when there is no other form, or
// empty when the path does not exist.
std::u16string ConvertIfExists(const std::u16string& path, PathConverter convert) {
  // Asked without a buffer, the call answers the size with the terminator; the second call answers
  // the length without it. For "C:\PROGRA~1" that is 12 and then 11, so a length below `needed`
  // means the text fitted.
  const DWORD needed = convert(path.c_str(), nullptr, 0);
  if (needed != 0) {
    std::u16string buffer(needed, u'\0');
    const DWORD length = convert(path.c_str(), buffer.data(), needed);
    if (length != 0 && length < needed) {
      buffer.resize(length);
      return buffer;
    }
  }
  // Reached when the conversion failed; the attributes tell a path that has no other form from one
  // that does not exist.
  if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return {};
  return path;
}

std::u16string Lowered(std::u16string text) {
  CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// A name of the reparse data: `offset` and `length` in bytes from the
// path buffer, odd counts taken down to even ones; empty when the name
// does not lie inside what the file system returned.
std::u16string ReparseName(const std::vector<BYTE>& data, DWORD returned, DWORD path_buffer, DWORD offset_at) {
  // Both 16-bit fields, the offset and the length after it, must lie inside the returned bytes
  // before they are read.
  if (returned < path_buffer || offset_at + 4 > returned) return {};
  const DWORD offset = win::Get16(data.data() + offset_at) & ~1u;
  const DWORD length = win::Get16(data.data() + offset_at + 2) & ~1u;
  // With the path buffer at 16, offset 0 and length 8, at least 24 returned bytes are needed; with
  // 23 the name counts as empty. Both values are 16-bit, so the sum cannot overflow.
  if (path_buffer + offset + length > returned) return {};
  std::u16string name(length / 2, u'\0');
  for (DWORD i = 0; i < length / 2; ++i) name[i] = win::Get16(data.data() + path_buffer + offset + 2 * i);
  return name;
}

// The print name, or, when that is empty, the substitute name read as a
// path: "\??\C:\x" as "C:\x", "\??\UNC\server\share" as "\\server\share".
std::u16string ReparseTargetName(const std::vector<BYTE>& data, DWORD returned, DWORD path_buffer) {
  // Both link kinds keep their name fields at these positions; only the start of the path buffer
  // differs, which is why the caller passes it.
  constexpr DWORD kSubstituteNameAt = 8;
  constexpr DWORD kPrintNameAt = 12;
  std::u16string name = ReparseName(data, returned, path_buffer, kPrintNameAt);
  if (!name.empty()) return name;
  name = ReparseName(data, returned, path_buffer, kSubstituteNameAt);
  const std::u16string object_prefix = u"\\??\\";
  if (name.compare(0, object_prefix.size(), object_prefix) == 0) {
    name.erase(0, object_prefix.size());
    // A bare "UNC\" names no server, so it stays as it is and IsAbsolutePath later rejects it.
    if (name.size() > 4 && _wcsnicmp(name.c_str(), u"UNC\\", 4) == 0) name = u"\\\\" + name.substr(4);
  }
  return name;
}

// "X:\..." or "\\server\...": what a deleting caller may be handed.
bool IsAbsolutePath(const std::u16string& path) {
  // The backslash is required because "C:x" is relative to the drive's current folder.
  if (path.size() >= 3 && path[1] == u':' && path[2] == u'\\') return true;
  return path.size() > 2 && path[0] == u'\\' && path[1] == u'\\';
}

bool IsSeparator(char16_t c) { return c == u'\\' || c == u'/'; }

}  // namespace

std::u16string ShortPathIfExists(const std::u16string& path) { return ConvertIfExists(path, GetShortPathNameW); }

std::u16string LongPathIfExists(const std::u16string& path) { return ConvertIfExists(path, GetLongPathNameW); }

bool IsMicrosoftReparsePoint(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
  std::u16string search = path;
  // A search for a name with a trailing backslash fails, so "C:\link\" is searched as "C:\link"
  // and finds the link's own entry.
  if (!search.empty() && search.back() == u'\\') search.pop_back();
  WIN32_FIND_DATAW data{};
  win::UniqueFindHandle find(FindFirstFileW(search.c_str(), &data));
  if (!find) return false;
  do {
    const std::u16string name = data.cFileName;
    if (name == u"." || name == u"..") continue;
    // dwReserved0 holds the reparse tag only when the attribute is set, so both are tested
    // together.
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) && (data.dwReserved0 & kReparseTagMicrosoft))
      return true;
  } while (FindNextFileW(find.Get(), &data));
  return false;
}

// The result starts as the path itself and is replaced only on success, so a caller that ignores
// the error still holds a usable path.
DWORD ResolveReparseTarget(const std::u16string& path, std::u16string& result) {
  result = path;
  if (!IsMicrosoftReparsePoint(path)) return ERROR_FILE_NOT_FOUND;
  std::u16string open_path = path;
  if (open_path.empty() || open_path.back() != u'\\') open_path += u'\\';
  // Opens the link itself instead of its target; the backup flag is what allows a folder to be
  // opened at all. No access rights are asked for, as reading the reparse data needs none.
  win::UniqueHandle link(CreateFileW(open_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
  if (!link) return GetLastError();
  std::vector<BYTE> data(MAXIMUM_REPARSE_DATA_BUFFER_SIZE, 0);
  DWORD returned = 0;
  if (!DeviceIoControl(link.Get(), FSCTL_GET_REPARSE_POINT, nullptr, 0, data.data(), static_cast<DWORD>(data.size()),
                       &returned, nullptr))
    return GetLastError();
  link.Reset();
  return ReparseDataTarget(data, returned, path, result);
}

// Works on the raw bytes alone and opens nothing. A tag lacking either bit answers
// ERROR_FILE_NOT_FOUND, as for a path that is no link; another kind of surrogate, or a target that
// is not absolute, answers ERROR_INVALID_PARAMETER.
DWORD ReparseDataTarget(const std::vector<BYTE>& data, DWORD returned, const std::u16string& path,
                        std::u16string& result) {
  // The bounds checks in ReparseName rely on this count, so it must not exceed the buffer.
  returned = std::min<DWORD>(returned, static_cast<DWORD>(data.size()));
  const DWORD tag = returned >= 4 ? win::Get32(data.data()) : 0;
  if (!(tag & kReparseTagMicrosoft) || !(tag & kReparseTagNameSurrogate)) return ERROR_FILE_NOT_FOUND;
  std::u16string target;
  if (tag == IO_REPARSE_TAG_MOUNT_POINT) {
    // The 8-byte header and four 16-bit name fields put the names at 16. A symbolic link has 4
    // bytes of flags there, which moves its names to 20.
    target = ReparseTargetName(data, returned, 16);
  } else if (tag == IO_REPARSE_TAG_SYMLINK) {
    target = ReparseTargetName(data, returned, 20);
    const DWORD flags = returned >= 20 ? win::Get32(data.data() + 16) : 0;
    if (flags & SYMLINK_FLAG_RELATIVE) {
      // A relative target counts from the folder that holds the link: "C:\a\link\" with target "b"
      // becomes "C:\a\b". Any ".." in the target stays in the result.
      std::u16string folder = path;
      if (!folder.empty() && folder.back() == u'\\') folder.pop_back();
      const std::size_t last = folder.rfind(u'\\');
      folder = last == std::u16string::npos ? std::u16string() : folder.substr(0, last + 1);
      target = folder + target;
    }
  } else {
    return ERROR_INVALID_PARAMETER;
  }
  // Also turns away a mount point that names a volume instead of a drive letter, since
  // "Volume{...}" is left once the prefix is removed.
  if (!IsAbsolutePath(target)) return ERROR_INVALID_PARAMETER;
  result = target;
  return ERROR_SUCCESS;
}

// Gives the folder without its drive, so that it can be looked for on other drives: "C:\Program
// Files" splits into "\" and "Program Files", and the outer separators are then trimmed. If the
// shell cannot name the folder, the usual short name stands in.
std::u16string GetProgramFilesFolderName() {
  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder))) return u"PROGRA~1";
  WCHAR drive[_MAX_DRIVE] = {};
  WCHAR directory[520] = {};
  WCHAR name[_MAX_FNAME] = {};
  WCHAR extension[_MAX_EXT] = {};
  _wsplitpath_s(folder, drive, _MAX_DRIVE, directory, 520, name, _MAX_FNAME, extension, _MAX_EXT);
  std::u16string result = std::u16string(directory) + name;
  while (!result.empty() && IsSeparator(result.back())) result.pop_back();
  std::size_t first = 0;
  while (first < result.size() && IsSeparator(result[first])) ++first;
  return result.substr(first);
}

namespace {

// A negative width sets none, and a base other than 16 or 8 gives decimal. For example, 255 with
// width 4, fill '0' and base 16 gives "00ff".
template <typename Integer>
std::u16string FormatThroughStream(Integer value, int width, char16_t fill, unsigned base) {
  std::ostringstream stream;
  if (width >= 0) stream.width(width);
  if (fill != u' ') stream.fill(static_cast<char>(fill));
  if (base == 16) stream << std::hex;
  if (base == 8) stream << std::oct;
  stream << value;
  const std::string text = stream.str();
  return std::u16string(text.begin(), text.end());
}

}  // namespace

std::u16string FormatInteger(ULONGLONG value, int width, char16_t fill, unsigned base) {
  return FormatThroughStream(value, width, fill, base);
}

std::u16string FormatInteger(LONG value, int width, char16_t fill, unsigned base) {
  return FormatThroughStream(value, width, fill, base);
}

// The separator stays with the first part, so the two parts joined give the path again:
// "C:\a\b.txt" gives "C:\a\" and "b.txt". Without a separator the whole path is the second part.
std::pair<std::u16string, std::u16string> SplitPathAtLast(const std::u16string& path, char16_t separator) {
  const std::size_t last = path.rfind(separator);
  if (last == std::u16string::npos) return {std::u16string(), path};
  return {path.substr(0, last + 1), path.substr(last + 1)};
}

// The root needs its trailing backslash, as in "C:\". A volume that cannot be queried counts as
// kFileSystemOther.
int GetFileSystemKind(const std::u16string& root) {
  WCHAR name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1))
    return kFileSystemOther;
  const std::u16string file_system = Lowered(name);
  if (file_system == u"fat" || file_system == u"exfat" || file_system == u"fat32") return kFileSystemFat;
  if (file_system == u"ntfs") return kFileSystemNtfs;
  return kFileSystemOther;
}

// `present` is set only when the answer is known; with any other error it keeps the caller's value
// and the error is returned.
DWORD ProbePathExists(const std::u16string& path, bool& present) {
  win::UniqueHandle probe(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (probe) {
    present = true;
    return ERROR_SUCCESS;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    present = false;
    return ERROR_SUCCESS;
  }
  // What opening a folder without the backup flag answers.
  if (error == ERROR_ACCESS_DENIED) {
    present = true;
    return ERROR_SUCCESS;
  }
  return error;
}

bool PathExists(const std::u16string& path) {
  // Starts as true, so a path whose probe fails for an unclear reason counts as existing.
  bool present = true;
  ProbePathExists(path, present);
  return present;
}

bool IsExistingPath(const std::u16string& path) {
  std::u16string trimmed = path;
  while (!trimmed.empty() && IsSeparator(trimmed.back())) trimmed.pop_back();
  if (trimmed.empty()) return false;
  // Trimming turned "C:\" into "C:", which would mean the drive's current folder, so the root's
  // backslash is put back.
  if (trimmed.size() == 2 && trimmed[1] == u':') trimmed += u'\\';
  return PathExists(trimmed);
}

DWORD ExpandEnvironmentText(const std::u16string& text, std::u16string& expanded) {
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  std::u16string buffer(needed, u'\0');
  const DWORD written = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), needed);
  if (needed == 0 || written != needed) return written == 0 && needed == 0 ? GetLastError() : written;
  // The count includes the terminator, which is dropped here; `expanded` is untouched on the
  // failing return above.
  buffer.resize(needed - 1);
  expanded = std::move(buffer);
  return ERROR_SUCCESS;
}

bool EqualsNoCase(const std::u16string& a, const std::u16string& b) {
  // The sizes are compared first because only a.size() characters are: otherwise "ab" would equal
  // "abc".
  return a.size() == b.size() && _wcsnicmp(a.c_str(), b.c_str(), a.size()) == 0;
}

bool StartsWithNoCase(const std::u16string& text, const std::u16string& prefix) {
  return prefix.size() <= text.size() && _wcsnicmp(text.c_str(), prefix.c_str(), prefix.size()) == 0;
}

bool IsPathAtOrBelow(const std::u16string& path, const std::u16string& prefix) {
  if (prefix.empty() || !StartsWithNoCase(path, prefix)) return false;
  // The match must end at a folder boundary: "C:\Temp" covers "C:\Temp\x" but not "C:\Temporary".
  // A prefix such as "C:\" brings its own boundary.
  return prefix.size() == path.size() || IsSeparator(prefix.back()) || IsSeparator(path[prefix.size()]);
}

std::u16string FormatByteSize(LONGLONG bytes) {
  const double value = static_cast<double>(bytes);
  const double tera = 1099511627776.0, giga = 1073741824.0, mega = 1048576.0;
  char text[64];
  if (value > tera)
    std::snprintf(text, sizeof text, "%.1f TB", value / tera);
  else if (value > giga)
    std::snprintf(text, sizeof text, "%.1f GB", value / giga);
  else if (value > mega)
    std::snprintf(text, sizeof text, "%.1f MB", value / mega);
  else
    std::snprintf(text, sizeof text, "%.1f KB", value / 1024.0);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}
