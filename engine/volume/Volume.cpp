// The volume model's life: open and close, the lists it is given, and the
// queries the operations make of the records.
#include "engine/volume/Volume.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "win/handles.h"
#include "win/strings.h"
#include "win/svc.h"
#include "win/sync.h"
#include "win/uniquehandle.h"

namespace {

// Sets up the model of one volume, returns it to an empty state on close, and answers queries over
// its records. Opening runs in a fixed order: the driver query yields the load stamp, the stamp
// yields the check value that opens the volume, and that handle serves the NTFS query and the
// bitmaps. The volume data then sizes the record list and the regions. The list and movability
// queries at the end work on the records and the file-system code, so they need those filled in
// first.
constexpr std::uint64_t kTicksPerDay = 864000000000ull;

// Why the driver's version could not be had: a missing device (2) is
// explained by the state of the driver's service where it can be.
DWORD CheckDriverService(DWORD error) {
  if (error != ERROR_FILE_NOT_FOUND) return error;
  // From here on a failure to reach or query the service replaces the caller's error 2 with its
  // own code.
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) return GetLastError();
  win::UniqueServiceHandle service(OpenServiceW(manager.Get(), u"TrevFS", SERVICE_QUERY_STATUS));
  if (!service) return GetLastError();
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.Get(), &status)) return GetLastError();
  // A driver image refused for its hash is reported as the 0x800B010B that Open documents.
  if (status.dwWin32ExitCode == ERROR_INVALID_IMAGE_HASH) return static_cast<DWORD>(TRUST_E_FAIL);
  if (status.dwWin32ExitCode != 0) return status.dwWin32ExitCode;
  return ERROR_FILE_NOT_FOUND;
}

void CloseIfOpen(HANDLE& handle) {
  // Null and INVALID_HANDLE_VALUE both count as closed. The reset afterwards makes a second call
  // harmless, so the destructor may run after Close.
  if (handle != INVALID_HANDLE_VALUE && handle != nullptr) CloseHandle(handle);
  handle = INVALID_HANDLE_VALUE;
}

// Three classes by allocated clusters: 99 gives 0, 100 and 999 give 1, 1000 gives 2.
std::uint32_t SizeClass(std::uint32_t clusters) { return clusters < 100 ? 0 : (clusters < 1000 ? 1 : 2); }

}  // namespace

DWORD OpenVolumeByName(const std::u16string& guidPath, DWORD checkValue, DWORD flags, HANDLE* handle) {
  constexpr std::size_t kMaxDeviceName = 513;
  static const std::u16string kPrefix = u"\\DosDevices\\Volume";
  if (guidPath.empty()) return ERROR_INVALID_PARAMETER;
  DWORD options = flags;
  // Fewer than four units is taken as a drive letter text, and only its first unit is used: "C:\"
  // opens C.
  if (guidPath.size() < 4) return DefragOpenVolume(static_cast<char>(guidPath[0]), checkValue, &options, handle);
  std::u16string device;
  if (guidPath.compare(0, kPrefix.size(), kPrefix) == 0) {
    device = guidPath;
  } else if (std::size_t brace = guidPath.find(u'{'); brace != std::u16string::npos) {
    // Everything before the brace is swapped for the device prefix, so "\\?\Volume{x}\" becomes
    // "\DosDevices\Volume{x}\" before its last backslash is dropped.
    device = kPrefix + guidPath.substr(brace);
  }
  // "\\?\\Volume{…}\\" ends with the backslash of its root folder: opened as it
  // stands it would name that folder, whose handle reads no raw clusters.
  if (!device.empty() && device.back() == u'\\') device.pop_back();
  if (device.size() > kMaxDeviceName) device.resize(kMaxDeviceName);
  return DefragOpenVolumeEx(device.c_str(), checkValue, &options, handle);
}

// Sorts larger size classes first and, within a class, higher first clusters first. Files of 300
// clusters at 500, 200 at 900 and 1500 at 10 come out as 1500, 200, 300: the middle two share a
// class, so position decides and not exact size.
int CompareBySizeClassAndLcn(const CFileOb* const* a, const CFileOb* const* b) {
  const std::uint32_t ca = SizeClass((*a)->GetAllocatedClusters()), cb = SizeClass((*b)->GetAllocatedClusters());
  if (ca != cb) return ca > cb ? -1 : 1;
  const std::uint64_t la = (*a)->GetFirstCluster(), lb = (*b)->GetFirstCluster();
  if (la != lb) return la > lb ? -1 : 1;
  return 0;
}

CVolume::CVolume(CDiskMap& diskMap, IVolumeStatistics& statistics)
    : CTranslatable("Nq2Engine"), m_diskMap(diskMap), m_statistics(statistics) {
  m_attributeBuffer = static_cast<std::uint8_t*>(std::calloc(1, kAttributeBufferStep));
  // The size is set only when the allocation succeeded, so a nonzero size implies a buffer.
  if (m_attributeBuffer != nullptr) m_attributeBufferSize = kAttributeBufferStep;
  m_extentBuffer = static_cast<std::uint8_t*>(std::calloc(1, kExtentBufferBytes));
}

// The two buffers live as long as the object, not as long as one open volume: Close leaves them
// alone and they are freed here.
CVolume::~CVolume() {
  CloseIfOpen(m_driver);
  CloseIfOpen(m_volume);
  std::free(m_attributeBuffer);
  std::free(m_extentBuffer);
  m_snapshotRule.reset();
}

// Works in 100-nanosecond ticks and answers in local time, not UTC. Seven days, for example, take
// off 6,048,000,000,000 ticks.
FILETIME CVolume::TimeDaysAgo(std::uint32_t days) {
  FILETIME utc{}, local{};
  GetSystemTimeAsFileTime(&utc);
  FileTimeToLocalFileTime(&utc, &local);
  std::uint64_t value = (std::uint64_t{local.dwHighDateTime} << 32) | local.dwLowDateTime;
  const std::uint64_t back = days * kTicksPerDay;
  // An unsigned subtraction below zero would wrap to a date far in the future, so the result stops
  // at 0.
  value = value > back ? value - back : 0;
  return FILETIME{static_cast<DWORD>(value), static_cast<DWORD>(value >> 32)};
}

// Names must match exactly, case included. Any other name gives kFsUnknown, for which
// IsKindMovable refuses every kind.
void CVolume::SetFileSystemCode(const std::u16string& name) {
  if (name == u"FAT") {
    m_fileSystem = kFsFat;
  } else if (name == u"FAT32") {
    m_fileSystem = kFsFat32;
  } else if (name == u"exFAT") {
    m_fileSystem = kFsExFat;
  } else if (name == u"NTFS") {
    m_fileSystem = IsWindows2000() ? kFsNtfs2000 : kFsNtfs;
  } else {
    m_fileSystem = kFsUnknown;
  }
}

DWORD CVolume::OpenVolumeHandle() {
  // Wipes the NTFS data too, so Open queries that data after this call and ReopenVolume saves and
  // restores it around the call.
  m_volumeInfo = VolumeInfoRecord{};
  m_volumeInfo.AccessMode = kAccessPlatformNtfs;
  return OpenVolumeByName(m_volumeGuid, trevfs::CheckValueFromLoadStamp(m_loadStamp), kOpenPlainRead, &m_volume);
}

// Outside NTFS the cluster count serves as the estimate. On NTFS the search for the last used
// record starts from the MFT's valid length, and the result is tripled to leave room: 104,857,600
// bytes at 1024 per record start it at 102,401, and a highest record of 99,999 gives 300,000.
std::uint32_t CVolume::EstimateRecordCount() {
  if (!IsNtfs()) return static_cast<std::uint32_t>(m_totalClusters);
  const std::uint32_t perRecord = m_volumeInfo.Volume.BytesPerFileRecordSegment;
  if (perRecord == 0) return 0;
  const std::uint64_t records =
      static_cast<std::uint64_t>(m_volumeInfo.Volume.MftValidDataLength.QuadPart) / perRecord + 1;
  const std::uint64_t highest =
      FindLastUsedRecord(static_cast<std::uint32_t>(std::min<std::uint64_t>(records, 0xFFFFFFFFull)));
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(3 * highest + 3, 0xFFFFFFFFull));
}

std::uint64_t CVolume::RecordsBeforeScan() {
  if (IsNtfs()) {
    const std::uint32_t perRecord = m_volumeInfo.Volume.BytesPerFileRecordSegment;
    return perRecord == 0 ? 0 : static_cast<std::uint64_t>(m_volumeInfo.Volume.MftValidDataLength.QuadPart) / perRecord;
  }
  // The range ends at the last cluster, so a total of 0 is caught first; subtracting 1 from it
  // would wrap.
  return m_totalClusters == 0 ? 0 : m_bitmaps.CountUsed(0, m_totalClusters - 1);
}

DWORD CVolume::Open(const std::u16string& volumeGuid, const std::u16string& mountPoint, const std::u16string& driveName,
                    std::uint32_t warehouseAgeDays, std::uint32_t volatileAgeDays, const std::u16string& fileSystemName,
                    std::uint32_t bytesPerSector, std::uint32_t sectorsPerCluster, std::uint64_t totalClusters,
                    const std::u16string& volumeLabel, HANDLE stopEvent, std::uint32_t layoutMode,
                    ProgressTextCallback progressText, void* userData) {
  m_volumeGuid = volumeGuid;
  m_mountPoint = mountPoint;
  m_driveName = driveName;
  m_warehouseTime = TimeDaysAgo(warehouseAgeDays);
  m_volatileTime = TimeDaysAgo(volatileAgeDays);

  SetFileSystemCode(fileSystemName);
  m_bytesPerCluster = bytesPerSector * sectorsPerCluster;
  m_totalClusters = totalClusters;
  m_snapshotRule = CreateVssSnapshotRule(m_volumeGuid, m_driveName, m_bytesPerCluster, stopEvent);
  if (m_fileSystem == kFsNtfs2000) {
    // Moves go in steps of 4096 bytes here: 512-byte clusters give 8, 4096-byte clusters give 1,
    // and larger ones divide to 0 and are raised to 1.
    m_moveGranularity = m_bytesPerCluster != 0 ? std::max<std::uint32_t>(4096 / m_bytesPerCluster, 1) : 1;
  } else {
    m_moveGranularity = m_fileSystem == kFsUnknown ? 0 : 1;
  }

  DWORD major = 0, minor = 0;
  // Must come before OpenVolumeHandle, which derives its check value from the load stamp filled in
  // here.
  DWORD error = DefragQueryDriverVersion(&major, &minor, &m_loadStamp, &m_driver);
  if (error != ERROR_SUCCESS) {
    m_driver = INVALID_HANDLE_VALUE;
    return CheckDriverService(error);
  }
  error = OpenVolumeHandle();
  if (error != ERROR_SUCCESS) {
    CloseIfOpen(m_driver);
    m_volume = INVALID_HANDLE_VALUE;
    return error;
  }
  if (IsNtfs()) {
    // The MFT zone and the record estimate further down both read this data.
    error = DefragQueryNtfsInfo(m_volume, &m_volumeInfo.Volume);
    if (error != ERROR_SUCCESS) {
      CloseIfOpen(m_driver);
      CloseIfOpen(m_volume);
      return error;
    }
  }

  m_layoutMode = layoutMode;
  const std::uint64_t zoneStart = IsNtfs() ? static_cast<std::uint64_t>(m_volumeInfo.Volume.MftZoneStart.QuadPart) : 0;
  const std::uint64_t zoneEnd = IsNtfs() ? static_cast<std::uint64_t>(m_volumeInfo.Volume.MftZoneEnd.QuadPart) : 0;
  error = m_bitmaps.Open(m_volumeGuid, m_volume, m_totalClusters, zoneStart, zoneEnd);
  // From this point an error return leaves both handles open, for Close or the destructor to
  // close.
  if (error != ERROR_SUCCESS) return error;

  m_volumeLabel = volumeLabel;
  m_statistics.Begin(m_volumeLabel, m_volumeGuid, m_mountPoint, m_driveName, m_totalClusters, m_bytesPerCluster,
                     fileSystemName);
  if (!m_files.Init(EstimateRecordCount())) return ERROR_NOT_ENOUGH_MEMORY;
  // Rounded up so that 32 regions cover the whole volume: 1000 clusters give 32 per region, 31
  // full regions and 8 clusters in the last.
  m_regionSize = (m_totalClusters + 31) / 32;
  m_currentRegion = 0;
  m_loadedRegions = 0;
  m_extents.Reset();

  m_clustersScanned = 0;
  // No percentage has this value, so it stands for nothing reported yet.
  m_lastPercent = 0xFFFFFFFFu;
  m_stopEvent = stopEvent;
  m_progressText = progressText;
  m_progressUserData = userData;
  m_scanError = 0;
  m_scanComplete = false;
  m_parentOfRecord = 0xFFFFFFFFu;
  m_exclusions.SetKeyMode(IsNtfs() ? 1 : 0);
  return ERROR_SUCCESS;
}

void CVolume::ReopenVolume() {
  CloseIfOpen(m_volume);
  // Same check value and flags word as Open; the NTFS data of the record
  // still describes the same volume.
  const VolumeInfoRecord kept = m_volumeInfo;
  OpenVolumeHandle();
  // OpenVolumeHandle cleared the record; without this the MFT zone and record size would read as
  // zero.
  m_volumeInfo = kept;
  // The bitmaps were given the old handle, which is now closed.
  m_bitmaps.SetVolumeHandle(m_volume);
}

// Empties the model so that Open can fill it again. Excluded names are dropped and must be added
// anew, while the layout list is reset but stays attached.
void CVolume::Close() {
  CloseIfOpen(m_driver);
  CloseIfOpen(m_volume);
  m_exclusions.Clear();
  m_layoutMode = kLayoutModeDefault;
  if (m_layout != nullptr) m_layout->Reset();
  m_bitmaps.Reset();
  m_diskMap.Reset();
  m_names.Clear();
  m_statistics.Reset();
  m_files.Release();
  m_extents.Reset();
  m_scanComplete = false;
  m_volumeGuid.clear();
  m_mountPoint.clear();
  m_stopEvent = INVALID_HANDLE_VALUE;
  m_progressText = nullptr;
  m_progressUserData = nullptr;
  m_warehouseTime = m_volatileTime = FILETIME{};
  m_fileSystem = kFsUnknown;
  m_moveGranularity = 0;
  m_bytesPerCluster = 0;
  m_totalClusters = 0;
  m_clustersScanned = 0;
  m_lastPercent = 0xFFFFFFFFu;
  m_findData = WIN32_FIND_DATAW{};
  m_regionSize = 0;
  m_currentRegion = 0;
  m_loadedRegions = 0;
  m_volumeInfo = VolumeInfoRecord{};
}

// Needs the mount point and layout mode that Open stores; without a layout list the answer is 0.
int CVolume::LoadLayoutFile() { return m_layout != nullptr ? m_layout->Load(m_mountPoint, m_layoutMode) : 0; }

bool CVolume::StopRequested() const {
  // A scan error counts as a stop request, so loops that poll here end on it too.
  if (m_scanError != 0) return true;
  if (m_stopEvent == INVALID_HANDLE_VALUE || m_stopEvent == nullptr) return false;
  // A timeout of 0 polls without waiting. A successful wait resets an auto-reset event, so later
  // polls see the stop only if the event is manual-reset.
  return WaitForSingleObject(m_stopEvent, 0) == WAIT_OBJECT_0;
}

// Kind 0xFFFFFFFF takes every record, even skipped, unmovable or empty ones; a specific kind
// leaves those out. The list holds pointers to the model's own records, so it must not outlive
// them.
void CVolume::CollectFiles(std::uint32_t kind, CVarLenArray<CFileOb*>& files,
                           int (*compare)(const CFileOb* const*, const CFileOb* const*)) {
  files.Init(m_files.GetCount());
  for (std::uint32_t i = 0; i < m_files.GetCount(); ++i) {
    CFileOb* file = m_files.GetAt(i);
    const bool wanted = kind == 0xFFFFFFFFu || (file->GetKind() == kind && !file->IsSkipped() && !file->IsUnmovable() &&
                                                file->GetAllocatedClusters() != 0);
    // When the list cannot grow, collecting ends and the shorter list is still sorted.
    if (wanted && files.Add(file) == nullptr) break;
  }
  if (compare != nullptr) files.Sort(compare);
}

// Reorders the list in place by each path's position in the layout list. With names a, b and files
// x, b, a the result is a, b, x. Each file is compared with the names one by one, so the cost
// grows with files times names.
void CVolume::ResolveFileNames(CVarLenArray<CFileOb*>& files) {
  std::vector<std::pair<CFileOb*, std::uint32_t>> placed;
  placed.reserve(files.GetCount());
  const std::vector<std::u16string> empty;
  const std::vector<std::u16string>& names = m_layout != nullptr ? m_layout->GetNames() : empty;
  std::u16string path;
  for (std::uint32_t i = 0; i < files.GetCount(); ++i) {
    CFileOb* file = *files.GetAt(i);
    file->GetFullPath(m_mountPoint, m_volume, &m_volumeInfo, path);
    std::uint32_t position = 0xFFFFFFFFu;
    for (std::size_t n = 0; n < names.size(); ++n) {
      // Case is ignored, and the first match wins when a name is listed twice.
      if (_wcsicmp(names[n].c_str(), path.c_str()) == 0) {
        position = static_cast<std::uint32_t>(n);
        break;
      }
    }
    placed.emplace_back(file, position);
  }
  // Files not in the layout list carry the highest position and go last. The sort is not stable,
  // so their order among themselves may change.
  std::sort(placed.begin(), placed.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (std::uint32_t i = 0; i < placed.size(); ++i) *files.GetAt(i) = placed[i].first;
}

// Returns a percentage of all records, not a count: 3 fragmented out of 8 give 37.5.
double CVolume::CountFragmentedFiles() const {
  const std::uint32_t count = m_files.GetCount();
  if (count == 0) return 0;
  std::uint32_t fragmented = 0;
  for (std::uint32_t i = 0; i < count; ++i) fragmented += m_files.GetAt(i)->IsFragmented() ? 1 : 0;
  return fragmented * 100.0 / count;
}

bool CVolume::IsKindMovable(std::uint32_t kind, bool allowSystem) const {
  // The range test relies on the order of the kind values; a kind inserted between these two would
  // become movable.
  const bool ordinary = (kind >= kKindRarelyModified && kind <= kKindRecentlyModified) || kind == kKindBoot;
  if (IsFatFamily()) return ordinary;
  if (m_fileSystem == kFsNtfs2000) return ordinary || kind == kKindDirectory;
  if (m_fileSystem == kFsNtfs) {
    // Only this file system lets the MFT and metadata move, and only when the caller allows it.
    return ordinary || kind == kKindDirectory || (allowSystem && (kind == kKindMft || kind == kKindMetadata));
  }
  return false;
}

bool CVolume::IsFileMovable(const CFileOb& file) const {
  // Passing false keeps the MFT and metadata out, whatever the file system.
  return !file.IsUnmovable() && IsKindMovable(file.GetKind(), false);
}

std::uint32_t CVolume::KindOfExtent(const CExtent& extent) const {
  if (const CFileOb* file = extent.OwnerFile()) return file->GetKind();
  return extent.Owner() == CExtent::kOwnerFree ? kKindFreeSpace : kKindExcluded;
}

bool CVolume::IsExtentMovable(const CExtent& extent, bool allowSystem) const {
  // An unmovable file rules out its extents whatever their kind; an extent with no owner file is
  // judged by its kind alone.
  if (const CFileOb* file = extent.OwnerFile(); file != nullptr && file->IsUnmovable()) return false;
  return IsKindMovable(KindOfExtent(extent), allowSystem);
}
