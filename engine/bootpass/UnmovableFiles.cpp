// The boot-time pass's unmovable files (see UnmovableFiles.h).
#include "engine/bootpass/UnmovableFiles.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/volume/FileNameHashList.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/io.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// Builds and searches the sorted table of files that must stay where they are. LoadUnmovableFiles
// walks the registry values twice, once to count and once to fill, so the table is allocated a
// single time at its upper bound. CTableBuilder gives an entry its key: a record number on NTFS, a
// path hash elsewhere. The table is then sorted, because IsUnmovablePath and IsUnmovableRecord
// both start from a binary search by key. The table belongs to the volume and goes back to the
// heap through FreeUnmovableFiles, which must be given the same heap.
constexpr DWORD kNameUnits = 1026;
constexpr DWORD kDataBytes = 1026;
constexpr DWORD kShadowStoreBuild = 5200;
constexpr char16_t kShadowStoreMarker[] = u"{3808876B-C176-4E48-B7AE-04046E6CC752}";
constexpr std::size_t kMarkerUnits = 38;
constexpr std::size_t kVolumeNameUnits = 48;  // "\\?\Volume{...}" without the closing backslash

// The part of a path below its volume's root: after "X:" or after the
// volume GUID name, so "D:\dir" and "\\?\Volume{...}\dir" give "\dir".
std::u16string_view BelowRoot(std::u16string_view path) {
  // The length is checked first, so the 11-unit prefix compare and the cut at 48 stay inside the
  // text. The 48 units are 11 for the prefix, 36 for the GUID and 1 for the closing brace.
  if (path.size() >= kVolumeNameUnits && _wcsnicmp(path.data(), u"\\\\?\\Volume{", 11) == 0)
    return path.substr(kVolumeNameUnits);
  if (path.size() >= 2 && path[1] == u':') return path.substr(2);
  return path;
}

// The key a FAT path is filed under: its part below the root, upper-cased.
DWORD PathKey(std::u16string_view path) {
  std::u16string below(BelowRoot(path));
  // A bare "D:" leaves nothing below the root and is hashed as "\", the same text that "D:\"
  // leaves.
  if (below.empty()) below = u"\\";
  CharUpperBuffW(below.data(), static_cast<DWORD>(below.size()));
  return HashUnmovablePath(below.data(), below.size());
}

// Gives 0 when the version cannot be read, which is below kShadowStoreBuild, so the shadow-copy
// files are then left out.
DWORD BuildNumber() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  return GetVersionExW(&info) ? info.dwBuildNumber : 0;
}

bool IsDirectory(const std::u16string& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Every entry below a directory, depth first, each directory before its
// contents; `visit` returns false to stop.
template <typename Visit>
bool WalkBelow(const std::u16string& directory, int depth, Visit&& visit) {
  // Returning true only cuts this branch off: the walk goes on with the siblings higher up. The
  // limit bounds the recursion on very deep trees.
  if (depth > 64) return true;
  std::u16string base = directory;
  if (base.empty() || base.back() != u'\\') base += u'\\';
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((base + u"*").c_str(), &data);
  // A directory that cannot be listed counts as empty and does not stop the walk.
  if (find == INVALID_HANDLE_VALUE) return true;
  bool go_on = true;
  do {
    const std::u16string_view name(data.cFileName);
    // In a do-while loop, continue still runs the FindNextFileW condition, so the dot entries are
    // passed over without repeating them.
    if (name == u"." || name == u"..") continue;
    const std::u16string path = base + std::u16string(name);
    const bool directory_entry = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (!visit(path, directory_entry)) {
      // Leaves by break and not by return, so that the find handle is closed below.
      go_on = false;
      break;
    }
    if (directory_entry && !WalkBelow(path, depth + 1, visit)) {
      go_on = false;
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return go_on;
}

// The record number of a file on NTFS: the id its directory lists for it.
DWORD RecordKey(const std::u16string& path) {
  std::size_t slash = path.rfind(u'\\');
  if (slash == std::u16string::npos) return kUnresolvedKey;
  std::u16string directory = path.substr(0, slash);
  const std::u16string name = path.substr(slash + 1);
  // "D:" alone would mean the current directory of that drive; the backslash makes it the root.
  if (directory.size() == 2 && directory[1] == u':') directory += u'\\';
  if (name.empty()) return kUnresolvedKey;
  // FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
  win::UniqueHandle handle(CreateFileW(directory.c_str(), GENERIC_READ | FILE_LIST_DIRECTORY,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!handle.Valid()) return kUnresolvedKey;
  // Held as 64-bit units so that the directory entry read into it is aligned for its 64-bit
  // fields.
  std::vector<std::uint64_t> buffer(4096 / 8);
  IO_STATUS_BLOCK io{};
  UNICODE_STRING mask{};
  mask.Buffer = const_cast<WCHAR*>(name.c_str());
  mask.Length = mask.MaximumLength = static_cast<USHORT>(name.size() * 2);
  // The name serves as the search mask and a single entry is asked for, so the first entry in the
  // buffer is the file itself.
  NTSTATUS status = NtQueryDirectoryFile(handle.Get(), nullptr, nullptr, nullptr, &io, buffer.data(), 4096,
                                         FileIdBothDirectoryInformation, TRUE, &mask, TRUE);
  if (status == STATUS_PENDING) {
    WaitForSingleObject(handle.Get(), INFINITE);
    status = io.Status;
  }
  if (!NT_SUCCESS(status)) return kUnresolvedKey;
  const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFORMATION*>(buffer.data());
  // An NTFS file id carries a sequence number in its top 16 bits. Keeping the low 32 bits drops
  // it, and IsUnmovableRecord cuts its record number the same way, so the two can be compared.
  return static_cast<DWORD>(entry->FileId.QuadPart);
}

// Fills a table allocated by the caller and never grows it; Count tells how many entries were
// really stored.
class CTableBuilder {
 public:
  CTableBuilder(OfflineVolume* volume, UnmovableEntry* table, DWORD capacity)
      : m_volume(volume), m_table(table), m_capacity(capacity) {}

  void Add(std::u16string path) {
    // "D:\dir\" names the directory "D:\dir".
    if (path.size() > 3 && path.back() == u'\\') path.pop_back();
    // A path that finds the table full, or that leaves no room for its terminating zero, is passed
    // over without an error. The tree can gain files between the counting and the filling walk, so
    // the capacity check is needed.
    if (m_count >= m_capacity || path.size() >= kUnmovablePathUnits) return;
    UnmovableEntry& entry = m_table[m_count++];
    std::memcpy(entry.Path, path.c_str(), (path.size() + 1) * sizeof(WCHAR));
    entry.Key = IsNtfsKind(m_volume->FsKind) ? RecordKey(path) : PathKey(path);
  }
  DWORD Count() const { return m_count; }

 private:
  OfflineVolume* m_volume;
  UnmovableEntry* m_table;
  DWORD m_capacity;
  DWORD m_count = 0;
};

// Calls `each` with the path of every REG_SZ value of this volume's drive
// letter, in index order, up to the first value that cannot be read.
template <typename Each>
void ForEachVolumeValue(HKEY key, WCHAR letter, Each&& each) {
  for (DWORD index = 0;; ++index) {
    WCHAR name[kNameUnits] = {};
    // Both sizes are set again for each value, because RegEnumValueW overwrites them with the
    // lengths it returned.
    DWORD name_units = kNameUnits;
    // One unit more than the size told to the registry, and zeroed, so the text is followed by a
    // zero even when the stored value has none.
    alignas(WCHAR) BYTE data[kDataBytes + sizeof(WCHAR)] = {};
    DWORD data_bytes = kDataBytes;
    DWORD type = 0;
    if (RegEnumValueW(key, index, name, &name_units, nullptr, &type, data, &data_bytes) != ERROR_SUCCESS) return;
    if (type != REG_SZ) continue;
    std::u16string path(reinterpret_cast<const WCHAR*>(data), data_bytes / sizeof(WCHAR));
    while (!path.empty() && path.back() == 0) path.pop_back();
    // The first unit must be the volume's letter, in either case. A volume without a letter
    // matches no value.
    if (path.empty() || letter == 0 || UpperLetter(path[0]) != UpperLetter(letter)) continue;
    each(path);
  }
}

std::u16string ShadowStoreFolder(WCHAR letter) { return std::u16string(1, letter) + u":\\System Volume Information"; }

// Only the last component counts, and it must end with the marker; whatever stands before the
// marker in the name is ignored.
bool IsShadowStoreName(std::u16string_view path) {
  const std::size_t slash = path.rfind(u'\\');
  const std::u16string_view name = slash == std::u16string_view::npos ? path : path.substr(slash + 1);
  return name.size() >= kMarkerUnits &&
         _wcsnicmp(name.data() + name.size() - kMarkerUnits, kShadowStoreMarker, kMarkerUnits) == 0;
}

int CompareKeys(const void* a, const void* b) {
  // Compared and not subtracted, since the difference of two DWORD keys can wrap and give the
  // wrong sign.
  const DWORD ka = static_cast<const UnmovableEntry*>(a)->Key, kb = static_cast<const UnmovableEntry*>(b)->Key;
  return ka < kb ? -1 : ka > kb ? 1 : 0;
}

// The first entry with the key, or the count when none.
DWORD LowerBound(const OfflineVolume* volume, DWORD key) {
  // With keys 5, 9, 9, 12 and key 9 the range shrinks from [0, 4) to [0, 2), [0, 1) and [1, 1),
  // giving 1, the first of the two equal entries. IsUnmovablePath relies on this to see them all
  // by going forward.
  DWORD low = 0, high = volume->UnmovableCount;
  while (low < high) {
    const DWORD mid = low + (high - low) / 2;
    if (volume->Unmovable[mid].Key < key)
      low = mid + 1;
    else
      high = mid;
  }
  return low;
}

}  // namespace

DWORD HashUnmovablePath(const WCHAR* text, std::size_t units) {
  // UTF-16 little-endian as stored: the bytes of each unit, low first.
  std::vector<BYTE> bytes(units * 2);
  for (std::size_t i = 0; i < units; ++i) {
    bytes[2 * i] = static_cast<BYTE>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<BYTE>(text[i] >> 8);
  }
  return Lookup2(bytes.data(), static_cast<std::uint32_t>(bytes.size()), 1);
}

bool LoadUnmovableFiles(HANDLE heap, OfflineVolume* volume) {
  // The old table goes first, so a second load replaces it, and the early returns below leave the
  // volume with an empty table.
  FreeUnmovableFiles(heap, volume);
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kUnmovableFilesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return true;
  const WCHAR letter = volume->DriveLetter;
  const bool shadow_store = BuildNumber() >= kShadowStoreBuild && letter != 0;

  // The count bounds the table: entries found later beyond it are not added.
  DWORD count = 0;
  ForEachVolumeValue(key, letter, [&](const std::u16string& path) {
    ++count;
    if (IsDirectory(path))
      WalkBelow(path, 0, [&](const std::u16string&, bool) {
        ++count;
        return true;
      });
  });
  // Counts everything below the folder, whatever its name or the system build, while the filling
  // walk adds only marked names. The count may therefore be too high, which costs only unused
  // entries.
  if (letter != 0)
    WalkBelow(ShadowStoreFolder(letter), 0, [&](const std::u16string&, bool) {
      ++count;
      return true;
    });
  if (count == 0) {
    RegCloseKey(key);
    return true;
  }
  auto* table = static_cast<UnmovableEntry*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, count * sizeof(UnmovableEntry)));
  if (table == nullptr) {
    RegCloseKey(key);
    return false;
  }
  CTableBuilder builder(volume, table, count);
  ForEachVolumeValue(key, letter, [&](const std::u16string& path) {
    builder.Add(path);
    if (IsDirectory(path))
      WalkBelow(path, 0, [&](const std::u16string& below, bool) {
        builder.Add(below);
        return true;
      });
  });
  if (shadow_store) {
    WalkBelow(ShadowStoreFolder(letter), 0, [&](const std::u16string& path, bool) {
      if (IsShadowStoreName(path)) builder.Add(path);
      return true;
    });
  }
  volume->Unmovable = table;
  volume->UnmovableCount = builder.Count();
  // LowerBound needs this order; without it lookups would miss entries.
  std::qsort(table, volume->UnmovableCount, sizeof(UnmovableEntry), &CompareKeys);
  RegCloseKey(key);
  return true;
}

void FreeUnmovableFiles(HANDLE heap, OfflineVolume* volume) {
  if (volume->Unmovable != nullptr) HeapFree(heap, 0, volume->Unmovable);
  // Pointer and count are reset together, so later lookups find an empty table and a second call
  // frees nothing.
  volume->Unmovable = nullptr;
  volume->UnmovableCount = 0;
}

// Meant for tables keyed by path hash: the key is always computed from the path, so it cannot meet
// the record numbers of an NTFS table.
bool IsUnmovablePath(const OfflineVolume* volume, const WCHAR* path) {
  if (volume->UnmovableCount == 0) return false;
  const std::u16string_view wanted = BelowRoot(path);
  const DWORD key = PathKey(path);
  // Different paths may share a hash: every entry under the key is compared.
  for (DWORD i = LowerBound(volume, key); i < volume->UnmovableCount && volume->Unmovable[i].Key == key; ++i) {
    const std::u16string_view have = BelowRoot(volume->Unmovable[i].Path);
    if (have.size() == wanted.size() && _wcsnicmp(have.data(), wanted.data(), have.size()) == 0) return true;
  }
  return false;
}

bool IsUnmovableRecord(const OfflineVolume* volume, std::int64_t record) {
  const DWORD key = static_cast<DWORD>(record);
  const DWORD i = LowerBound(volume, key);
  // The key alone decides here, as it is the record number itself and not a hash.
  return i < volume->UnmovableCount && volume->Unmovable[i].Key == key;
}
