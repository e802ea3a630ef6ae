// CKvComputerInfo's volume, file and computer operations (see
// ComputerInfo.h); its statistics are in StatisticsHistory.cpp and
// HealthInfo.cpp.
#include "agent/data/ComputerInfo.h"

#include <algorithm>
#include <vector>

#include "agent/data/AbstractDataValue.h"
#include "agent/data/ImportedDefinitions.h"
#include "common/access/ClientImpersonation.h"
#include "engine/base/DriveLookup.h"
#include "engine/base/EngineClient.h"
#include "win/fs.h"
#include "win/oleauto.h"
#include "win/sysinfo.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

constexpr ULONG kExtentBatch = 512;  // one 4096-byte buffer per engine call
constexpr DWORD kComputerNameUnits = 16;

// Which file a handle has open: a file that changed under a path between
// two opens is not the same file.
struct FileIdentity {
  // The file index, in two 32-bit halves, is unique only within one volume, so the volume's serial
  // number must match as well.
  DWORD volume = 0;
  DWORD high = 0;
  DWORD low = 0;
  bool operator==(const FileIdentity&) const = default;
};

// Takes the identity from the handle that OpenAsClient opened, so it describes the file the open
// reached and not merely the path. If the open fails, its error is returned and identity stays as
// it was.
HRESULT ClientFileIdentity(const std::u16string& path, FileIdentity& identity) {
  win::UniqueHandle file;
  HRESULT hr = nq2utils::OpenAsClient(path, file);
  if (FAILED(hr)) return hr;
  BY_HANDLE_FILE_INFORMATION info{};
  // GetLastError is read before the return destroys file; closing the handle first could replace
  // the error.
  if (!GetFileInformationByHandle(file.Get(), &info)) return HRESULT_FROM_WIN32(GetLastError());
  identity = {info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
  return S_OK;
}

}  // namespace

HRESULT CKvComputerInfo::Create(INQ2ComputerInfo** object) {
  return win::atl::CComObject<CKvComputerInfo>::CreateInstance(IID_INQ2ComputerInfo, reinterpret_cast<void**>(object));
}

// Connects m_manager once for the object's life; the other methods share it under m_lock until
// FinalRelease drops it. Success codes other than S_OK are folded into S_OK, so creation sees
// either a failure or plain success.
HRESULT CKvComputerInfo::FinalConstruct() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  HRESULT hr = CreateLocalDriveManager(m_manager);
  return FAILED(hr) ? hr : S_OK;
}

void CKvComputerInfo::FinalRelease() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  m_manager.Release();
}

// Takes no lock itself: the methods here that call it already hold m_lock. Success also proves
// that m_manager is set, which GetFilePathFromId relies on when it uses m_manager without a test
// of its own.
HRESULT CKvComputerInfo::FindVolume(BSTR volume_name, IDrive** drive) {
  if (!m_manager) return E_POINTER;
  return FindDriveByRoot(m_manager, win::TextOf(volume_name), drive);
}

// The index counts from 0 into a list requested anew on each call, so it holds only while the set
// of volumes stays the same. With three volumes, 0 to 2 are accepted, while -1 becomes 4294967295
// and is refused.
HRESULT CKvComputerInfo::GetVolumeName(LONG index, BSTR* volume_name) {
  if (!volume_name) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_manager) return E_POINTER;
  std::vector<std::u16string> volumes;
  HRESULT hr = GetVolumeGuidList(m_manager, volumes);
  if (FAILED(hr)) return hr;
  // Compared unsigned, so a negative index is past the end too.
  if (static_cast<ULONG>(index) >= volumes.size()) return E_INVALIDARG;
  CComPtr<IDrive> drive;
  if (FAILED(hr = m_manager->GetDrive(CComBSTR(volumes[static_cast<ULONG>(index)]), &drive))) return hr;
  std::u16string name;
  if (FAILED(hr = GetDriveDisplayName(drive, name))) return hr;
  *volume_name = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  // Null here means that the allocation failed; an empty name gives a BSTR of length zero, not
  // null.
  return *volume_name ? S_OK : E_OUTOFMEMORY;
}

// Shared body of the getters that answer one text: getter names the IDrive method to call, so the
// output check, the lock and the volume lookup are written once. The engine's result goes back
// unchanged.
HRESULT CKvComputerInfo::VolumeText(BSTR volume_name, HRESULT (STDMETHODCALLTYPE IDrive::*getter)(BSTR*), BSTR* text) {
  if (!text) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  CComPtr<IDrive> drive;
  HRESULT hr = FindVolume(volume_name, &drive);
  if (FAILED(hr)) return hr;
  // The raw pointer serves the ->* call; drive keeps the reference until that call has returned.
  IDrive* raw = drive;
  return (raw->*getter)(text);
}

HRESULT CKvComputerInfo::GetVolumeGuid(BSTR volume_name, BSTR* volume_guid) {
  return VolumeText(volume_name, &IDrive::get_VolumeGuid, volume_guid);
}

HRESULT CKvComputerInfo::GetFileSystem(BSTR volume_name, BSTR* file_system) {
  return VolumeText(volume_name, &IDrive::get_FileSystem, file_system);
}

// The engine's VolumeName property is the label; the display name comes from GetVolumeName above.
HRESULT CKvComputerInfo::GetVolumeLabel(BSTR volume_name, BSTR* volume_label) {
  return VolumeText(volume_name, &IDrive::get_VolumeName, volume_label);
}

HRESULT CKvComputerInfo::GetVolumeSerialNumber(BSTR volume_name, LONG* sn) {
  if (!sn) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  CComPtr<IDrive> drive;
  HRESULT hr = FindVolume(volume_name, &drive);
  if (FAILED(hr)) return hr;
  // The engine's serial is unsigned but the interface's is signed. The cast keeps the bits, so
  // 0xFFFFFFFF is answered as -1 and a caller must cast back before printing it.
  ULONG serial = 0;
  if (FAILED(hr = drive->get_SerialNumber(&serial))) return hr;
  *sn = static_cast<LONG>(serial);
  return S_OK;
}

namespace {

// BytesPerSector times SectorsPerCluster, a 32-bit product.
HRESULT ClusterBytes(IDrive* drive, ULONG& bytes) {
  ULONG sector = 0, sectors = 0;
  HRESULT hr = drive->get_BytesPerSector(&sector);
  if (FAILED(hr) || FAILED(hr = drive->get_SectorsPerCluster(&sectors))) return hr;
  // For example, 512-byte sectors in clusters of 8 give 4096.
  bytes = sector * sectors;
  return S_OK;
}

}  // namespace

HRESULT CKvComputerInfo::GetClusterSize(BSTR volume_name, LONG* cluster_size) {
  if (!cluster_size) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  CComPtr<IDrive> drive;
  HRESULT hr = FindVolume(volume_name, &drive);
  if (FAILED(hr)) return hr;
  ULONG bytes = 0;
  if (FAILED(hr = ClusterBytes(drive, bytes))) return hr;
  *cluster_size = static_cast<LONG>(bytes);
  return S_OK;
}

// The unit differs from GetVolumeFreeSpace, which answers bytes: a caller that compares the two
// must first multiply this by GetClusterSize. 1,000,000 clusters of 4096 bytes are answered as
// 1,000,000, not 4,096,000,000.
HRESULT CKvComputerInfo::GetVolumeSize(BSTR volume_name, double* volume_size) {
  if (!volume_size) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  CComPtr<IDrive> drive;
  HRESULT hr = FindVolume(volume_name, &drive);
  if (FAILED(hr)) return hr;
  ULONGLONG clusters = 0;
  if (FAILED(hr = drive->get_NumTotalClusters(&clusters))) return hr;
  // Clusters, not bytes: what the main program's pages expect.
  *volume_size = static_cast<double>(clusters);
  return S_OK;
}

HRESULT CKvComputerInfo::GetVolumeFreeSpace(BSTR volume_name, double* free_space) {
  if (!free_space) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  CComPtr<IDrive> drive;
  HRESULT hr = FindVolume(volume_name, &drive);
  if (FAILED(hr)) return hr;
  // Both factors become doubles before they are multiplied, because the product can pass 32 bits:
  // 10,000,000 free clusters of 4096 bytes are 40,960,000,000 bytes.
  ULONG bytes = 0;
  ULONGLONG clusters = 0;
  if (FAILED(hr = ClusterBytes(drive, bytes)) || FAILED(hr = drive->get_NumFreeClusters(&clusters))) return hr;
  *free_space = static_cast<double>(bytes) * static_cast<double>(clusters);
  return S_OK;
}

HRESULT CKvComputerInfo::GetFilePathFromId(BSTR volume_name, LONG file_id, BSTR* file_path) {
  if (!file_path) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  CComPtr<IDrive> drive;
  HRESULT hr = FindVolume(volume_name, &drive);
  if (FAILED(hr)) return hr;
  CComBSTR guid;
  if (FAILED(hr = drive->get_VolumeGuid(&guid))) return hr;
  // Owns the engine's name until Detach passes it to the caller, so a refusal below frees it and
  // leaves file_path unwritten. A file that cannot be opened for another reason, such as having
  // been deleted, is also answered with E_ACCESSDENIED.
  CComBSTR path;
  if (FAILED(hr = m_manager->GetFileNameFromId(guid, static_cast<ULONG>(file_id), &path))) return hr;
  // The engine answered the agent; the name goes only to a caller that may
  // open the file itself.
  win::UniqueHandle file;
  if (FAILED(nq2utils::OpenAsClient(path.str(), file))) return E_ACCESSDENIED;
  *file_path = path.Detach();
  return S_OK;
}

HRESULT CKvComputerInfo::GetFileExtents(BSTR file_path, INQ2AbstractData** extents_info) {
  if (!extents_info) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_manager) return E_POINTER;
  // The engine opens the path as the agent: the caller must be able to
  // open it, and it must still be the same file after the engine's answer.
  const std::u16string path = win::TextOf(file_path);
  FileIdentity before, after;
  // A missing file and a forbidden one get the same answer, and the engine is not asked about
  // either.
  if (FAILED(ClientFileIdentity(path, before))) return E_ACCESSDENIED;

  std::vector<_ExtentInfo> extents;
  // The engine's place in the list, handed back on each call. If it fills its batches, a file of
  // 1300 extents arrives as 512, 512 and 276.
  LONGLONG enumeration = 0;
  for (;;) {
    _ExtentInfo batch[kExtentBatch] = {};
    ULONG count = 0;
    HRESULT hr = m_manager->EnumFileExtents(file_path, &enumeration, &count, batch);
    if (FAILED(hr)) return hr;
    if (count == 0) break;
    // The minimum keeps the copy inside batch even if count is larger. Entries are added before
    // the test for -1, because the call that reports the end can also bring the last extents.
    extents.insert(extents.end(), batch, batch + std::min<ULONG>(count, kExtentBatch));
    if (enumeration == -1) break;
  }
  if (FAILED(ClientFileIdentity(path, after)) || !(before == after)) return E_ACCESSDENIED;

  CComPtr<INQ2AbstractData> tree;
  HRESULT hr = CreateAbstractData(&tree);
  if (FAILED(hr)) return hr;
  // A failing AbstractDataSetI4 throws, and an exception must not cross the COM boundary, so it is
  // turned back into its HRESULT. The half-built tree is then released, and extents_info is
  // written only once the tree is complete.
  try {
    AbstractDataSetI4(tree, u"/", u"NumExtents", static_cast<LONG>(extents.size()));
    for (size_t n = 0; n < extents.size(); ++n) {
      // Nodes count from 1, so extents[0] goes to /Extents/1. With no extents, NumExtents is 0 and
      // the loop adds nothing.
      const std::u16string node = AppendNumber(u"/Extents/", static_cast<std::int64_t>(n + 1));
      AbstractDataSetI4(tree, node, u"StartIndex", static_cast<LONG>(extents[n].nExtentStartIndex));
      AbstractDataSetI4(tree, node, u"Length", static_cast<LONG>(extents[n].nExtentLength));
    }
  } catch (const CAbstractDataError& failure) {
    return failure.hr;
  }
  *extents_info = tree.Detach();
  return S_OK;
}

HRESULT CKvComputerInfo::get_ComputerName(BSTR* computer_name) {
  if (!computer_name) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  WCHAR name[kComputerNameUnits] = {};
  // Goes in as the room in name, terminating null included, which leaves 15 characters for the
  // name itself.
  DWORD size = kComputerNameUnits;
  GetComputerNameW(name, &size);
  *computer_name = SysAllocString(name);
  return *computer_name ? S_OK : E_OUTOFMEMORY;
}

namespace {

// The version structures are zero-filled and the call's result not tested:
// a failing call reads as 0.
OSVERSIONINFOEXW VersionInfo(DWORD size) {
  OSVERSIONINFOEXW info{};
  // The size tells Windows which structure to fill. The service pack and product type exist only
  // in the larger one, so their getters pass its size; the cast works because both structures
  // begin with the same members.
  info.dwOSVersionInfoSize = size;
  GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info));
  return info;
}

}  // namespace

HRESULT CKvComputerInfo::get_OSVerMajor(LONG* num) {
  if (!num) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  *num = static_cast<LONG>(VersionInfo(sizeof(OSVERSIONINFOW)).dwMajorVersion);
  return S_OK;
}

HRESULT CKvComputerInfo::get_OSVerMinor(LONG* num) {
  if (!num) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  *num = static_cast<LONG>(VersionInfo(sizeof(OSVERSIONINFOW)).dwMinorVersion);
  return S_OK;
}

HRESULT CKvComputerInfo::get_ServicePack(LONG* num) {
  if (!num) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  *num = VersionInfo(sizeof(OSVERSIONINFOEXW)).wServicePackMajor;
  return S_OK;
}

HRESULT CKvComputerInfo::get_ProductType(LONG* num) {
  if (!num) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  *num = VersionInfo(sizeof(OSVERSIONINFOEXW)).wProductType;
  return S_OK;
}

HRESULT CKvComputerInfo::get_ProcessorArchitecture(LONG* num) {
  if (!num) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // GetSystemInfo describes the environment the process runs in, so a 32-bit process on 64-bit
  // Windows is told the 32-bit architecture.
  SYSTEM_INFO info{};
  GetSystemInfo(&info);
  *num = info.u.s.wProcessorArchitecture;
  return S_OK;
}

// Counts the same list that GetVolumeName indexes, so the valid indexes run from 0 to one less
// than this answer.
HRESULT CKvComputerInfo::get_NumberOfVolumes(LONG* num) {
  if (!num) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (!m_manager) return E_POINTER;
  std::vector<std::u16string> volumes;
  HRESULT hr = GetVolumeGuidList(m_manager, volumes);
  if (FAILED(hr)) return hr;
  *num = static_cast<LONG>(volumes.size());
  return S_OK;
}
