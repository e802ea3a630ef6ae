// FAT volume access for the boot-time pass (see FatAccess.h). Offsets are
// bytes on the volume, values little-endian.
#include "engine/bootpass/FatAccess.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/volume/BootMessages.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/littleendian.h"

namespace {

// Finds files on a FAT16 or FAT32 volume by walking directory entries, and reports or changes the
// clusters they occupy. ReadFatGeometry must succeed before paths, chains or moves are handled,
// since it fills the layout fields and the in-memory table they work from. Paths are resolved name
// by name through SearchDirectory, chains are followed through GetFatEntry, and table changes stay
// in memory until FlushFatTable writes the marked sectors. MoveFatClusters joins these parts and
// depends on the order of its writes and flushes. Volume writes go through WriteAt, which shares
// one hook and one counter across volumes.
FatWriteHook g_writeHook = nullptr;
std::uint64_t g_writes = 0;

constexpr BYTE kAttrVolumeLabel = 0x08;
constexpr BYTE kAttrDirectory = 0x10;
// The value contains the 0x08 label bit, so long-name and label entries are told apart by
// comparing the whole attribute byte, not by masking.
constexpr BYTE kAttrLongName = 0x0F;
constexpr BYTE kDeleted = 0xE5;
constexpr std::size_t kEntryBytes = 32;
// Table values above these two limits end a chain; the limits themselves do not.
constexpr DWORD kFat16End = 0xFFF7;
constexpr DWORD kFat32End = 0x0FFFFFF7;
constexpr DWORD kFat32Mask = 0x0FFFFFFF;

// Seeks, then reads; a short read counts as failure. The handle is a volume device, so callers
// pass sector-aligned offsets and whole sectors.
bool ReadAt(const OfflineVolume* volume, std::uint64_t offset, void* buffer, DWORD bytes) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(volume->Volume, at, nullptr, FILE_BEGIN)) return false;
  DWORD read = 0;
  return ReadFile(volume->Volume, buffer, bytes, &read, nullptr) && read == bytes;
}

// The hook runs before the seek and sees the number of earlier attempts; the counter rises even
// when the write then fails.
bool WriteAt(const OfflineVolume* volume, std::uint64_t offset, const void* buffer, DWORD bytes) {
  if (g_writeHook != nullptr) g_writeHook(g_writes);
  ++g_writes;
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(volume->Volume, at, nullptr, FILE_BEGIN)) return false;
  DWORD written = 0;
  return WriteFile(volume->Volume, buffer, bytes, &written, nullptr) && written == bytes;
}

void FlushVolume(const OfflineVolume* volume) { FlushFileBuffers(volume->Volume); }

// Data clusters are numbered from 2, so cluster 2 lies at DataOffset itself. With 4096-byte
// clusters, cluster 5 lies 3 * 4096 = 12288 bytes further on. The cluster must be at least 2, or
// the subtraction wraps.
std::uint64_t ClusterOffset(const FatGeometry& g, DWORD cluster) {
  return g.DataOffset + static_cast<std::uint64_t>(cluster - 2) * g.BytesPerCluster;
}

// With 100 clusters the valid numbers are 2 to 101.
DWORD LastCluster(const FatGeometry& g) { return g.ClusterCount + 1; }

bool ValidCluster(const FatGeometry& g, DWORD cluster) { return cluster >= 2 && cluster <= LastCluster(g); }

DWORD DirtyByteOffset(const FatGeometry& g) { return g.Fat32 ? 65 : 37; }

// Rewrites the whole boot sector to change bit 0 of one byte. When the bit already has the wanted
// value nothing is written, so the number of writes in a move depends on the earlier state. The
// flush puts the mark on disk before the caller goes on.
DWORD ChangeDirtyBit(OfflineVolume* volume, bool set) {
  const FatGeometry& g = volume->Fat;
  std::vector<BYTE> sector(g.BytesPerSector);
  if (!ReadAt(volume, 0, sector.data(), g.BytesPerSector)) return GetLastError() ? GetLastError() : ERROR_READ_FAULT;
  BYTE& flags = sector[DirtyByteOffset(g)];
  const BYTE wanted = static_cast<BYTE>(set ? (flags | 1) : (flags & ~1));
  if (wanted == flags) return ERROR_SUCCESS;
  flags = wanted;
  if (!WriteAt(volume, 0, sector.data(), g.BytesPerSector)) return GetLastError() ? GetLastError() : ERROR_WRITE_FAULT;
  FlushVolume(volume);
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------- directories

// Where a directory's entries are read from: the fixed FAT16 root region,
// or a chain of clusters.
struct DirectoryReader {
  OfflineVolume* volume;
  DWORD cluster;         // current cluster; 0 for the FAT16 root region
  std::uint64_t offset;  // of the current block
  DWORD block_bytes;     // a sector (root region) or a cluster
  DWORD blocks_left;     // root region sectors left
  std::vector<BYTE> block;

  // Loads the first block. Cluster 0 stands for the root: on FAT16 it stays 0 and marks the fixed
  // region for Next(), on FAT32 it is replaced by the root cluster.
  bool Start(DWORD first_cluster) {
    const FatGeometry& g = volume->Fat;
    cluster = first_cluster;
    if (cluster == 0 && !g.Fat32) {
      block_bytes = g.BytesPerSector;
      offset = g.RootOffset;
      // Rounded up to whole sectors: 512 entries of 32 bytes in 512-byte sectors give 32 blocks.
      blocks_left = static_cast<DWORD>(
          (static_cast<std::uint64_t>(g.RootEntries) * kEntryBytes + g.BytesPerSector - 1) / g.BytesPerSector);
    } else {
      if (cluster == 0) cluster = g.RootCluster;
      if (!ValidCluster(g, cluster)) return false;
      block_bytes = g.BytesPerCluster;
      offset = ClusterOffset(g, cluster);
      blocks_left = 0;
    }
    block.assign(block_bytes, 0);
    return ReadAt(volume, offset, block.data(), block_bytes);
  }
  // The following block; false at the end of the directory.
  bool Next() {
    const FatGeometry& g = volume->Fat;
    if (cluster == 0) {
      // The count includes the block already loaded, so it is lowered before the test.
      if (--blocks_left == 0) return false;
      offset += block_bytes;
    } else {
      const DWORD next = GetFatEntry(volume, cluster);
      // A free, reserved or out-of-range link ends the walk just as an end mark does.
      if (IsEndOfChain(volume, next) || !ValidCluster(g, next)) return false;
      cluster = next;
      offset = ClusterOffset(g, cluster);
    }
    return ReadAt(volume, offset, block.data(), block_bytes);
  }
};

// A found entry: its bytes, where they lie, and the sector holding them.
struct FoundEntry {
  // The whole sector is kept because a move patches the start cluster in this copy and writes the
  // sector back in one piece.
  std::uint64_t sector_offset = 0;
  DWORD offset_in_sector = 0;
  std::vector<BYTE> sector;
  // The low half of the cluster number is at byte 26. The high half at byte 20 is used only for
  // FAT32; on FAT16 those bytes are ignored.
  DWORD FirstCluster(bool fat32) const {
    const BYTE* e = sector.data() + offset_in_sector;
    return win::Get16(e + 26) | (fat32 ? static_cast<DWORD>(win::Get16(e + 20)) << 16 : 0);
  }
  BYTE Attributes() const { return sector[offset_in_sector + 11]; }
};

// The 8.3 form of a name, when it has one: upper case, base and extension
// blank-padded into 11 bytes.
bool ShortNameOf(std::u16string_view name, BYTE out[11]) {
  if (name.size() >= 13) return false;
  std::memset(out, ' ', 11);
  const std::size_t dot = name.find(u'.');
  const std::u16string_view base = name.substr(0, dot);
  const std::u16string_view extension = dot == std::u16string_view::npos ? std::u16string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || extension.size() > 3 || base.size() + extension.size() > 11) return false;
  auto copy = [](std::u16string_view part, BYTE* to) {
    for (std::size_t i = 0; i < part.size(); ++i) {
      char16_t c = part[i];
      // Only the ASCII part of the OEM code page is certain; a name
      // with other characters is found through its long name.
      if (c >= 0x80 || c < 0x20 || c == u'.') return false;
      if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
      to[i] = static_cast<BYTE>(c);
    }
    return true;
  };
  return copy(base, out) && copy(extension, out + 8);
}

// Looks a name up in one directory. ERROR_NO_MORE_ITEMS when absent.
DWORD SearchDirectory(OfflineVolume* volume, DWORD first_cluster, std::u16string_view name, FoundEntry* found) {
  BYTE wanted_short[11];
  const bool has_short = ShortNameOf(name, wanted_short);
  DirectoryReader reader{volume, 0, 0, 0, 0, {}};
  if (!reader.Start(first_cluster)) return ERROR_INVALID_PARAMETER;
  const DWORD sector_bytes = volume->Fat.BytesPerSector;
  // Long-name assembly runs on across blocks.
  bool assembling = false, long_match = false;
  BYTE sequence = 0, checksum = 0;
  char16_t long_name[1024] = {};
  do {
    for (DWORD at = 0; at + kEntryBytes <= reader.block_bytes; at += kEntryBytes) {
      const BYTE* e = reader.block.data() + at;
      // A zero first byte means that no entries follow, in this block or later ones.
      if (e[0] == 0) return ERROR_NO_MORE_ITEMS;
      const BYTE attributes = e[11];
      if (e[0] == kDeleted || (e[0] == '.' && (e[1] == ' ' || e[1] == '.')) || attributes == kAttrVolumeLabel) {
        assembling = false;
        continue;
      }
      if (attributes == kAttrLongName) {
        // Long-name pieces are stored last piece first: the one flagged 0x40 has the highest
        // number, and the numbers fall to 1 just before the short entry.
        const BYTE seq = e[0] & 0x3F;
        const bool first = (e[0] & 0x40) != 0;
        // At most 19 pieces are accepted, which gives 19 * 13 = 247 units and stays well inside
        // long_name.
        if (!assembling && first && seq < 20 && seq > 0 && win::Get16(e + 26) == 0) {
          assembling = true;
          long_match = false;
          checksum = e[13];
          std::memset(long_name, 0, sizeof long_name);
        } else if (!(assembling && !first && seq + 1 == sequence && e[13] == checksum && win::Get16(e + 26) == 0)) {
          assembling = false;
          long_match = false;
          continue;
        }
        sequence = seq;
        static constexpr int kOffsets[13] = {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30};
        // Thirteen UTF-16 units lie in three groups within the entry. Piece 2 fills units 13 to
        // 25.
        for (int i = 0; i < 13; ++i) long_name[(seq - 1) * 13 + i] = static_cast<char16_t>(win::Get16(e + kOffsets[i]));
        // Piece 1 arrives last, so the name is complete now. It ends at a zero or at 0xFFFF
        // padding, or fills all its pieces with no terminator. The comparison is exact, case
        // included.
        if (seq == 1) {
          std::size_t length = 0;
          while (length < 19 * 13 && long_name[length] != 0 && long_name[length] != 0xFFFF) ++length;
          long_match = std::u16string_view(long_name, length) == name;
        }
        continue;
      }
      // A short entry ends any long name; a long name holds only with the
      // checksum of the entry it belongs to.
      bool match = long_match && sequence == 1 && ShortNameChecksum(e) == checksum;
      assembling = false;
      long_match = false;
      if (!match && has_short) match = std::memcmp(e, wanted_short, 11) == 0;
      if (match) {
        // Split into sector and remainder: byte 1049184 with 512-byte sectors gives sector offset
        // 1049088 and entry offset 96.
        const std::uint64_t absolute = reader.offset + at;
        found->sector_offset = absolute - absolute % sector_bytes;
        found->offset_in_sector = static_cast<DWORD>(absolute % sector_bytes);
        found->sector.assign(sector_bytes, 0);
        if (!ReadAt(volume, found->sector_offset, found->sector.data(), sector_bytes)) return ERROR_READ_FAULT;
        return ERROR_SUCCESS;
      }
    }
  } while (reader.Next());
  return ERROR_NO_MORE_ITEMS;
}

// The names of a path below the volume root.
std::vector<std::u16string_view> SplitBelowRoot(const WCHAR* path) {
  std::vector<std::u16string_view> names;
  std::u16string_view rest(path);
  if (rest.size() <= kVolumeRootUnits) return names;
  rest.remove_prefix(kVolumeRootUnits);
  while (!rest.empty()) {
    const std::size_t slash = rest.find(u'\\');
    if (slash != 0) names.push_back(rest.substr(0, slash));
    if (slash == std::u16string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return names;
}

// The entry of a path in its parent directory.
DWORD FindPathEntry(OfflineVolume* volume, const WCHAR* path, FoundEntry* found) {
  const auto names = SplitBelowRoot(path);
  if (names.empty()) return ERROR_INVALID_PARAMETER;
  // Cluster 0 makes the first search start at the root on both FAT kinds.
  DWORD current = 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const DWORD error = SearchDirectory(volume, current, names[i], found);
    if (error != ERROR_SUCCESS) return error;
    current = found->FirstCluster(volume->Fat.Fat32);
    // Start cluster 0 is fine for the last name, which may be an empty file. In the middle of a
    // path it must stop the walk, since SearchDirectory would take 0 for the root.
    if (i + 1 < names.size() && current == 0) return ERROR_PATH_NOT_FOUND;
  }
  return ERROR_SUCCESS;
}

bool IsRootPath(const WCHAR* path) { return std::u16string_view(path).size() <= kVolumeRootUnits; }

// Points the ".." entry of every subdirectory held in a directory's first
// cluster at the directory's new first cluster.
bool RepointSubdirectories(OfflineVolume* volume, DWORD directory_cluster, DWORD new_first) {
  const FatGeometry& g = volume->Fat;
  DirectoryReader reader{volume, 0, 0, 0, 0, {}};
  // The walk goes on through reader.Next(), so subdirectories listed in later clusters of the
  // chain are repointed too. It follows the in-memory table, which must already hold the
  // directory's chain.
  if (!reader.Start(directory_cluster)) return false;
  std::vector<BYTE> sector(g.BytesPerSector);
  do {
    for (DWORD at = 0; at + kEntryBytes <= reader.block_bytes; at += kEntryBytes) {
      const BYTE* e = reader.block.data() + at;
      if (e[0] == 0) return true;
      // Long-name entries are skipped before the directory bit is tested, and "." and ".." are
      // skipped so that neither the directory itself nor its parent is changed.
      if (e[0] == kDeleted || e[0] == '.' || e[11] == kAttrLongName || (e[11] & kAttrDirectory) == 0) continue;
      const DWORD child = win::Get16(e + 26) | (g.Fat32 ? static_cast<DWORD>(win::Get16(e + 20)) << 16 : 0);
      if (!ValidCluster(g, child)) continue;
      const std::uint64_t offset = ClusterOffset(g, child);
      if (!ReadAt(volume, offset, sector.data(), g.BytesPerSector)) return false;
      // ".." is the second entry of a subdirectory, at byte 32 of its first cluster, so one sector
      // is enough. A child without it there is left as it is.
      BYTE* dotdot = sector.data() + kEntryBytes;
      if (std::memcmp(dotdot, "..         ", 11) != 0) continue;
      win::Put16(dotdot + 26, static_cast<std::uint16_t>(new_first));
      if (g.Fat32) win::Put16(dotdot + 20, static_cast<std::uint16_t>(new_first >> 16));
      if (!WriteAt(volume, offset, sector.data(), g.BytesPerSector)) return false;
    }
  } while (reader.Next());
  return true;
}

}  // namespace

// Setting a hook, or removing it with null, restarts the write count at 0.
void SetFatWriteHook(FatWriteHook hook) {
  g_writeHook = hook;
  g_writes = 0;
}

BYTE ShortNameChecksum(const BYTE name[11]) {
  BYTE sum = 0;
  // The sum is rotated right by one bit, then the next byte is added modulo 256. A sum of 0x03
  // followed by 0x20 gives 0x80 + 0x01 + 0x20 = 0xA1.
  for (int i = 0; i < 11; ++i) sum = static_cast<BYTE>(((sum & 1) << 7) + (sum >> 1) + name[i]);
  return sum;
}

int ReadFatGeometry(HANDLE heap, OfflineVolume* volume) {
  // Releases what an earlier read left behind, so the function can be called again on the same
  // record. The heap must be the one used then.
  FreeFatGeometry(heap, volume);
  FatGeometry& g = volume->Fat;
  const DWORD sector_bytes = volume->BytesPerSector ? volume->BytesPerSector : 512;
  std::vector<BYTE> boot(sector_bytes);
  if (!ReadAt(volume, 0, boot.data(), sector_bytes)) {
    PrintBootMessage(22, boot.data(), static_cast<int>(sector_bytes));
    return 0;
  }
  // The kind is taken from the type text in the boot sector, at byte 54 for FAT16 and byte 82 for
  // FAT32, not from the cluster count. If both are present, FAT32 wins.
  const bool fat16 = std::memcmp(boot.data() + 54, "FAT16", 5) == 0;
  const bool fat32 = std::memcmp(boot.data() + 82, "FAT32", 5) == 0;
  if (!fat16 && !fat32) {
    volume->FsKind = FsNone;
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  g.Fat32 = fat32;
  g.BytesPerSector = win::Get16(boot.data() + 11);
  g.SectorsPerCluster = boot[13];
  g.ReservedSectors = win::Get16(boot.data() + 14);
  g.Tables = boot[16];
  g.RootEntries = win::Get16(boot.data() + 17);
  // The 16-bit field is used unless it is zero, in which case the 32-bit one holds the count. The
  // table size below follows the same rule.
  g.TotalSectors = win::Get16(boot.data() + 19) ? win::Get16(boot.data() + 19) : win::Get32(boot.data() + 32);
  g.SectorsPerTable = win::Get16(boot.data() + 22) ? win::Get16(boot.data() + 22) : win::Get32(boot.data() + 36);
  if (fat32) {
    g.ExtendedFlags = win::Get16(boot.data() + 40);
    g.RootCluster = win::Get32(boot.data() + 44);
    g.FsInfoSector = win::Get16(boot.data() + 48);
    g.BackupBootSector = win::Get16(boot.data() + 50);
  }
  // A sector of 512 to 4096 bytes, a power of two, as every FAT has.
  if (g.BytesPerSector < 512 || g.BytesPerSector > 4096 || (g.BytesPerSector & (g.BytesPerSector - 1)) != 0 ||
      g.SectorsPerCluster == 0 || g.Tables == 0 || g.SectorsPerTable == 0) {
    volume->FsKind = FsNone;
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  g.BytesPerCluster = g.BytesPerSector * g.SectorsPerCluster;
  g.TableOffset = static_cast<std::uint64_t>(g.ReservedSectors) * g.BytesPerSector;
  const std::uint64_t tables_bytes = static_cast<std::uint64_t>(g.Tables) * g.SectorsPerTable * g.BytesPerSector;
  if (fat32) {
    g.DataOffset = g.TableOffset + tables_bytes;
    g.EntriesPerSector = g.BytesPerSector / 4;
  } else {
    // On FAT16 the root region lies between the tables and the data: 512 root entries take 16384
    // bytes, and cluster 2 starts right after them.
    g.RootOffset = g.TableOffset + tables_bytes;
    g.DataOffset = g.RootOffset + static_cast<std::uint64_t>(g.RootEntries) * kEntryBytes;
    g.EntriesPerSector = g.BytesPerSector / 2;
  }
  const std::uint64_t total_bytes = static_cast<std::uint64_t>(g.TotalSectors) * g.BytesPerSector;
  // One table holds at most the entries its kind can number (2^16 for
  // FAT16, 2^28 for FAT32), and every copy lies inside the volume: a boot
  // sector that says otherwise is damaged, and its sizes would overflow
  // the entry count or have the whole table read into memory.
  const std::uint64_t one_table = static_cast<std::uint64_t>(g.SectorsPerTable) * g.BytesPerSector;
  const std::uint64_t largest_table = fat32 ? (std::uint64_t{1} << 28) * 4 : (std::uint64_t{1} << 16) * 2;
  // The limits are 128 KiB for FAT16 and 1 GiB for FAT32, so the table size fits the DWORD used
  // for the allocation and the read. At least two entries are required because the clamp below
  // subtracts 2.
  if (one_table > largest_table || g.TableOffset + tables_bytes > total_bytes || one_table / (fat32 ? 4 : 2) < 2) {
    volume->FsKind = FsNone;
    SetLastError(ERROR_INVALID_FUNCTION);
    return 0;
  }
  g.ClusterCount =
      total_bytes > g.DataOffset
          ? static_cast<DWORD>(std::min<std::uint64_t>((total_bytes - g.DataOffset) / g.BytesPerCluster, 0xFFFFFFFF))
          : 0;
  if (fat32) g.RootOffset = ClusterOffset(g, g.RootCluster);
  g.EntryCount = static_cast<DWORD>(one_table / (fat32 ? 4 : 2));
  // Keeps LastCluster() inside the table, so a number that passes ValidCluster also has an entry.
  // A table of 256 entries allows 254 clusters, numbered 2 to 255.
  if (static_cast<std::uint64_t>(g.ClusterCount) + 2 > g.EntryCount) g.ClusterCount = g.EntryCount - 2;

  const DWORD table_bytes = static_cast<DWORD>(one_table);
  // With bit 0x80 set, mirroring is off and the low four bits name the one current copy; otherwise
  // the first copy is read.
  const DWORD active = fat32 && (g.ExtendedFlags & 0x80) != 0 ? (g.ExtendedFlags & 0x0F) : 0;
  g.Table = static_cast<BYTE*>(HeapAlloc(heap, 0, table_bytes));
  if (g.Table == nullptr ||
      !ReadAt(volume, g.TableOffset + static_cast<std::uint64_t>(active) * table_bytes, g.Table, table_bytes)) {
    PrintBootMessage(23, static_cast<int>(g.TableOffset), static_cast<int>(table_bytes));
    FreeFatGeometry(heap, volume);
    if (GetLastError() == 0) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  // One byte per table entry, zeroed because the table has just been read and nothing in it has
  // changed.
  g.DirtyMarks = static_cast<BYTE*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, g.EntryCount));
  if (g.DirtyMarks == nullptr) {
    FreeFatGeometry(heap, volume);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  volume->Dirty = (boot[DirtyByteOffset(g)] & 1) != 0;
  return 1;
}

void FreeFatGeometry(HANDLE heap, OfflineVolume* volume) {
  FatGeometry& g = volume->Fat;
  if (g.Table != nullptr) HeapFree(heap, 0, g.Table);
  if (g.DirtyMarks != nullptr) HeapFree(heap, 0, g.DirtyMarks);
  // Clearing the whole record also nulls the pointers, so a second call frees nothing.
  g = FatGeometry{};
}

DWORD SetFatDirtyBit(OfflineVolume* volume) { return ChangeDirtyBit(volume, true); }
DWORD ClearFatDirtyBit(OfflineVolume* volume) { return ChangeDirtyBit(volume, false); }

DWORD GetFatEntry(const OfflineVolume* volume, DWORD n) {
  const FatGeometry& g = volume->Fat;
  // Out-of-range entries read as 0, the same value as a free cluster. Code following a chain
  // therefore has to test ValidCluster as well as the end mark.
  if (g.Table == nullptr || n >= g.EntryCount) return 0;
  return g.Fat32 ? win::Get32(g.Table + n * 4) & kFat32Mask : win::Get16(g.Table + n * 2);
}

void SetFatEntry(OfflineVolume* volume, DWORD n, DWORD value) {
  FatGeometry& g = volume->Fat;
  if (g.Table == nullptr || n >= g.EntryCount) return;
  if (g.Fat32) {
    BYTE* p = g.Table + n * 4;
    // The top four bits of a FAT32 entry are not part of the cluster number and are carried over
    // unchanged.
    win::Put32(p, (win::Get32(p) & ~kFat32Mask) | (value & kFat32Mask));
  } else {
    win::Put16(g.Table + n * 2, static_cast<std::uint16_t>(value));
  }
  // The change is only in memory until FlushFatTable runs.
  g.DirtyMarks[n] = 1;
}

bool IsEndOfChain(const OfflineVolume* volume, DWORD value) {
  // Zero, 1 and out-of-range numbers are not end marks, so callers pair this with ValidCluster.
  return volume->Fat.Fat32 ? value > kFat32End : value > kFat16End;
}

int FlushFatTable(OfflineVolume* volume) {
  FatGeometry& g = volume->Fat;
  const bool active_only = g.Fat32 && (g.ExtendedFlags & 0x80) != 0;
  const DWORD active = g.ExtendedFlags & 0x0F;
  int result = 1;
  for (DWORD n = 0; n < g.EntryCount; ++n) {
    if (!g.DirtyMarks[n]) continue;
    // With 128 entries per sector, dirty entry 300 writes sector 2 of the table, clears the marks
    // of entries 300 to 383 and resumes at 384. Several changes in one sector thus cost one write
    // per copy.
    const DWORD sector = n / g.EntriesPerSector;
    const BYTE* data = g.Table + static_cast<std::uint64_t>(sector) * g.BytesPerSector;
    for (DWORD copy = 0; copy < g.Tables; ++copy) {
      if (active_only && copy != active) continue;
      const std::uint64_t offset =
          g.TableOffset + (static_cast<std::uint64_t>(copy) * g.SectorsPerTable + sector) * g.BytesPerSector;
      result = WriteAt(volume, offset, data, g.BytesPerSector) ? 1 : 0;
    }
    const DWORD next = (sector + 1) * g.EntriesPerSector;
    std::memset(g.DirtyMarks + n, 0, std::min(next, g.EntryCount) - n);
    n = next - 1;
  }
  return result;
}

// 0 is also the answer for an empty file. FatExtents therefore looks the path up again to tell an
// empty file from a missing one.
DWORD FirstClusterOfPath(OfflineVolume* volume, const WCHAR* path) {
  if (IsRootPath(path)) return volume->Fat.Fat32 ? volume->Fat.RootCluster : 0;
  FoundEntry found;
  if (FindPathEntry(volume, path, &found) != ERROR_SUCCESS) return 0;
  return found.FirstCluster(volume->Fat.Fat32);
}

DWORD FatExtents(OfflineVolume* volume, const WCHAR* path, std::uint64_t start_vcn, DWORD buffer_size, void* reply,
                 DWORD* bytes_used) {
  const FatGeometry& g = volume->Fat;
  // Room for at least one pair is required, so a reply with ERROR_MORE_DATA always carries an
  // extent from which the caller can go on.
  if (buffer_size < sizeof(trevfs::ExtentListHeader) + sizeof(trevfs::ExtentPair)) return ERROR_INSUFFICIENT_BUFFER;
  DWORD cluster = FirstClusterOfPath(volume, path);
  if (!ValidCluster(g, cluster)) {
    // An empty file has no chain; anything else that does not resolve is an error.
    if (!IsRootPath(path)) {
      FoundEntry found;
      if (FindPathEntry(volume, path, &found) == ERROR_SUCCESS && found.FirstCluster(g.Fat32) == 0) {
        auto* header = static_cast<trevfs::ExtentListHeader*>(reply);
        *header = {0, 0, start_vcn};
        *bytes_used = sizeof *header;
        return ERROR_SUCCESS;
      }
    }
    return ERROR_INVALID_PARAMETER;
  }
  auto* header = static_cast<trevfs::ExtentListHeader*>(reply);
  auto* pairs = reinterpret_cast<trevfs::ExtentPair*>(header + 1);
  const DWORD capacity = (buffer_size - sizeof *header) / sizeof(trevfs::ExtentPair);
  header->ExtentCount = 0;
  header->Padding = 0;
  header->StartingVcn = start_vcn;
  std::uint64_t vcn = 0;
  DWORD run_start = cluster;
  std::uint64_t steps = 0;
  for (;;) {
    const DWORD next = GetFatEntry(volume, cluster);
    // A chain longer than the volume loops: stop rather than run forever.
    if (++steps > g.ClusterCount + 1) return ERROR_INVALID_PARAMETER;
    const bool end = IsEndOfChain(volume, next) || !ValidCluster(g, next);
    if (vcn < start_vcn) run_start = next;  // before the start only the run start moves
    // A run is closed where the chain ends or jumps. Each pair holds the VCN after the run and the
    // LCN of its start. The chain 5, 6, 9 gives {2, 3} and {3, 7}; from start VCN 1 it gives {2,
    // 4} and {3, 7}. A start past the end of the chain gives no pairs and still succeeds.
    if (vcn >= start_vcn && (end || next != cluster + 1)) {
      if (header->ExtentCount == capacity) {
        *bytes_used = sizeof *header + capacity * sizeof(trevfs::ExtentPair);
        return ERROR_MORE_DATA;
      }
      pairs[header->ExtentCount++] = {vcn + 1, static_cast<std::uint64_t>(run_start) - 2};
      run_start = next;
    }
    if (end) break;
    cluster = next;
    ++vcn;
  }
  *bytes_used = sizeof *header + header->ExtentCount * sizeof(trevfs::ExtentPair);
  return ERROR_SUCCESS;
}

DWORD FatBitmap(const OfflineVolume* volume, std::uint64_t start_cluster, DWORD buffer_size, void* buffer,
                DWORD* bytes_used) {
  const FatGeometry& g = volume->Fat;
  // A start equal to the cluster count is allowed and yields the header alone.
  if (start_cluster > g.ClusterCount) return ERROR_INVALID_PARAMETER;
  const std::uint64_t bits = g.ClusterCount - start_cluster;
  const std::uint64_t needed = kBitmapHeaderBytes + (bits + 7) / 8;
  if (buffer_size < kBitmapHeaderBytes) return ERROR_INSUFFICIENT_BUFFER;
  // The map is cut to the bits that fit. With 20 clusters and 2 bytes after the header, 16 bits
  // are filled and ERROR_MORE_DATA is returned, as 3 bytes were needed.
  const std::uint64_t room = std::min<std::uint64_t>((buffer_size - kBitmapHeaderBytes) * 8ull, bits);
  auto* out = static_cast<BYTE*>(buffer);
  std::memset(out + kBitmapHeaderBytes, 0, (room + 7) / 8);
  for (std::uint64_t i = 0; i < room; ++i) {
    // LCN 0 is table entry 2. Every nonzero entry counts as in use, including end marks and
    // bad-cluster marks.
    if (GetFatEntry(volume, static_cast<DWORD>(start_cluster + i + 2)) != 0)
      out[kBitmapHeaderBytes + i / 8] |= 1u << (i % 8);
  }
  const std::uint64_t filled = (room + 7) / 8;
  std::memcpy(out, &start_cluster, 8);
  std::memcpy(out + 8, &filled, 8);
  *bytes_used = static_cast<DWORD>(kBitmapHeaderBytes + filled);
  return needed > buffer_size ? ERROR_MORE_DATA : ERROR_SUCCESS;
}

DWORD MoveFatClusters(OfflineVolume* volume, const WCHAR* path, std::uint64_t vcn, std::uint64_t target_lcn,
                      std::uint64_t clusters, bool is_directory) {
  FatGeometry& g = volume->Fat;
  if (clusters == 0) return ERROR_INVALID_PARAMETER;
  // Converts the LCN to a cluster number; from here on the target is a table index.
  const std::uint64_t target = target_lcn + 2;
  if (target + clusters - 1 > LastCluster(g)) return ERROR_INVALID_PARAMETER;
  // The whole target must be free before anything is written. That also rules out overlap with the
  // file's own clusters, whose entries are not zero.
  for (std::uint64_t k = 0; k < clusters; ++k)
    if (GetFatEntry(volume, static_cast<DWORD>(target + k)) != 0) return ERROR_ACCESS_DENIED;

  // The chain up to the moved part, and the part itself.
  const DWORD first = FirstClusterOfPath(volume, path);
  if (!ValidCluster(g, first)) return ERROR_INVALID_PARAMETER;
  // For the chain 10, 11, 12, 20 with vcn 1, two clusters and target LCN 48: `previous` is 10, the
  // old clusters are 11 and 12, and `after` is 20. The new links are 50 to 51, 51 to 20 and 10 to
  // 50; then 11 and 12 are freed.
  DWORD previous = first, at = first;
  for (std::uint64_t i = 0; i < vcn; ++i) {
    const DWORD next = GetFatEntry(volume, at);
    if (IsEndOfChain(volume, next) || !ValidCluster(g, next)) return ERROR_INVALID_PARAMETER;
    previous = at;
    at = next;
  }
  std::vector<DWORD> old_clusters;
  old_clusters.reserve(static_cast<std::size_t>(clusters));
  DWORD after = at;
  for (std::uint64_t i = 0; i < clusters; ++i) {
    if (!ValidCluster(g, after)) return ERROR_INVALID_PARAMETER;
    old_clusters.push_back(after);
    after = GetFatEntry(volume, after);
    // The part must lie wholly inside the chain. Only the link after its last cluster may be an
    // end mark, which is then copied into the new chain.
    if (i + 1 < clusters && (IsEndOfChain(volume, after) || !ValidCluster(g, after))) return ERROR_INVALID_PARAMETER;
  }
  const DWORD new_first = static_cast<DWORD>(target);
  const bool root = IsRootPath(path);
  FoundEntry entry;
  // The directory entry is needed only when the first cluster moves. It is looked up before the
  // first write, so an unresolved path leaves the volume untouched.
  if (vcn == 0 && !root && FindPathEntry(volume, path, &entry) != ERROR_SUCCESS) return ERROR_INVALID_PARAMETER;

  // From here on each error return leaves the dirty bit set, so an interrupted move stays marked
  // on the volume.
  if (SetFatDirtyBit(volume) != ERROR_SUCCESS) return ERROR_INVALID_PARAMETER;

  // The data, run by run of chain-contiguous clusters, in pieces of at most
  // the clusters per move.
  const std::uint64_t piece_clusters = std::max<std::int64_t>(1, std::min<std::int64_t>(volume->ClustersPerMove, 256));
  std::vector<BYTE> buffer;
  for (std::size_t i = 0; i < old_clusters.size();) {
    std::size_t run = 1;
    // Only the source can be scattered; the target is one run. Old clusters 11, 12, 20 are copied
    // as a piece of two and then a piece of one.
    while (i + run < old_clusters.size() && run < piece_clusters && old_clusters[i + run] == old_clusters[i] + run)
      ++run;
    const DWORD bytes = static_cast<DWORD>(run * g.BytesPerCluster);
    buffer.resize(bytes);
    if (!ReadAt(volume, ClusterOffset(g, old_clusters[i]), buffer.data(), bytes)) return ERROR_INVALID_PARAMETER;
    if (vcn == 0 && i == 0 && is_directory && !root) {
      // The copy's "." names its own new place; nothing refers to the copy yet.
      BYTE* dot = buffer.data();
      if (std::memcmp(dot, ".          ", 11) == 0) {
        win::Put16(dot + 26, static_cast<std::uint16_t>(new_first));
        if (g.Fat32) win::Put16(dot + 20, static_cast<std::uint16_t>(new_first >> 16));
      }
    }
    if (!WriteAt(volume, ClusterOffset(g, static_cast<DWORD>(target + i)), buffer.data(), bytes))
      return ERROR_INVALID_PARAMETER;
    i += run;
  }
  // The data must be on disk before any chain leads to it.
  FlushVolume(volume);

  // The new chain, linked to what followed the moved part; nothing refers
  // to it yet, so a stop here leaves lost clusters only.
  for (std::uint64_t k = 0; k + 1 < clusters; ++k)
    SetFatEntry(volume, static_cast<DWORD>(target + k), static_cast<DWORD>(target + k + 1));
  SetFatEntry(volume, static_cast<DWORD>(target + clusters - 1), after);
  if (!FlushFatTable(volume)) return ERROR_INVALID_PARAMETER;
  FlushVolume(volume);

  // One sector switches the file over to the new clusters.
  if (vcn > 0) {
    // Redirects the link in the cluster before the moved part; the directory entry still names the
    // same first cluster and stays unchanged.
    SetFatEntry(volume, previous, new_first);
    if (!FlushFatTable(volume)) return ERROR_INVALID_PARAMETER;
  } else if (root) {
    // A FAT16 root is a fixed region with no chain to move.
    if (!g.Fat32) return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> boot(g.BytesPerSector);
    if (!ReadAt(volume, 0, boot.data(), g.BytesPerSector)) return ERROR_INVALID_PARAMETER;
    win::Put32(boot.data() + 44, new_first);
    if (!WriteAt(volume, 0, boot.data(), g.BytesPerSector)) return ERROR_INVALID_PARAMETER;
    // The backup is updated only when it lies in the reserved area. Failing here does not stop the
    // move, because the main boot sector already names the new root.
    if (g.BackupBootSector != 0 && g.BackupBootSector < g.ReservedSectors) {
      const std::uint64_t backup = static_cast<std::uint64_t>(g.BackupBootSector) * g.BytesPerSector;
      if (ReadAt(volume, backup, boot.data(), g.BytesPerSector)) {
        win::Put32(boot.data() + 44, new_first);
        WriteAt(volume, backup, boot.data(), g.BytesPerSector);
      }
    }
    // Later path searches start from this field, so it must follow the root at once.
    g.RootCluster = new_first;
    g.RootOffset = ClusterOffset(g, new_first);
  } else {
    // Patches the sector kept from the lookup; the copy above wrote only to free clusters, so
    // these bytes are still current.
    BYTE* e = entry.sector.data() + entry.offset_in_sector;
    win::Put16(e + 26, static_cast<std::uint16_t>(new_first));
    if (g.Fat32) win::Put16(e + 20, static_cast<std::uint16_t>(new_first >> 16));
    if (!WriteAt(volume, entry.sector_offset, entry.sector.data(), g.BytesPerSector)) return ERROR_INVALID_PARAMETER;
  }
  FlushVolume(volume);

  // The subdirectories' ".." entries follow the directory to its new place.
  if (vcn == 0 && is_directory && !root) {
    // By now the directory's own entry names the new place, and the in-memory table holds the new
    // chain that the walk follows.
    if (!RepointSubdirectories(volume, new_first, new_first)) return ERROR_INVALID_PARAMETER;
    FlushVolume(volume);
  }

  // The old clusters: now referred to by nothing, freed last.
  for (DWORD cluster : old_clusters) SetFatEntry(volume, cluster, 0);
  if (!FlushFatTable(volume)) return ERROR_INVALID_PARAMETER;
  FlushVolume(volume);
  // Reached only after the freed entries have been flushed, so a cleared bit means that the whole
  // move is finished.
  if (ClearFatDirtyBit(volume) != ERROR_SUCCESS) return ERROR_INVALID_PARAMETER;
  return ERROR_SUCCESS;
}
