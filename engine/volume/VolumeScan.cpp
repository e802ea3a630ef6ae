// The scan: every file and directory of a FAT-family volume by walking its
// directories, every non-resident attribute of an NTFS volume by walking
// its file records from the highest in use downward. Each record is
// classified, its runs are read and drawn into the disk map, it is counted
// into the statistics and, in model mode, kept with the extents of the
// loaded region.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "driver/contract/NtfsLayout.h"
#include "engine/base/PagingFiles.h"
#include "engine/volume/FileExtentQueries.h"
#include "engine/volume/Volume.h"
#include "engine/volume/defragapi/include/ListQueries.h"
#include "engine/volume/defragapi/include/RecordReadScope.h"
#include "win/handles.h"
#include "win/littleendian.h"
#include "win/registry.h"
#include "win/strings.h"

namespace {

constexpr std::uint32_t kTypeAttributeList = 0x20;
constexpr std::uint32_t kTypeData = 0x80;
constexpr std::uint32_t kTypeIndexAllocation = 0xA0;
constexpr std::uint32_t kTypeBitmap = 0xB0;
constexpr std::uint32_t kTypeReparse = 0xF0;
// These three values equal the Win32 FILE_ATTRIBUTE bits for compressed, sparse and encrypted
// files, so they can be tested directly against the FileAttributes of a record.
constexpr DWORD kAttrCompressed = 0x800;
constexpr DWORD kAttrSparse = 0x200;
constexpr DWORD kAttrEncrypted = 0x4000;
constexpr std::uint32_t kLastSystemRecord = 15;
constexpr std::uint32_t kPageFileBufferBytes = 4096;
constexpr std::size_t kMaxScanPath = 513;

FILETIME ToFileTime(std::uint64_t value) {
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// The extent pair i of a reply.
void PairAt(const std::uint8_t* reply, std::uint32_t i, std::uint64_t& next, std::uint64_t& lcn) {
  // A reply holds a 4-byte pair count at offset 0, the starting virtual cluster at 8 and 16-byte
  // pairs from 16 on, so pair 2 has its next virtual cluster at 48 and its disk cluster at 56. A
  // pair carries only its end; its start is the end of the pair before it.
  next = win::Get64(reply + 16 + 16ull * i);
  lcn = win::Get64(reply + 24 + 16ull * i);
}

// Type 0 means that no particular attribute was selected. Attribute lists, bitmaps and reparse
// data are accepted on kFsNtfs only.
bool AcceptedType(std::uint32_t code, std::uint32_t type) {
  if (type == 0 || type == kTypeData || type == kTypeIndexAllocation) return true;
  return code == kFsNtfs && (type == kTypeAttributeList || type == kTypeBitmap || type == kTypeReparse);
}

}  // namespace

// With 4096-byte clusters a raw 0 becomes 1048576. If the cluster size is 0 the result stays 0,
// which AddExtentList takes as the end of usable pairs.
std::uint64_t CVolume::ReadNextVcn(std::uint64_t raw) const {
  // A next virtual cluster of 0 stands for the 4 GiB end of a FAT file.
  if (raw == 0) return m_bytesPerCluster != 0 ? 4294967296ull / m_bytesPerCluster : 0;
  return raw;
}

// The tests run from strongest to weakest: a directory is never judged by age, and a creation or
// write time after m_volatileTime is enough for the recent class.
std::uint32_t CVolume::AgeClass(DWORD attributes, const FILETIME& created, const FILETIME& written) const {
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return kKindDirectory;
  if (CompareFileTime(&created, &m_volatileTime) > 0 || CompareFileTime(&written, &m_volatileTime) > 0) {
    return kKindRecentlyModified;
  }
  // Only the write time counts here, so a file created after m_warehouseTime but last written
  // before it is still rarely modified.
  if (CompareFileTime(&written, &m_warehouseTime) > 0) return kKindOccasionallyModified;
  return kKindRarelyModified;
}

// Without a model the caller's scratch object serves as the record and vanishes with the caller;
// with one, the stored copy is returned. Callers must fill the returned object, not the scratch,
// and give up on null.
CFileOb* CVolume::NewRecord(CFileOb& scratch) {
  scratch = CFileOb();
  if (m_keepModel == 0) return &scratch;
  CFileOb* stored = m_files.Add(scratch);
  // A record the model cannot keep would be a file the operation never
  // sees: the scan ends with an error instead.
  if (stored == nullptr && m_scanError == 0) m_scanError = ERROR_NOT_ENOUGH_MEMORY;
  return stored;
}

void CVolume::ReportPercent(std::uint32_t percent) {
  // Progress only rises: a value equal to or below the last one is dropped. 0xFFFFFFFF means
  // nothing has been reported yet, so that even 0 gets through.
  if (m_lastPercent != 0xFFFFFFFFu && percent <= m_lastPercent) return;
  m_lastPercent = percent;
  if (m_percent != nullptr) m_percent(m_percentUserData, percent);
}

std::uint64_t CVolume::FirstMftCluster() {
  const std::u16string path = m_mountPoint + u"$Mft";
  // Desired access 0 opens the file for metadata queries only, which is all the extent lookup
  // needs.
  HANDLE mft = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (mft == INVALID_HANDLE_VALUE) return kNone;
  std::uint64_t vcn = 0, first = kNone, contiguous = 0, covered = 0;
  const bool found = QueryFileExtents(mft, vcn, first, contiguous, covered);
  CloseHandle(mft);
  return found ? first : kNone;
}

int CVolume::StartRegionLoading(bool keepModel, PercentCallback percent, void* userData) {
  m_keepModel = keepModel ? 1 : 0;
  m_percent = percent;
  m_percentUserData = userData;
  m_scanError = 0;
  m_scanComplete = false;
  // The cached parent belongs to a record number. Resetting that number makes the first attribute
  // of this scan ask again instead of reusing an answer from an earlier scan.
  m_parentOfRecord = 0xFFFFFFFFu;
  m_openByIdProven = false;
  if (m_keepModel != 0) {
    m_currentRegion = 0;
    if (m_fileSystem == kFsNtfs) {
      const std::uint64_t mft = FirstMftCluster();
      if (mft != kNone) m_currentRegion = RegionOf(mft);
    }
    // The loaded regions are a bit mask: with the MFT in region 3 the mask is 8. Region 0 is the
    // start when the volume is not kFsNtfs or the MFT cannot be located.
    m_loadedRegions = 1u << m_currentRegion;
    m_diskMap.ClearRange(GetCurrentRegionStart(), m_regionSize);
  } else {
    m_diskMap.ClearRange(0, m_totalClusters);
  }

  if (IsFatFamily()) {
    ScanDirectory(m_mountPoint.empty() ? m_volumeGuid : m_mountPoint);
  } else if (IsNtfs()) {
    ScanFileRecords();
    const std::uint64_t zoneStart = m_bitmaps.GetZoneStart(), zoneEnd = m_bitmaps.GetZoneEnd();
    // The zone end is inclusive, hence the + 1: a zone from 500 to 599 is drawn as 100 clusters.
    // The check before it keeps the unsigned subtraction from wrapping.
    if (zoneEnd >= zoneStart) m_diskMap.AddRun(kKindMftZone, zoneStart, zoneEnd - zoneStart + 1, false, false);
  } else {
    return 0;
  }

  std::uint64_t start = 0, length = 0;
  // This must follow the scan. AddExtentList clears the unmovable bits under files that can be
  // moved, so the runs found here are the clusters no such file claimed.
  while (start < m_totalClusters && m_bitmaps.NextUnmovableRun(start, length)) {
    m_diskMap.AddRun(kKindExcluded, start, length, false, false);
    m_statistics.AddSize(kKindExcluded, length);
    start += length;
  }
  ComputeFreeSpaceStatistics(true);
  if (!StopRequested()) LoadPageFiles();
  ReportPercent(100);
  // Completeness is stricter than the return value: it also needs a kept model and a scan that was
  // not stopped.
  m_scanComplete = m_keepModel != 0 && m_scanError == 0 && !StopRequested();
  // A record that could not be kept fails the scan; a stop does not.
  return m_scanError == 0 ? 1 : 0;
}

int CVolume::ScanDirectory(const std::u16string& path) {
  if (path.size() == 3 && (m_fileSystem == kFsFat32 || m_fileSystem == kFsExFat)) {
    // FAT32 and exFAT keep the root directory in a cluster chain of its own.
    HANDLE root = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (root != INVALID_HANDLE_VALUE) {
      BY_HANDLE_FILE_INFORMATION info{};
      GetFileInformationByHandle(root, &info);
      CloseHandle(root);
      // The root does not appear as an entry in its own listing, so its find data is assembled by
      // hand and AddFatFile can treat it like any other directory.
      m_findData = WIN32_FIND_DATAW{};
      m_findData.ftCreationTime = info.ftCreationTime;
      m_findData.ftLastAccessTime = info.ftLastAccessTime;
      m_findData.ftLastWriteTime = info.ftLastWriteTime;
      m_findData.nFileSizeHigh = info.nFileSizeHigh;
      m_findData.nFileSizeLow = info.nFileSizeLow;
      const DWORD attributes = GetFileAttributesW(path.c_str());
      m_findData.dwFileAttributes = attributes == INVALID_FILE_ATTRIBUTES ? FILE_ATTRIBUTE_DIRECTORY : attributes;
      AddFatFile(path);
    }
  }
  const std::u16string base = !path.empty() && path.back() == u'\\' ? path : path + u"\\";
  // On Windows this pattern matches names without a dot as well.
  const std::u16string pattern = base + u"*.*";
  if (pattern.size() >= kMaxScanPath) return 0;
  HANDLE find = FindFirstFileW(pattern.c_str(), &m_findData);
  if (find == INVALID_HANDLE_VALUE) return 0;
  int result = 1;
  do {
    if (StopRequested()) {
      result = 0;
      break;
    }
    const std::u16string name = m_findData.cFileName;
    // In a do-while loop, continue still runs the FindNextFileW condition, so skipped names
    // advance the search.
    if (name == u"." || name == u"..") continue;
    const std::u16string child = base + name;
    if (child.size() >= kMaxScanPath) continue;
    // The recursion below reuses m_findData for its own search. The directory flag is therefore
    // saved, and the entry added, before descending.
    const bool directory = (m_findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    AddFatFile(child);
    if (directory && ScanDirectory(child) == 0) {
      result = 0;
      break;
    }
  } while (FindNextFileW(find, &m_findData));
  FindClose(find);
  return result;
}

// Times, size and attributes come from m_findData, which must still describe the given path. The
// file is classified, opened, and its extents read reply by reply into the map before it is
// counted.
int CVolume::AddFatFile(const std::u16string& path) {
  CFileOb scratch;
  CFileOb* file = NewRecord(scratch);
  if (file == nullptr) return 0;
  file->SetNameNode(m_names.FindPath(path));
  const bool directory = (m_findData.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  std::uint32_t kind;
  // An exclusion wins over the boot layout, and the layout is consulted only for files; a
  // directory goes to AgeClass even if the layout contains its name.
  if (m_exclusions.Contains(path)) {
    kind = kKindExcluded;
  } else if (directory || m_layout == nullptr || !m_layout->ContainsName(path)) {
    kind = AgeClass(m_findData.dwFileAttributes, m_findData.ftCreationTime, m_findData.ftLastWriteTime);
  } else {
    kind = kKindBoot;
  }
  file->SetKind(kind);

  HANDLE handle = INVALID_HANDLE_VALUE;
  if (kind == kKindExcluded) {
    file->SetUnmovable(true);
  } else if ((handle = OpenFileObject(path, directory)) == INVALID_HANDLE_VALUE) {
    file->SetUnmovable(true);
  } else {
    const std::uint64_t size = (std::uint64_t{m_findData.nFileSizeHigh} << 32) | m_findData.nFileSizeLow;
    // The size is rounded up to whole clusters: 10000 bytes in 4096-byte clusters give 3. A
    // directory gets the largest value for now and its real cluster count after the extents are
    // read.
    file->SetVcnSpan(directory ? ~0ull : (size + m_bytesPerCluster - 1) / m_bytesPerCluster);
    ExtentIngestState state;
    DWORD answer = ERROR_MORE_DATA;
    bool stopped = false;
    // AddExtentList advances state.nextVcn, so each further query resumes where the previous reply
    // ended. The answer starts as ERROR_MORE_DATA to let the first query run.
    while (answer == ERROR_MORE_DATA) {
      if (StopRequested()) {
        stopped = true;
        break;
      }
      DWORD returned = 0;
      answer = DefragOnlineQueryExtentInformation(handle, state.nextVcn, kExtentBufferBytes, m_extentBuffer, &returned);
      // End of file is a normal finish: the totals gathered so far, zero for an empty file, are
      // still stored.
      if (answer == ERROR_HANDLE_EOF) break;
      if (answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA) {
        CloseHandle(handle);
        file->SetUnmovable(true);
        return 0;
      }
      AddExtentList(*file, kind, state, m_extentBuffer);
    }
    if (!stopped) {
      file->SetFragments(state.fragments);
      file->SetAllocatedClusters(state.clusters);
      if (directory) file->SetVcnSpan(state.clusters);
      m_clustersScanned += state.clusters;
      // On FAT volumes progress follows clusters rather than files: 500 of 2000 clusters scanned
      // is 25 percent.
      if (m_totalClusters != 0) ReportPercent(static_cast<std::uint32_t>(m_clustersScanned * 100 / m_totalClusters));
    }
  }
  m_statistics.AddFile(m_driver, m_volume, &m_volumeInfo, *file, m_layoutMode);
  if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  return 1;
}

int CVolume::ScanFileRecords() {
  const std::uint32_t perRecord = m_volumeInfo.Volume.BytesPerFileRecordSegment;
  if (perRecord == 0) return 1;
  // The count lies one above the number of whole records: 262144 valid bytes in 1024-byte records
  // give 257. The walk starts there and FindLastUsedRecord steps down to the first record in use.
  const std::uint64_t count =
      static_cast<std::uint64_t>(m_volumeInfo.Volume.MftValidDataLength.QuadPart) / perRecord + 1;
  const std::uint64_t base = std::max<std::uint64_t>(count, 1);
  std::uint32_t number = static_cast<std::uint32_t>(std::min<std::uint64_t>(count, 0xFFFFFFFFull));
  while (!StopRequested()) {
    // Every question about one record within this block is answered from
    // one read of it.
    defragapi::CRecordReadScope oneRecord;
    const std::uint32_t record = FindLastUsedRecord(number);
    LoadFileRecord(record);
    // Record 0 is loaded before the loop ends, so the MFT itself is included. Leaving here also
    // keeps record - 1 from wrapping around.
    if (record == 0) return 1;
    // The walk goes downward, so progress is what lies above the current record: record 250 with a
    // base of 1000 reports 75.
    ReportPercent(static_cast<std::uint32_t>(100 - std::uint64_t{record} * 100 / base));
    number = record - 1;
  }
  return 0;
}

std::uint32_t CVolume::FindLastUsedRecord(std::uint32_t start) {
  std::uint8_t reply[32];
  // The counter is signed and 64 bits wide so that it can pass below 0 and end the loop; an
  // unsigned one would wrap and run on.
  for (std::int64_t n = start; n >= 0; --n) {
    trevfs::AttributeInformation information{};
    DWORD returned = 0;
    const DWORD answer = DefragQueryExtentInformationEx(m_volume, &m_volumeInfo, static_cast<std::uint64_t>(n), nullptr,
                                                        0, sizeof reply, reply, &returned, &information);
    // Only the record number is wanted, so a reply too small for all extents is as good as a full
    // one. The number is taken from the answer, which need not equal n.
    if (answer == ERROR_SUCCESS || answer == ERROR_MORE_DATA) return information.RecordNumber;
    // A record without the default stream may still have other non-resident attributes, so the
    // attribute list is asked before moving down.
    if (answer == ERROR_FILE_NOT_FOUND) {
      const DWORD listed =
          DefragQueryNonResidentAttributes(m_volume, &m_volumeInfo, static_cast<std::uint64_t>(n), sizeof reply, reply);
      if (listed == ERROR_SUCCESS || listed == ERROR_MORE_DATA) return static_cast<std::uint32_t>(n);
    }
  }
  return 0;
}

// Each accepted attribute becomes a file object of its own. A record with none gets a single
// object from an empty selector, so it is not lost from the statistics.
void CVolume::LoadFileRecord(std::uint32_t record) {
  DWORD answer;
  // Only the list's entries are read: the rest of the buffer need not be cleared on every record.
  while ((answer = defragapi::QueryNonResidentAttributeList(m_volume, &m_volumeInfo, record, m_attributeBufferSize,
                                                            m_attributeBuffer, false)) == ERROR_MORE_DATA) {
    // The old contents are not copied because the query is repeated from the start. The enlarged
    // buffer stays for later records, so growth is paid for once.
    std::free(m_attributeBuffer);
    m_attributeBufferSize += kAttributeBufferStep;
    m_attributeBuffer = static_cast<std::uint8_t*>(std::calloc(1, m_attributeBufferSize));
    if (m_attributeBuffer == nullptr) {
      m_attributeBufferSize = 0;
      if (m_scanError == 0) m_scanError = ERROR_NOT_ENOUGH_MEMORY;
      return;
    }
  }
  std::uint32_t count = 0;
  if (answer == ERROR_SUCCESS) {
    // The count sits in the first 4 bytes and the 8-byte entries begin at offset 8. Capping it by
    // the buffer size, 127 entries for 1024 bytes, keeps the loop from reading past the end.
    count = std::min<std::uint32_t>(win::Get32(m_attributeBuffer), (m_attributeBufferSize - 8) / 8);
  }
  bool loaded = false;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (StopRequested()) return;
    trevfs::AttributeSelector selector;
    std::memcpy(&selector, m_attributeBuffer + 8 + 8ull * i, sizeof selector);
    // A zero type must not reach LoadAttribute from here, because there it stands for the default
    // stream.
    if (selector.TypeCode == 0 || !AcceptedType(m_fileSystem, selector.TypeCode)) continue;
    LoadAttribute(record, selector);
    loaded = true;
  }
  if (!loaded && !StopRequested()) LoadAttribute(record, trevfs::AttributeSelector{});
}

void CVolume::LoadAttribute(std::uint32_t record, const trevfs::AttributeSelector& selector) {
  CFileOb scratch;
  CFileOb* file = NewRecord(scratch);
  if (file == nullptr) return;
  // Here 0xFFFFFFFF means not classified yet. The two values can part later: kind decides how runs
  // are drawn and turns to excluded when a probe fails, while stored keeps the original class for
  // the tests after the loop.
  std::uint32_t kind = 0xFFFFFFFFu;
  std::uint32_t stored = 0xFFFFFFFFu;
  std::uint64_t parent = kNone;
  bool parentKnown = false;
  auto readParent = [&] {
    if (parentKnown) return;
    parentKnown = true;
    // All attributes of a record share its parent: ask the name list once.
    if (m_parentOfRecord != record) {
      m_parentRecord = file->QueryParentRecord(m_volume, &m_volumeInfo);
      m_parentOfRecord = record;
    }
    parent = m_parentRecord;
  };
  const trevfs::AttributeSelector* asked = selector.TypeCode == 0 ? nullptr : &selector;
  ExtentIngestState state;
  bool first = true;
  DWORD status = ERROR_MORE_DATA;
  // The thread's last error is cleared so that the check after the loop can tell whether a call on
  // the way has set one.
  SetLastError(ERROR_SUCCESS);
  while (status == ERROR_MORE_DATA) {
    if (StopRequested()) return;
    trevfs::AttributeInformation information{};
    DWORD returned = 0;
    status = DefragQueryExtentInformationEx(m_volume, &m_volumeInfo, record, asked, state.nextVcn, kExtentBufferBytes,
                                            m_extentBuffer, &returned, &information);
    // Without a usable reply the reference holds only the record number, with no sequence. The
    // parent is still read, because it can mark the record as metadata after the loop.
    if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA && status != ERROR_HANDLE_EOF) {
      if (!file->HasFileReference()) file->SetFileReference(record);
      readParent();
      break;
    }
    // End of file still delivers the record's information, so an attribute without runs is
    // classified and counted like the others.
    if (status == ERROR_HANDLE_EOF) status = ERROR_SUCCESS;
    if (information.RecordNumber != record) break;
    if (first) {
      first = false;
      // The record number fills the low 32 bits and SequenceShifted the high 32, so neither
      // disturbs the other.
      file->SetFileReference(record | (std::uint64_t{information.SequenceShifted} << 32));
      // The attribute has to be set before SetStreamName, which reads the type and name ordinal
      // from the file object, and the parent has to be known before ClassifyRecord is called.
      file->SetAttribute(selector);
      SetStreamName(*file);
      readParent();
      kind = stored = ClassifyRecord(file->GetFileReference(), selector, parent, information);
      file->SetKind(kind);
      // An excluded record leaves before its runs are read, so it ends with no clusters. Record 0
      // continues even when excluded.
      if (kind == kKindExcluded && record != 0) break;
      // Compressed units move whole; a sparse file's runs move as ordinary runs.
      if ((information.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        if ((information.FileAttributes & kAttrCompressed) != 0) {
          file->SetCompressed(true);
        } else if ((information.FileAttributes & kAttrSparse) != 0) {
          file->SetSparse(true);
        }
      }
      const std::uint64_t size = (std::uint64_t{information.SizeHigh} << 32) | information.SizeLow;
      // This size-based span must be in place before AddExtentList, which derives its cut-off from
      // it.
      file->SetVcnSpan((size + m_bytesPerCluster - 1) / m_bytesPerCluster);
      if (m_fileSystem == kFsNtfs || (kind != kKindMft && kind != kKindMetadata)) {
        if (!ProbeOpen(*file, kind)) {
          if (kind != kKindMetadata) {
            status = GetLastError();
            kind = kKindExcluded;
          }
          // The flag has to be set before AddExtentList, which clears the unmovable bits under the
          // runs of a file that is not marked.
          file->SetUnmovable(true);
        }
      }
      if (record == 1) file->SetUnmovable(true);
      if (m_fileSystem == kFsNtfs2000 && (information.FileAttributes & kAttrEncrypted) != 0) {
        status = ERROR_ACCESS_DENIED;
        SetLastError(ERROR_ACCESS_DENIED);
        break;
      }
    }
    // The pair count is recomputed from the bytes returned and written over the one in the reply:
    // 48 bytes are a 16-byte header and 2 pairs. AddExtentList then reads no pair that was not
    // delivered.
    const std::uint32_t runs = returned >= 16 ? (returned - 16) / 16 : 0;
    std::memcpy(m_extentBuffer, &runs, 4);
    AddExtentList(*file, kind, state, m_extentBuffer);
  }
  if (GetLastError() == ERROR_SUCCESS && status != ERROR_SUCCESS) SetLastError(status);
  file->SetFragments(state.fragments);
  file->SetAllocatedClusters(state.clusters);
  // The span now follows the highest virtual cluster seen, holes included, instead of the size. An
  // attribute without any run gets 1.
  if (m_fileSystem == kFsNtfs) file->SetVcnSpan(state.lastVcn == kNone ? 1 : state.lastVcn + 1);
  if (stored == 0xFFFFFFFFu && parent <= kLastSystemRecord && parent != ntfsrec::kRootDirectoryRecord) {
    stored = kKindMetadata;
    file->SetKind(stored);
  }
  if (status != ERROR_SUCCESS) file->SetUnmovable(true);
  if (m_fileSystem == kFsNtfs2000 && (stored == kKindMft || stored == kKindMetadata || stored == kKindExcluded)) {
    file->SetUnmovable(true);
  }
  m_statistics.AddFile(m_driver, m_volume, &m_volumeInfo, *file, m_layoutMode);
}

// This only tests whether the file can be opened; the handle is closed at once. On failure the
// last error is left for LoadAttribute to pick up.
bool CVolume::ProbeOpen(const CFileOb& file, std::uint32_t kind) {
  // The driver opens an in-use base record by its reference with no access
  // check and no sharing conflict; the record just read is in use and its
  // sequence number is the one asked for. Once one such open has succeeded
  // in this scan, another ordinary record's unnamed stream opens as well:
  // its record has answered already. Metadata, the MFT and named streams
  // are still opened.
  const bool ordinary =
      file.HasFileReference() && kind != kKindMft && kind != kKindMetadata && file.GetStreamSuffix().empty();
  if (ordinary && m_openByIdProven) {
    SetLastError(ERROR_SUCCESS);
    return true;
  }
  HANDLE opened = INVALID_HANDLE_VALUE;
  if (ordinary && DefragOpenFile(m_driver, m_volume, file.GetFileReference(), &opened) == ERROR_SUCCESS) {
    m_openByIdProven = true;
    SetLastError(ERROR_SUCCESS);
  } else {
    opened = file.Open(m_driver, m_volume, m_mountPoint, &m_volumeInfo);
    if (opened == INVALID_HANDLE_VALUE) return false;
  }
  CloseHandle(opened);
  return true;
}

std::uint32_t CVolume::ClassifyRecord(std::uint64_t fileReference, const trevfs::AttributeSelector& selector,
                                      std::uint64_t parent, const trevfs::AttributeInformation& information) const {
  const std::uint32_t record = static_cast<std::uint32_t>(fileReference);
  const std::uint32_t type = selector.TypeCode;
  // The order decides overlaps: exclusions come first, then the MFT data. Record 0 with type 0x80
  // is the MFT, while its bitmap, 0xB0, falls through to metadata.
  if (m_exclusions.ContainsKey(record)) return kKindExcluded;
  if (record == 0 && type == kTypeData) return kKindMft;
  if ((record <= kLastSystemRecord && record != ntfsrec::kRootDirectoryRecord) ||
      (parent <= kLastSystemRecord && parent != ntfsrec::kRootDirectoryRecord) ||
      (type != kTypeData && type != kTypeIndexAllocation && type != 0)) {
    return kKindMetadata;
  }
  if (m_layout != nullptr && m_layout->ContainsRecord(record)) return kKindBoot;
  return AgeClass(information.FileAttributes, ToFileTime(information.CreationTime),
                  ToFileTime(information.LastWriteTime));
}

void CVolume::SetStreamName(CFileOb& file) {
  const std::uint32_t type = file.GetAttribute().TypeCode;
  if (!AcceptedType(m_fileSystem, type) || type == 0) return;
  // Ordinal 0 is the unnamed attribute: there is no name to ask for.
  if (file.GetAttribute().NameOrdinal == 0) return;
  char16_t name[256] = {};
  // The length goes in as the buffer's capacity and comes back as the name's length; it is used
  // below without relying on a terminator.
  BYTE length = 255;
  if (DefragQueryAttributeName(m_volume, &m_volumeInfo, file.GetRecordNumber(), &file.GetAttribute(), name, &length) !=
      ERROR_SUCCESS) {
    return;
  }
  const std::u16string text(name, length);
  // $I30 is the standard name of a directory's index, so it is not recorded as a stream name.
  if (text.empty() || (type == kTypeIndexAllocation && text == u"$I30")) return;
  file.SetNameNode(m_names.AddDetachedName(text));
}

// Walks the pairs of one reply, joins neighbours that continue on disk, and feeds each run to the
// bitmaps, model, map and totals. Everything that must survive to the next reply lives in state,
// so one state object serves one attribute from start to end.
void CVolume::AddExtentList(CFileOb& file, std::uint32_t kind, ExtentIngestState& state, const std::uint8_t* reply) {
  const bool firstCall = state.nextVcn == 0;
  const std::uint64_t granularity = file.IsCompressed() ? 16 : std::max<std::uint32_t>(m_moveGranularity, 1);
  // The limit is rounded up to a whole move unit: a span of 20 clusters with a granularity of 16
  // gives 32.
  const std::uint64_t spanLimit = (std::uint64_t{file.GetVcnSpan()} + granularity - 1) / granularity * granularity;
  const std::uint32_t count = std::min<std::uint32_t>(win::Get32(reply), (kExtentBufferBytes - 16) / 16);
  std::uint64_t runStart = win::Get64(reply + 8);
  std::uint32_t i = 0;
  while (i < count) {
    std::uint64_t next, lcn;
    PairAt(reply, i, next, lcn);
    next = ReadNextVcn(next);
    const std::uint64_t vcn = runStart;
    if (next <= vcn) break;  // a reply that goes backwards describes nothing more
    // Pairs that start below state.nextVcn were taken in already; skipping them keeps their
    // clusters from being counted twice.
    if (vcn < state.nextVcn) {
      runStart = next;
      ++i;
      continue;
    }
    // A hole occupies no disk clusters, so only the virtual position advances. Compressed files
    // have holes as part of their units and are therefore not marked sparse.
    if (lcn == trevfs::kNoLcn) {
      state.nextVcn = next;
      state.lastVcn = next - 1;
      if (m_keepModel != 0) {
        if (!file.IsCompressed()) file.SetSparse(true);
        if (CExtent* recent = file.GetFirstExtent()) recent->SetVcnCount(recent->VcnCount() + (next - vcn));
      }
      runStart = next;
      ++i;
      continue;
    }
    std::uint64_t clusters = next - vcn;
    std::uint64_t virtualEnd = next - 1;
    runStart = next;
    ++i;
    // Following pairs are joined when they continue on disk, and holes between them are absorbed.
    // Clusters 0 to 7 at 100, a hole up to 15, and 16 to 19 at 108 become one run of 12 clusters
    // whose virtual end is 19.
    while (i < count) {
      std::uint64_t followingNext, followingLcn;
      PairAt(reply, i, followingNext, followingLcn);
      followingNext = ReadNextVcn(followingNext);
      if (followingNext <= runStart) break;
      if (followingLcn != trevfs::kNoLcn && followingLcn != lcn + clusters) break;
      if (followingLcn != trevfs::kNoLcn) clusters += followingNext - runStart;
      virtualEnd = followingNext - 1;
      runStart = followingNext;
      ++i;
    }
    bool last = false;
    if (m_fileSystem == kFsNtfs2000 && virtualEnd >= spanLimit) {
      // Runs past the file's size belong to no data on this system.
      if (vcn >= spanLimit) break;
      clusters = std::min(clusters, spanLimit - vcn);
      virtualEnd = spanLimit - 1;
      last = true;
    }
    if (!file.IsUnmovable()) m_bitmaps.ClearUnmovable(lcn, clusters);
    if (m_keepModel != 0) {
      // Regions are marked for every run reaching this point, but an extent is stored only if the
      // region of its first cluster is loaded.
      MarkFileRegions(file, lcn, clusters);
      if (IsRegionLoaded(RegionOf(lcn))) {
        CExtent extent(&file, vcn, lcn, clusters);
        // The virtual length includes absorbed holes and can exceed the disk length, so it is set
        // separately.
        extent.SetVcnCount(virtualEnd - vcn + 1);
        if (CExtent* inserted = m_extents.Insert(extent)) inserted->LinkToFile(file.FirstExtent());
      }
    }
    // A run that starts where the previous one ended adds no fragment: 8 clusters at 100 followed
    // by a run at 108 count as one, and a run at 300 opens the second.
    if (lcn != state.previousEnd) ++state.fragments;
    m_diskMap.AddRun(kind, lcn, clusters, state.fragments > 1, false);
    if (firstCall) {
      if (state.clusters == 0) {
        file.SetFirstCluster(lcn);
        m_firstRunLcn = lcn;
        m_firstRunLength = clusters;
      } else if (state.fragments == 2 && lcn != state.previousEnd && kind >= kKindRarelyModified &&
                 kind <= kKindRecentlyModified) {
        // The first run was drawn as contiguous before the file showed a second fragment.
        m_diskMap.MarkFragmented(m_firstRunLcn, m_firstRunLength, false);
      }
    }
    state.clusters += clusters;
    state.nextVcn = virtualEnd + 1;
    state.lastVcn = virtualEnd;
    // This is updated last because the fragment count and the redraw test above compare with the
    // end of the previous run.
    state.previousEnd = lcn + clusters;
    if (last) break;
  }
}

void CVolume::LoadPageFiles() {
  if (!IsNtfs()) return;
  const std::vector<std::u16string> entries = ReadPagingFiles();
  std::u16string mount = m_mountPoint;
  // Lowercase copies serve the comparison only; the path keeps the spelling of the entry.
  if (!mount.empty()) CharLowerBuffW(mount.data(), static_cast<DWORD>(mount.size()));
  std::u16string path;
  for (const std::u16string& entry : entries) {
    std::u16string lowered = entry;
    if (!lowered.empty()) CharLowerBuffW(lowered.data(), static_cast<DWORD>(lowered.size()));
    if (!mount.empty() && lowered.size() > mount.size() && lowered.compare(0, mount.size(), mount) == 0) {
      path = entry;
      break;
    }
    if (!entry.empty() && entry[0] == u'?') {
      if (const std::size_t slash = entry.find(u'\\'); slash != std::u16string::npos) {
        path = m_mountPoint + entry.substr(slash + 1);
        break;
      }
    }
  }
  if (path.empty()) return;
  // Sizes may follow the path after a blank and are cut off; without a blank the whole entry is
  // kept.
  path = path.substr(0, path.find(u' '));
  const std::uint32_t record = DirectoryEntryFileIdKey(path);
  if (record == kUnknownNameKey) return;

  std::vector<std::uint8_t> reply(kPageFileBufferBytes);
  std::uint64_t wanted = 0, previousEnd = kNone, clusters = 0;
  std::int32_t fragments = 0;
  DWORD answer = ERROR_MORE_DATA;
  while (answer == ERROR_MORE_DATA) {
    DWORD returned = 0;
    answer = DefragQueryExtentInformationEx(m_volume, &m_volumeInfo, record, nullptr, wanted, kPageFileBufferBytes,
                                            reply.data(), &returned, nullptr);
    if (answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA) break;
    const std::uint32_t count = std::min<std::uint32_t>(win::Get32(reply.data()), (kPageFileBufferBytes - 16) / 16);
    std::uint64_t start = win::Get64(reply.data() + 8);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint64_t next, lcn;
      PairAt(reply.data(), i, next, lcn);
      // Holes and pairs that start before the wanted cluster add nothing, but start still advances
      // past them below.
      if (start >= wanted && lcn != trevfs::kNoLcn && next > start) {
        clusters += next - start;
        if (lcn != previousEnd) ++fragments;
        previousEnd = lcn + (next - start);
      }
      if (next > wanted) wanted = next;
      start = next;
    }
    // An empty reply cannot advance wanted, so repeating the query would never end.
    if (count == 0) break;
  }
  // What is reported is the number of breaks, not pieces: a page file in 3 pieces gives 2, and a
  // contiguous one gives 0.
  if (fragments > 0) --fragments;
  m_statistics.SetPageFile(static_cast<double>(clusters), fragments);
}
