// The boot-time pass's analysis (see PassAnalysis.h).
#include "engine/bootpass/PassAnalysis.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "driver/contract/NtfsLayout.h"
#include "engine/base/PagingFiles.h"
#include "engine/bootpass/PassFiles.h"
#include "engine/bootpass/UnmovableFiles.h"
#include "engine/volume/BootMessages.h"
#include "engine/volume/BootState.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// Finds the system files of a volume, decides where each kind is to be gathered and picks out the
// files in the way. ScanVolume walks the volume twice, FAT by directory and NTFS by MFT record.
// The first walk classifies files, clears the bits of movable ones in the working bitmap and keeps
// the system files in the volume's lists. LayOutZones sizes and places the zones from those lists
// and that bitmap, and the second walk then collects files that touch a zone. ReadPageFileName and
// ReadHiberFileRecord belong before the first walk, as classification uses their results.
constexpr WCHAR kEngineServiceKey[] = u"System\\CurrentControlSet\\Services\\KvEngine";
constexpr WCHAR kSystemDriveLetter = u'C';
// NTFS gives its own files fixed record numbers: 11 is the $Extend directory, 7 is $Boot and 8 is
// $BadClus.
constexpr std::int64_t kExtendRecord = 11;
constexpr std::int64_t kBootRecord = 7;
constexpr std::int64_t kBadClusterRecord = 8;
constexpr std::uint32_t kDataType = 128;
constexpr std::uint32_t kIndexAllocationType = 160;

bool Cancelled(OfflinePass* pass) {
  return pass->Callbacks.IsCancelled != nullptr && pass->Callbacks.IsCancelled(pass->User) != 0;
}

// At least 1, because ReportScanProgress divides by it.
std::int64_t UsedClusters(const OfflineVolume* volume) {
  return std::max<std::int64_t>(volume->TotalClusters - volume->FreeClusters, 1);
}

// Each scan covers half of the scale. With 40,000 used clusters and 10,000 visited, a quarter is
// done, which reports 12 in the first scan and 62 in the second. The cap at 100 keeps a scan
// within its half if the files add up to more than the used count taken while preparing.
void ReportScanProgress(OfflinePass* pass, int scan, std::int64_t clusters) {
  pass->RunningTotal += clusters;
  const DWORD share =
      static_cast<DWORD>(std::min<std::int64_t>(pass->RunningTotal * 100 / UsedClusters(pass->Volume), 100) / 2);
  const DWORD percent = (scan == 2 ? 50 : 0) + share;
  if (percent > pass->LastPercent) {
    pass->LastPercent = percent;
    if (pass->Callbacks.OnAnalysisProgress) pass->Callbacks.OnAnalysisProgress(pass->User, percent, u"");
  }
}

// The extents of a scanned file: free in the working bitmap (unless the
// file may never move) and reported to the map under its kind.
void ReportScannedExtents(OfflinePass* pass, OfflineFile* file, std::uint32_t kind, bool free_clusters) {
  OfflineVolume* volume = pass->Volume;
  for (PassListNode* n = file->Extents.First(); n != nullptr; n = n->Next()) {
    auto* e = static_cast<OfflineExtent*>(n->Item());
    // The clusters are still occupied on disk; clearing their bits makes the zone layout treat
    // them as available, since the file can be moved away. Bits left set mark what zones have to
    // work around.
    if (free_clusters) BitmapClearRange(volume->Bitmap, e->Lcn, e->Clusters, volume->TotalClusters);
    if (pass->Callbacks.OnRunAdded) pass->Callbacks.OnRunAdded(pass->User, e->Lcn, e->Clusters, kind);
  }
}

// An extent counts if its first or last cluster lies in the zone, or if it spans the whole zone.
// For a zone of 100-199, extents 150-160, 50-120 and 50-300 all match, the last one only through
// the spanning test.
bool OverlapsZone(const OfflineVolume* volume, const OfflineFile* file) {
  for (PassListNode* z = volume->ZoneList.First(); z != nullptr; z = z->Next()) {
    const auto* zone = static_cast<const OfflineZone*>(z->Item());
    for (PassListNode* n = file->Extents.First(); n != nullptr; n = n->Next()) {
      const auto* e = static_cast<const OfflineExtent*>(n->Item());
      const std::int64_t a = e->Lcn, last = e->Lcn + e->Clusters - 1;
      if ((a >= zone->Start && a <= zone->End) || (last >= zone->Start && last <= zone->End) ||
          (zone->Start >= a && last >= zone->End))
        return true;
    }
  }
  return false;
}

// Takes over the file: it either goes to the volume's lists or is freed here, also when the lists
// refuse it. It is filed as KindOther, whatever it was in the first scan, so it counts as
// something to be moved out.
void CollectZoneIntruder(OfflinePass* pass, OfflineFile* file) {
  ReportScanProgress(pass, 2, file->Size);
  if (OverlapsZone(pass->Volume, file)) {
    file->Kind = KindOther;
    if (AddFileToLists(pass->Volume, file)) return;
  }
  FreeOfflineFile(pass->Heap, file);
}

// ---------------------------------------------------------------- FAT

std::uint32_t FatKind(OfflinePass* pass, const WCHAR* path) {
  OfflineVolume* volume = pass->Volume;
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return KindDirectory;
  const std::u16string_view full(path);
  const std::u16string_view page(volume->PageFile);
  // The page file name starts with a drive ("C:\") and the scanned path with a volume GUID root of
  // 49 units including its backslash. Both are cut off, so "pagefile.sys" is compared with
  // "pagefile.sys", ignoring case.
  if (page.size() > 3 && full.size() > kVolumeRootUnits &&
      _wcsicmp(std::u16string(full.substr(kVolumeRootUnits)).c_str(), std::u16string(page.substr(3)).c_str()) == 0)
    return KindPagefile;
  // Cuts one unit less than above, so the backslash stays and the name must sit directly in the
  // root. Tested only on drive C.
  if (volume->DriveLetter == kSystemDriveLetter && full.size() > kVolumeRootUnits - 1 &&
      _wcsicmp(std::u16string(full.substr(kVolumeRootUnits - 1)).c_str(), u"\\Hiberfil.sys") == 0)
    return KindMetadata;
  return KindOther;
}

// Extents are reported and their bits cleared for ordinary files too, before those are freed; only
// system files stay in the lists.
void ClassifyFatFile(OfflinePass* pass, const WCHAR* path) {
  OfflineFile* file = NewOfflineFile(pass->Heap);
  if (file == nullptr) return;
  if (!SetFilePath(pass->Heap, file, path) || !ReadFileExtents(pass->Heap, pass->Volume, file, true)) {
    FreeOfflineFile(pass->Heap, file);
    return;
  }
  ReportScanProgress(pass, 1, file->Size);
  const std::uint32_t kind = FatKind(pass, path);
  file->Kind = kind;
  ReportScannedExtents(pass, file, kind, true);
  if (kind == KindOther || !AddFileToLists(pass->Volume, file)) FreeOfflineFile(pass->Heap, file);
}

void VisitFatFile(OfflinePass* pass, int scan, const WCHAR* path) {
  if (scan == 1) {
    ClassifyFatFile(pass, path);
    return;
  }
  // The first scan freed the ordinary files, so the second reads the extents anew for every file
  // and leaves it to CollectZoneIntruder to keep or free it.
  OfflineFile* file = NewOfflineFile(pass->Heap);
  if (file == nullptr) return;
  if (!SetFilePath(pass->Heap, file, path) || !ReadFileExtents(pass->Heap, pass->Volume, file, true)) {
    FreeOfflineFile(pass->Heap, file);
    return;
  }
  CollectZoneIntruder(pass, file);
}

// Walks a directory; the search handles stay on the pass's stack while
// open, so that an interrupted walk can close them. False when cancelled.
bool WalkFatDirectory(OfflinePass* pass, int scan, const std::u16string& directory) {
  // The handle stack has 128 places. Deeper directories are passed over, as are those that cannot
  // be listed; both return true, so the rest of the walk goes on.
  if (pass->SearchDepth >= kOfflineSearchDepth) return true;
  const std::u16string pattern = directory + u"*";
  WIN32_FIND_DATAW& data = pass->FindData;
  HANDLE find = FindFirstFileW(pattern.c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return true;
  pass->SearchHandles[pass->SearchDepth++] = find;
  bool go_on = true;
  do {
    const std::u16string name(data.cFileName);
    if (name == u"." || name == u"..") continue;
    if (Cancelled(pass)) {
      go_on = false;
      break;
    }
    // All levels share pass->FindData and the recursion below overwrites it, so the name and this
    // flag are copied out first.
    const bool is_directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const std::u16string path = directory + name;
    // An unmovable directory is skipped with everything below it, and the bits of those files stay
    // set.
    if (IsUnmovablePath(pass->Volume, path.c_str())) continue;
    VisitFatFile(pass, scan, path.c_str());
    if (is_directory && !WalkFatDirectory(pass, scan, path + u"\\")) {
      go_on = false;
      break;
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
  pass->SearchHandles[--pass->SearchDepth] = nullptr;
  return go_on;
}

void ScanFat(OfflinePass* pass, int scan) {
  const std::u16string root = std::u16string(pass->Volume->Path) + u"\\";
  // On FAT32 the root directory is a cluster chain like any other directory and can be visited as
  // a file. On FAT it lies in a fixed area outside the data clusters.
  if (pass->Volume->FsKind == FsFat32) VisitFatFile(pass, scan, root.c_str());
  WalkFatDirectory(pass, scan, root);
}

// ---------------------------------------------------------------- NTFS

constexpr int kMaxPathDepth = 64;

// A record's names as the driver reads them: (parent record, name).
using RecordNames = std::vector<std::pair<std::int64_t, std::u16string>>;

// Returns an empty list when the query fails. ERROR_MORE_DATA is accepted, so a record with many
// names yields those that fit in 2048 bytes.
RecordNames NamesOf(OfflineVolume* volume, std::int64_t record) {
  RecordNames names;
  constexpr std::size_t kBytes = 2048;
  std::vector<std::uint64_t> buffer(kBytes / 8);
  const DWORD error = DefragQueryNameInformation(volume->Volume, &volume->Info, record, 0, kBytes, buffer.data());
  if (error != ERROR_SUCCESS && error != ERROR_MORE_DATA) return names;
  const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
  trevfs::NameListHeader header{};
  std::memcpy(&header, bytes, sizeof header);
  std::size_t at = sizeof header;
  for (std::uint32_t i = 0; i < header.Count && at + sizeof(trevfs::NameListEntry) <= kBytes; ++i) {
    trevfs::NameListEntry entry{};
    std::memcpy(&entry, bytes + at, sizeof entry);
    // The stored length is in bytes. It is limited to what remains of the buffer and then halved
    // into UTF-16 units, so a long or cut-off entry is not read past the end.
    const std::size_t units = std::min<std::size_t>(entry.NameLength, kBytes - at - sizeof entry) / sizeof(WCHAR);
    std::u16string name(units, u'\0');
    std::memcpy(name.data(), bytes + at + sizeof entry, units * sizeof(WCHAR));
    names.emplace_back(static_cast<std::int64_t>(entry.ParentRecord), std::move(name));
    if (entry.NextEntryOffset == 0) break;
    // The offset counts from the current entry, not from the start of the buffer; 0 marks the last
    // entry.
    at += entry.NextEntryOffset;
  }
  return names;
}

// The names of the record being classified, read at most once.
class CRecordNames {
 public:
  CRecordNames(OfflineVolume* volume, std::int64_t record) : m_volume(volume), m_record(record) {}
  const RecordNames& Get() {
    // MftKind may need the names for the page file, the hibernation file and the $Extend test, or
    // not at all, so the driver is asked on first use. The flag is separate because an empty list
    // is also a valid answer and must not cause another query.
    if (!m_read) m_names = NamesOf(m_volume, m_record);
    m_read = true;
    return m_names;
  }

 private:
  OfflineVolume* m_volume;
  std::int64_t m_record;
  bool m_read = false;
  RecordNames m_names;
};

// Matches direct children of $Extend only; a file in a folder further down is not recognised here.
bool NameInExtend(const RecordNames& names) {
  for (const auto& [parent, name] : names)
    if (parent == kExtendRecord) return true;
  return false;
}

// Whether one of the names is the path below the volume root
// ("\dir\name"), each folder on the way matched by its own names.
bool NamesSpellPath(OfflineVolume* volume, const RecordNames& names, std::u16string_view path, int depth = 0) {
  // Works from the leaf upwards. For "\dir\name" the last backslash is at 4, so a record named
  // "name" is sought and its parent is checked against "\dir". There the backslash is at 0, and
  // the parent must be the root directory's record.
  const std::size_t slash = path.rfind(u'\\');
  if (slash == std::u16string_view::npos || depth > kMaxPathDepth) return false;
  const std::u16string leaf(path.substr(slash + 1));
  for (const auto& [parent, name] : names) {
    if (_wcsicmp(name.c_str(), leaf.c_str()) != 0) continue;
    if (slash == 0 ? parent == ntfsrec::kRootDirectoryRecord
                   : NamesSpellPath(volume, NamesOf(volume, parent), path.substr(0, slash), depth + 1))
      return true;
  }
  return false;
}

// The page file and the hibernation file are opened by name to learn
// their records; on a volume the support driver has taken over, nothing
// opens by name, so a record whose names spell the path is taken instead.
bool IsNamedFile(OfflineVolume* volume, std::int64_t* known, std::int64_t record, CRecordNames& names,
                 std::u16string_view path) {
  // The value -1 means the record is still unknown. Once a record has matched by its names it is
  // stored, and later streams and records need just this comparison.
  if (*known != -1) return record == *known;
  if (path.size() < 3 || path[1] != u':' || !NamesSpellPath(volume, names.Get(), path.substr(2))) return false;
  *known = record;
  return true;
}

// The order of the tests decides. A stream that is neither data nor index allocation is
// KindAttribute before its record number is looked at, so a bitmap stream of record 0 is an
// attribute while its data stream is KindMft. Record 5, the root directory, is left out of the
// metadata range and falls through to the directory test.
std::uint32_t MftKind(OfflinePass* pass, const OfflineFile* file) {
  OfflineVolume* volume = pass->Volume;
  const std::int64_t record = file->Record;
  std::uint32_t kind = KindOther;
  CRecordNames names(volume, record);
  if (file->Selector.TypeCode != kDataType && file->Selector.TypeCode != kIndexAllocationType) {
    kind = KindAttribute;
  } else if (record >= 1 && record <= 15 && record != 5 && record != kBootRecord && record != kBadClusterRecord) {
    kind = KindMetadata;
  } else if (volume->PageFile[0] != 0 &&
             IsNamedFile(volume, &volume->PageFileRecord, record, names, volume->PageFile)) {
    kind = KindPagefile;
  }
  // Runs even if a kind was found above, so every non-resident stream of the hibernation file
  // counts as metadata, including one just marked as an attribute.
  if (volume->DriveLetter == kSystemDriveLetter) {
    const std::u16string hiberfile = std::u16string(1, volume->DriveLetter) + u":\\Hiberfil.sys";
    if (IsNamedFile(volume, &volume->HiberFileRecord, record, names, hiberfile)) return KindMetadata;
  }
  if (kind != KindOther) return kind;
  if (record == kBootRecord || record == kBadClusterRecord) return KindMetadata;
  if (NameInExtend(names.Get())) return KindMetadata;
  if ((file->Attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return KindDirectory;
  if (record == 0) return KindMft;
  return KindOther;
}

// Takes over the file, like CollectZoneIntruder. The second scan drops $Boot and $BadClus at once,
// because they cannot be moved out of a zone.
void VisitMftStream(OfflinePass* pass, int scan, OfflineFile* file) {
  const std::int64_t record = file->Record;
  const bool fixed = record == kBootRecord || record == kBadClusterRecord;
  if (scan == 2) {
    if (fixed) {
      FreeOfflineFile(pass->Heap, file);
      return;
    }
    CollectZoneIntruder(pass, file);
    return;
  }
  ReportScanProgress(pass, 1, file->Size);
  const std::uint32_t kind = MftKind(pass, file);
  file->Kind = kind;
  // $Boot and $BadClus show in the map but never move and never count free.
  ReportScannedExtents(pass, file, kind, !fixed);
  if (fixed || kind == KindOther || !AddFileToLists(pass->Volume, file)) FreeOfflineFile(pass->Heap, file);
}

// Handles each non-resident stream of the record as a file of its own. Unmovable records are
// skipped before any query, which leaves their clusters marked as used.
void VisitMftRecord(OfflinePass* pass, int scan, std::int64_t record) {
  OfflineVolume* volume = pass->Volume;
  if (IsUnmovableRecord(volume, record)) return;
  std::vector<BYTE> buffer;
  DWORD error = ERROR_MORE_DATA;
  // The size of the list is not known beforehand, so the buffer grows by 4096 bytes per try up to
  // 1 MiB; a record that still does not fit is skipped.
  for (DWORD size = 4096; error == ERROR_MORE_DATA && size <= 1u << 20; size += 4096) {
    buffer.assign(size, 0);
    error = DefragQueryNonResidentAttributes(volume->Volume, &volume->Info, record, size, buffer.data());
  }
  if (error != ERROR_SUCCESS) return;
  trevfs::NonResidentAttributeListHeader header{};
  std::memcpy(&header, buffer.data(), sizeof header);
  const std::size_t room = (buffer.size() - sizeof header) / sizeof(trevfs::AttributeSelector);
  for (std::uint32_t i = 0; i < header.Count && i < room; ++i) {
    trevfs::AttributeSelector selector{};
    std::memcpy(&selector, buffer.data() + sizeof header + i * sizeof selector, sizeof selector);
    OfflineFile* file = NewOfflineFile(pass->Heap);
    if (file == nullptr) return;
    SetFileRecord(file, record, selector);
    // Drops a stream whose extents cannot be read, that comes back under another record number, or
    // that has no clusters to place.
    if (!ReadFileExtents(pass->Heap, volume, file, false) || file->Record != record || file->Extents.Empty()) {
      FreeOfflineFile(pass->Heap, file);
      continue;
    }
    VisitMftStream(pass, scan, file);
  }
}

void ScanMft(OfflinePass* pass, int scan) {
  OfflineVolume* volume = pass->Volume;
  std::vector<BYTE> bitmap;
  DWORD error = ERROR_MORE_DATA;
  DWORD returned = 0;
  // Grows the buffer in 16 KiB steps up to 64 MiB until the whole MFT bitmap fits. If it never
  // does, the scan visits nothing.
  for (DWORD size = 16384; (error == ERROR_MORE_DATA || error == ERROR_INSUFFICIENT_BUFFER) && size <= 64u << 20;
       size += 16384) {
    bitmap.assign(size, 0);
    error = DefragQueryMftBitmap(volume->Volume, &volume->Info, 0, size, bitmap.data(), &returned);
  }
  if (error != ERROR_SUCCESS) return;
  const std::size_t bits = (std::min<std::size_t>(returned, bitmap.size()) - 8) * 8;
  BYTE* map = bitmap.data() + 8;
  map[0] &= 0xFE;  // record 0 comes first
  VisitMftRecord(pass, scan, 0);
  for (std::size_t r = 1; r < bits; ++r) {
    // One bit per record, lowest bit first: record 19 is bit 3 of byte 2. Records not in use are
    // passed over.
    if ((map[r / 8] & (1u << (r % 8))) == 0) continue;
    map[r / 8] &= static_cast<BYTE>(~(1u << (r % 8)));
    if (Cancelled(pass)) return;
    VisitMftRecord(pass, scan, static_cast<std::int64_t>(r));
  }
}

// Attribute access is enough to learn the record and can be granted for a file held open by the
// system. A result of -1 leaves the record unknown, and IsNamedFile then goes by names.
std::int64_t RecordOfPath(OfflineVolume* volume, const std::u16string& path) {
  win::UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  if (!file.Valid()) return -1;
  ULONGLONG reference = 0;
  if (DefragQueryFileId(volume->Volume, file.Get(), &reference) != ERROR_SUCCESS) return -1;
  // The low 48 bits of an NTFS file reference are the record number and the upper 16 a sequence
  // number, so 0x0005000000000027 is record 39.
  return static_cast<std::int64_t>(reference & 0xFFFFFFFFFFFFull);
}

OfflineZone* NewZone(HANDLE heap, const OfflineZone& from) {
  auto* zone = static_cast<OfflineZone*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, sizeof(OfflineZone)));
  if (zone != nullptr) *zone = from;
  return zone;
}

// The zone is stretched before it is copied, so the list receives the final length. The list owns
// the copy, while the pass keeps its own record for RunZonePass.
void AddZone(OfflinePass* pass, OfflineZone* zone) {
  ExtendZoneOverUsed(pass->Volume, zone);
  if (OfflineZone* copy = NewZone(pass->Heap, *zone)) pass->Volume->ZoneList.PushBack(copy);
}

bool ReadEngineDword(const WCHAR* name, DWORD* value) {
  return win::registry::GetDword(HKEY_LOCAL_MACHINE, kEngineServiceKey, name, value) == ERROR_SUCCESS;
}

// Compares the kind exactly, unlike ClustersOfKinds, which takes a bit mask.
OfflineFile* FirstFileOfKind(const OfflineVolume* volume, std::uint32_t kind) {
  for (PassSkipNode* n = volume->FileList.First(); n != nullptr; n = n->Next()) {
    auto* file = static_cast<OfflineFile*>(n->Item());
    if (file->Kind == kind) return file;
  }
  return nullptr;
}

}  // namespace

void ReadPageFileName(OfflineVolume* volume) {
  volume->PageFile[0] = 0;
  const WCHAR letter = UpperLetter(volume->DriveLetter);
  std::u16string found;
  for (const std::u16string& entry : ReadPagingFiles()) {
    // An entry for the volume's own drive wins and ends the search, while a "?" entry is only
    // remembered in case none follows. The name is cut at the first space: "C:\pagefile.sys 1024
    // 2048" gives "C:\pagefile.sys".
    if (letter != 0 && UpperLetter(entry[0]) == letter) {
      found = std::u16string(entry.substr(0, entry.find(u' ')));
      break;
    }
    if (entry[0] == u'?') found = std::u16string(entry.substr(0, entry.find(u' ')));
  }
  if (!found.empty() && found[0] == u'?') {
    // "?:\pagefile.sys" names the page file of whatever volume has one. On
    // NTFS the driver may already hold the volume, where no name opens: the
    // MFT walk then finds the file by its names, or finds none.
    found[0] = letter;
    if (letter == 0 || (!IsNtfsKind(volume->FsKind) && GetFileAttributesW(found.c_str()) == INVALID_FILE_ATTRIBUTES))
      found.clear();
  }
  // A name that does not fit with its terminator is dropped rather than cut, as a shortened name
  // would match the wrong file.
  if (found.size() >= kOfflinePageFileUnits) found.clear();
  std::memcpy(volume->PageFile, found.c_str(), (found.size() + 1) * sizeof(WCHAR));
  if (IsNtfsKind(volume->FsKind) && !found.empty()) volume->PageFileRecord = RecordOfPath(volume, found);
}

void ReadHiberFileRecord(OfflineVolume* volume) {
  if (!IsNtfsKind(volume->FsKind) || volume->DriveLetter != kSystemDriveLetter) return;
  const std::u16string path = std::u16string(1, volume->DriveLetter) + u":\\Hiberfil.sys";
  volume->HiberFileRecord = RecordOfPath(volume, path);
}

void ScanVolume(OfflinePass* pass, int scan) {
  pass->RunningTotal = 0;
  // Starting at 50 keeps the second scan from repeating the value at which the first may have
  // ended.
  pass->LastPercent = scan == 2 ? 50 : 0;
  if (IsFatKind(pass->Volume->FsKind)) {
    ScanFat(pass, scan);
  } else {
    ScanMft(pass, scan);
  }
}

// Aims at the middle of the volume. With 1000 clusters and a size of 100 the search starts at 450;
// a start found at 950 would end at 1049, so the zone becomes 900-999. Without a page file a
// single cluster before the middle remains, because the later zones are placed relative to this
// one.
void ComputePagefileZone(const OfflineVolume* volume, std::int64_t r, OfflineZone* zone) {
  const std::int64_t total = volume->TotalClusters;
  zone->HasUsed = false;
  if (r > 0) {
    zone->Start = NextFreeCluster(volume, total / 2 - r / 2);
    zone->End = zone->Start + r - 1;
    if (zone->End >= total) {
      zone->Start = total - r;
      zone->End = zone->Start + r - 1;
    }
  } else {
    zone->Start = zone->End = total / 2 - 1;
  }
}

void ComputeMftZone(const MftZoneFacts& facts, OfflineZone* pagefile, OfflineZone* mft) {
  const std::int64_t total = facts.TotalClusters;
  const std::int64_t bpc = std::max<DWORD>(facts.BytesPerCluster, 1);
  const std::int64_t m = facts.MftClusters + 5;
  mft->HasUsed = false;
  // A third of the way into the volume, but at most 3 GiB from its start: cluster 786,432 with
  // 4096-byte clusters.
  mft->Start = std::min<std::int64_t>(total / 3, 0xC0000000ll / bpc);
  std::int64_t size;
  if (facts.HasZoneSetting) {
    size = facts.ZoneSetting;
  } else {
    // Adds 50 MiB to the need and rounds up to a multiple of 512 MiB, with a tenth of the volume
    // as the limit. With 4096-byte clusters, 20,000 clusters become 32,800 and then 131,072. Where
    // this is not above the need, or on FsNtfsNoSparse, the line below uses the need itself.
    const std::int64_t step = (512ll << 20) / bpc;
    const std::int64_t wanted = m + 0x3200000ll / bpc;
    size = std::min<std::int64_t>((wanted + step - 1) / step * step, total / 10);
  }
  mft->End = (facts.FsKind == FsNtfs2000 || facts.FsKind == FsNtfsXp) && m < size ? mft->Start + size : mft->Start + m;
  const auto inside = [&](std::int64_t lcn) { return lcn >= pagefile->Start && lcn <= pagefile->End; };
  const bool covers = mft->Start <= pagefile->Start && mft->End >= pagefile->End;
  if (inside(mft->Start) || inside(mft->End) || covers) {
    // On a collision the MFT zone goes directly before the page file zone. With a page file zone
    // of 45,000-54,999, an MFT start of 33,333 and a need of 20,000, the end becomes 44,999; only
    // 11,667 clusters remain, so the start drops to 25,000. If the need does not fit there at all,
    // the MFT zone begins at 0 and the page file zone is moved behind it with its length kept.
    mft->End = pagefile->Start - 1;
    if (mft->Start > mft->End) mft->Start = mft->End;
    if (mft->End - mft->Start + 1 < m) {
      if (mft->End - m + 1 < 0) {
        const std::int64_t length = pagefile->End - pagefile->Start;
        mft->Start = 0;
        mft->End = m - 1;
        pagefile->Start = mft->End + 1;
        pagefile->End = pagefile->Start + length;
      } else {
        mft->Start = mft->End - m + 1;
      }
    }
  }
}

void ComputeMetadataZone(const OfflineVolume* volume, const OfflineZone& pagefile, std::int64_t metadata_clusters,
                         OfflineZone* zone) {
  zone->HasUsed = false;
  // Uses the page file zone as it stands after ComputeMftZone may have moved it, so it has to be
  // computed later. With no metadata the end falls one before the start, which is an empty zone.
  zone->Start = pagefile.End + 1;
  if (IsNtfsKind(volume->FsKind)) zone->Start = NextFreeCluster(volume, zone->Start);
  zone->End = zone->Start - 1 + metadata_clusters;
}

void ComputeDirectoriesZone(const OfflineVolume* volume, const OfflineZone& metadata, std::int64_t directory_clusters,
                            OfflineZone* zone) {
  zone->HasUsed = false;
  zone->Start = NextFreeCluster(volume, metadata.End + 1);
  zone->End = zone->Start - 1 + directory_clusters;
}

// Every used cluster met pushes the end out by one, and the added clusters are tested too, so the
// zone keeps as many free clusters as it was long. For 100-109 with 103, 104 and 111 used, the end
// goes to 111 and then 112. At the end of the volume the growth stops and the zone may hold less.
void ExtendZoneOverUsed(const OfflineVolume* volume, OfflineZone* zone) {
  const std::int64_t last = volume->TotalClusters - 1;
  for (std::int64_t lcn = std::max<std::int64_t>(zone->Start, 0); lcn <= zone->End && lcn <= last; ++lcn) {
    if (!BitmapTest(volume->Bitmap, lcn)) continue;
    zone->HasUsed = true;
    if (zone->End < last) ++zone->End;
  }
}

// The kinds act as bits here: KindAttribute is 6 and contains KindMetadata, 2, so asking for
// metadata also counts the attribute streams, and the metadata zone gets room for both.
std::int64_t ClustersOfKinds(const OfflineVolume* volume, std::uint32_t kinds) {
  std::int64_t sum = 0;
  for (PassSkipNode* n = volume->FileList.First(); n != nullptr; n = n->Next()) {
    auto* file = static_cast<OfflineFile*>(n->Item());
    if ((file->Kind & kinds) != 0) sum += file->Size;
  }
  return sum;
}

void LayOutZones(OfflinePass* pass) {
  OfflineVolume* volume = pass->Volume;
  OfflineZone* pagefile = pass->Zones[ZonePagefile];
  OfflineZone* mft = pass->Zones[ZoneMft];
  OfflineZone* metadata = pass->Zones[ZoneMetadata];
  OfflineZone* directories = pass->Zones[ZoneDirectories];
  const OfflineFile* page = FirstFileOfKind(volume, KindPagefile);
  // Computed even when the page file is not to be moved, since the MFT and metadata zones are
  // placed around it.
  ComputePagefileZone(volume, page != nullptr ? page->Size : 0, pagefile);
  if ((pass->Flags & PassPagefile) != 0 && (volume->PageFile[0] != 0 || volume->PageFileRecord != -1))
    AddZone(pass, pagefile);
  if ((pass->Flags & PassSystemFiles) != 0 && IsNtfsKind(volume->FsKind)) {
    // Reads the MFT's data stream from record 0 to get its current size. If that fails, no MFT
    // zone is laid out, but the zones below still are.
    OfflineFile* file = NewOfflineFile(pass->Heap);
    if (file != nullptr) {
      SetFileRecord(file, 0, trevfs::AttributeSelector{kDataType, 0, 0});
      file->Kind = KindMft;
      if (ReadFileExtents(pass->Heap, volume, file, false)) {
        MftZoneFacts facts{volume->TotalClusters, volume->BytesPerCluster, file->Size, volume->FsKind, false, 0};
        facts.HasZoneSetting = ReadEngineDword(u"NumMftZoneClusters", &facts.ZoneSetting);
        ComputeMftZone(facts, pagefile, mft);
        AddZone(pass, mft);
        if (!AddFileToLists(volume, file)) FreeOfflineFile(pass->Heap, file);
      } else {
        FreeOfflineFile(pass->Heap, file);
      }
    }
  }
  // Computed whatever the flags say, because the directories zone begins after it; it joins the
  // zone list only if system files are wanted and there are some.
  ComputeMetadataZone(volume, *pagefile, ClustersOfKinds(volume, KindMetadata), metadata);
  if ((pass->Flags & PassSystemFiles) != 0 && ClustersOfKinds(volume, KindMetadata) > 0) AddZone(pass, metadata);
  if ((pass->Flags & PassDirectories) != 0) {
    ComputeDirectoriesZone(volume, *metadata, ClustersOfKinds(volume, KindDirectory), directories);
    AddZone(pass, directories);
  }
}

// OfflinePassRun passes phase 1 before the moves and 0 after them. Kinds are compared exactly, so
// attributes are counted apart from metadata, and page file and other files are left out. On NTFS
// each stream in the list counts as a file.
void ReportPassStatistics(OfflinePass* pass, int phase) {
  DWORD files[4] = {}, fragments[4] = {};
  for (PassSkipNode* n = pass->Volume->FileList.First(); n != nullptr; n = n->Next()) {
    auto* file = static_cast<OfflineFile*>(n->Item());
    const int slot = file->Kind == KindMft         ? 0
                     : file->Kind == KindMetadata  ? 1
                     : file->Kind == KindAttribute ? 2
                     : file->Kind == KindDirectory ? 3
                                                   : -1;
    if (slot < 0) continue;
    ++files[slot];
    fragments[slot] += FragmentsOf(file);
  }
  if (pass->Callbacks.OnStatistics)
    pass->Callbacks.OnStatistics(pass->User, phase, files[0], fragments[0], files[1], fragments[1], files[2],
                                 fragments[2], files[3], fragments[3]);
}

// Relies on the first scan having cleared the bits of movable files: what is still set belongs to
// unmovable files, $Boot, $BadClus or clusters no scanned file accounted for. Adjacent clusters
// are joined, so used clusters 5, 6 and 7 are reported once, as 5 with a length of 3.
void ReportUnmovableRuns(OfflinePass* pass) {
  const OfflineVolume* volume = pass->Volume;
  const std::int64_t total = volume->TotalClusters;
  for (std::int64_t lcn = 0; lcn < total;) {
    if (!BitmapTest(volume->Bitmap, lcn)) {
      ++lcn;
      continue;
    }
    std::int64_t end = lcn;
    while (end < total && BitmapTest(volume->Bitmap, end)) ++end;
    if (pass->Callbacks.OnRunAdded) pass->Callbacks.OnRunAdded(pass->User, lcn, end - lcn, KindUnmovable);
    lcn = end;
  }
}
