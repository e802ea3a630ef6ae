/*
 * Looks up a file extension's description and icon in the registry's classes and turns shell icons
 * into pixmaps. RegisterFileType follows an extension to its ProgID and stores description and
 * icon location together; the full scan calls it for each class name not yet known, GetIcon for a
 * single extension on demand. GetIcon then extracts the pixmap and keeps it in a map for its size.
 * The lock covers the maps but not the extraction.
 */
#include "gui/foundation/FileTypeIcons.h"

#include <QImage>
#include <memory>

#include "common/settings/RegistryStream.h"
#include "gui/foundation/RegistryEnum.h"
#include "win/core.h"
#include "win/environment.h"
#include "win/errors.h"
#include "win/gdi.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

// These locations have the form "file,index" and hold an environment variable, so they are
// expanded before extraction.
constexpr const char16_t* kClosedFolderIcon = u"%systemroot%\\system32\\shell32.dll,3";
constexpr const char16_t* kOpenFolderIcon = u"%systemroot%\\system32\\shell32.dll,4";
constexpr const char16_t* kUnknownFileIcon = u"%systemroot%\\system32\\shell32.dll,0";

// The pieces of `text` between `separator`s, empty pieces dropped.
std::vector<std::u16string> Split(const std::u16string& text, char16_t separator) {
  std::vector<std::u16string> pieces;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(separator, start);
    if (end == std::u16string::npos) end = text.size();
    if (end > start) pieces.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return pieces;
}

std::u16string TrimQuotes(const std::u16string& text) {
  // Text of nothing but quotes ends here; past this check a last character that is no quote surely
  // exists for the substr below.
  const std::size_t first = text.find_first_not_of(u'"');
  if (first == std::u16string::npos) return std::u16string();
  return text.substr(first, text.find_last_not_of(u'"') - first + 1);
}

// The default value of HKEY_CLASSES_ROOT\path as text.
LSTATUS ReadClassText(const std::u16string& path, std::u16string& text) {
  win::UniqueKey key;
  if (const LSTATUS status = key.Open(HKEY_CLASSES_ROOT, path.c_str(), KEY_READ); status != ERROR_SUCCESS)
    return status;
  return win::registry::ReadString(key.Get(), u"", text);
}

// Owns what extracting one icon hands out, so each is released once on
// every path.
struct CIconParts {
  HICON large = nullptr;
  HICON small = nullptr;
  ICONINFO info{};
  ~CIconParts() {
    if (large) DestroyIcon(large);
    if (small) DestroyIcon(small);
    // GetIconInfo creates these two bitmaps for its caller; they do not go away with the icons and
    // need their own DeleteObject.
    if (info.hbmColor) DeleteObject(info.hbmColor);
    if (info.hbmMask) DeleteObject(info.hbmMask);
  }
};

bool Usable(HBITMAP bitmap) { return bitmap && bitmap != reinterpret_cast<HBITMAP>(-1); }

// The icon's colour pixels, opaque, made transparent where its mask says.
QPixmap PixmapOfIcon(const ICONINFO& info) {
  BITMAP size{};
  if (GetObjectW(info.hbmColor, sizeof size, &size) == 0 || size.bmWidth <= 0 || size.bmHeight <= 0) return QPixmap();
  const int width = size.bmWidth;
  const int height = size.bmHeight;
  HDC dc = GetDC(nullptr);
  // For a 1-bit image GetDIBits also writes a colour table of two entries, while BITMAPINFO has
  // room for one, hence this larger structure.
  struct {
    BITMAPINFOHEADER header;
    RGBQUAD colours[2];
  } format{};
  // The negative height asks for rows from the top down, the order in which QImage counts them.
  format.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  std::vector<quint32> colour(static_cast<std::size_t>(width) * height);
  const int colour_rows =
      GetDIBits(dc, info.hbmColor, 0, height, colour.data(), reinterpret_cast<BITMAPINFO*>(&format), DIB_RGB_COLORS);
  // Rows of a 1-bit bitmap are padded to whole 32-bit words: a width of 48 gives 79 / 32 = 2
  // words, so 8 bytes.
  const int mask_stride = (width + 31) / 32 * 4;
  std::vector<unsigned char> mask(static_cast<std::size_t>(mask_stride) * height);
  format.header = BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), width, -height, 1, 1, BI_RGB, 0, 0, 0, 0, 0};
  const int mask_rows =
      GetDIBits(dc, info.hbmMask, 0, height, mask.data(), reinterpret_cast<BITMAPINFO*>(&format), DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  // GetDIBits returns the number of rows copied; anything short of the full height would leave
  // part of a buffer at zero.
  if (colour_rows != height || mask_rows != height) return QPixmap();

  QImage image(width, height, QImage::Format_ARGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      // The leftmost pixel is the top bit of its byte, and a set bit means transparent: x = 10 is
      // tested in byte 1 with 0x80 >> 2 = 0x20.
      const bool transparent = mask[static_cast<std::size_t>(y) * mask_stride + x / 8] & (0x80 >> (x % 8));
      // The top byte is dropped, so the opacity comes from the mask alone.
      const quint32 rgb = colour[static_cast<std::size_t>(y) * width + x] & 0x00FFFFFFu;
      image.setPixel(x, y, transparent ? 0u : (0xFF000000u | rgb));
    }
  return QPixmap::fromImage(image);
}

}  // namespace

bool CFileTypeIcons::NameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  // The maps use this order, so ".TXT" and ".txt" are one key, stored in the spelling that came
  // first.
  return _wcsicmp(a.c_str(), b.c_str()) < 0;
}

CFileTypeIcons& CFileTypeIcons::Instance() {
  // Function-local statics are made once even when two threads ask first.
  static CFileTypeIcons instance;
  return instance;
}

std::u16string ExpandEnvironmentText(const std::u16string& text) { return win::ExpandEnvironmentText(text); }

std::u16string ResolveIconLocation(const std::u16string& location, const std::u16string& prog_id) {
  if (location != u"%1" && location != u"\"%1\"") return location;
  win::UniqueKey command_key;
  const std::u16string command_path = prog_id + u"\\shell\\open\\command";
  if (command_key.Open(HKEY_CLASSES_ROOT, command_path.c_str(), KEY_READ) != ERROR_SUCCESS) return location;
  std::u16string command = location;
  win::registry::ReadString(command_key.Get(), u"", command);

  // An open command that runs explorer with a class id in braces names no program of its own. The
  // icon is then taken from the class's in-process server, or the bare id is returned where that
  // key cannot be opened.
  if (command.rfind(u"explorer", 0) == 0 && command.find(u'{') != std::u16string::npos) {
    const std::size_t open = command.find(u'{');
    const std::size_t close = command.find(u'}', open);
    if (close == std::u16string::npos) return command;
    std::u16string resolved = command.substr(open, close - open + 1);
    win::UniqueKey server;
    const std::u16string server_path = u"CLSID\\" + resolved + u"\\InProcServer32";
    if (server.Open(HKEY_CLASSES_ROOT, server_path.c_str(), KEY_READ) == ERROR_SUCCESS) {
      win::registry::ReadString(server.Get(), u"", resolved);
      if (!resolved.empty()) resolved += u",1";
    }
    return resolved;
  }
  // A quoted command is cut at its quotes, so that blanks in the path survive: "C:\My Apps\a.exe"
  // "%1" gives C:\My Apps\a.exe,1. An unquoted one ends at its first blank.
  const std::vector<std::u16string> pieces = Split(command, command.rfind(u"\"", 0) == 0 ? u'"' : u' ');
  return pieces.empty() ? command : pieces.front() + u",1";
}

// Returns S_OK once both maps have their entry. Registry errors are passed on as plain Win32
// codes, which are positive and which FAILED() would not catch, so callers have to compare with
// S_OK.
HRESULT CFileTypeIcons::RegisterFileType(const std::u16string& extension) {
  if (extension.empty() || extension.front() != u'.') return E_UNEXPECTED;
  std::u16string prog_id;
  if (const LSTATUS status = ReadClassText(extension, prog_id); status != ERROR_SUCCESS) return status;
  if (prog_id.empty()) return E_FAIL;

  std::u16string current;
  // A ProgID without a version can name its current version here; description and icon are then
  // read from that one.
  if (ReadClassText(prog_id + u"\\CurVer", current) == ERROR_SUCCESS && !current.empty()) prog_id = current;

  win::UniqueKey type_key;
  if (const LSTATUS status = type_key.Open(HKEY_CLASSES_ROOT, prog_id.c_str(), KEY_READ); status != ERROR_SUCCESS)
    return status;
  std::u16string description;
  if (win::registry::ReadString(type_key.Get(), u"", description) != ERROR_SUCCESS) description = prog_id;

  std::u16string location;
  // A type without a DefaultIcon key leaves before either map is touched. The maps therefore hold
  // the same extensions, and GetExtensions lists just the types with an icon location.
  if (const LSTATUS status = ReadClassText(prog_id + u"\\DefaultIcon", location); status != ERROR_SUCCESS)
    return status;
  // Resolved first and expanded after, as the path taken from the open command can hold
  // environment variables too.
  location = ExpandEnvironmentText(ResolveIconLocation(location, prog_id));

  m_descriptions[extension] = description;
  m_iconLocations[extension] = location;
  return S_OK;
}

DWORD CFileTypeIcons::LoadFileTypes() {
  win::UniqueKey root;
  if (const LSTATUS status = root.Open(HKEY_CLASSES_ROOT, u"", KEY_READ); status != ERROR_SUCCESS) {
    m_descriptions.clear();
    m_iconLocations.clear();
    return status;
  }
  std::vector<std::u16string> names;
  EnumRegistrySubKeys(root.Get(), names);
  // The classes root also holds ProgIDs and other names; RegisterFileType turns away those without
  // a leading point. Its failures are ignored, so one broken type does not end the scan, and
  // extensions GetIcon has already registered are skipped.
  for (const std::u16string& name : names)
    if (!m_descriptions.contains(name)) RegisterFileType(name);
  m_loaded = true;
  return ERROR_SUCCESS;
}

DWORD CFileTypeIcons::GetExtensions(FileTypeList& list) {
  std::lock_guard lock(m_lock);
  // m_loaded is set by a complete scan only, so after a failed one the next call tries again.
  // Entries made by GetIcon alone do not count as a scan.
  if (!m_loaded)
    if (const DWORD status = LoadFileTypes(); status != ERROR_SUCCESS) return status;
  list.clear();
  for (const auto& [extension, description] : m_descriptions) list.emplace_back(extension, description);
  return ERROR_SUCCESS;
}

std::u16string CFileTypeIcons::IconLocation(const std::u16string& extension) {
  std::lock_guard lock(m_lock);
  const auto found = m_iconLocations.find(extension);
  return found == m_iconLocations.end() ? std::u16string() : found->second;
}

QPixmap CFileTypeIcons::GetIcon(const std::u16string& extension, bool large) {
  std::u16string location;
  {
    std::lock_guard lock(m_lock);
    // An extension that cannot be registered is not remembered and is looked up in the registry
    // again at the next call.
    if (!m_descriptions.contains(extension) && RegisterFileType(extension) != S_OK) return QPixmap();
    const auto found = m_iconLocations.find(extension);
    if (!m_descriptions.contains(extension) || found == m_iconLocations.end()) return QPixmap();
    auto& cache = large ? m_largeIcons : m_smallIcons;
    if (const auto cached = cache.find(extension); cached != cache.end()) return cached->second;
    location = found->second;
  }
  // Extracted without the lock, so a scan on the loader thread need not
  // wait for it; a null result is kept too, so a failure is not retried.
  const QPixmap pixmap = ExtractIconPixmap(location, large, true);
  std::lock_guard lock(m_lock);
  auto& cache = large ? m_largeIcons : m_smallIcons;
  // Another call may have stored the same icon while the lock was free; emplace then keeps that
  // one, and both callers get the same pixmap.
  return cache.emplace(extension, pixmap).first->second;
}

QPixmap CFileTypeIcons::GetFolderIcon(bool closed) {
  // Nothing is cached here: each call extracts the icon again, and without the fallback a failure
  // gives a null pixmap.
  return ExtractIconPixmap(ExpandEnvironmentText(closed ? kClosedFolderIcon : kOpenFolderIcon), false, false);
}

QPixmap CFileTypeIcons::GetDefaultFileIcon() {
  return ExtractIconPixmap(ExpandEnvironmentText(kUnknownFileIcon), false, false);
}

QPixmap CFileTypeIcons::GetSizedDefaultFileIcon(bool large) {
  return ExtractIconPixmap(ExpandEnvironmentText(kUnknownFileIcon), large, false);
}

QPixmap CFileTypeIcons::ExtractIconPixmap(const std::u16string& location, bool large, bool fallback) {
  std::vector<std::u16string> pieces = Split(location, u',');
  // A location without an index means the first icon. The added piece also keeps front() and
  // back() valid for an empty location.
  if (pieces.size() < 2) pieces.push_back(u"0");
  const std::u16string file = TrimQuotes(pieces.front());
  // A negative index is kept as it is: ExtractIconExW takes it as a resource id, so
  // "shell32.dll,-4" asks for the icon with id 4.
  const int index = _wtoi(pieces.back().c_str());

  QPixmap pixmap;
  {
    CIconParts parts;
    const UINT extracted = ExtractIconExW(file.c_str(), index, &parts.large, &parts.small, 1);
    // Both sizes are requested and both must come back, though just one is converted.
    if (extracted > 0 && parts.large && parts.small && GetIconInfo(large ? parts.large : parts.small, &parts.info) &&
        Usable(parts.info.hbmColor) && Usable(parts.info.hbmMask))
      pixmap = PixmapOfIcon(parts.info);
    // The destructor deletes what is not null, so a handle of -1 has to be cleared before the
    // block ends.
    if (!Usable(parts.info.hbmColor)) parts.info.hbmColor = nullptr;
    if (!Usable(parts.info.hbmMask)) parts.info.hbmMask = nullptr;
  }
  // The fallback calls back into this method with `fallback` off, so a missing default icon ends
  // in a null pixmap and not in endless recursion.
  if (pixmap.isNull() && fallback) return GetSizedDefaultFileIcon(large);
  return pixmap;
}
