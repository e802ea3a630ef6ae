// CDriveManager's questions about single files: where a file lies (runs of
// clusters in batches, and their count) and which file has an NTFS file
// index. They take no manager lock. Each works as the calling client, so a
// client learns the layout and names only of files it may open itself.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/access/ClientImpersonation.h"
#include "common/translation/FormatArg.h"
#include "engine/drives/DriveManager.h"
#include "engine/drives/ExtentRecords.h"
#include "engine/drives/VolumeInformation.h"
#include "engine/volume/FileOb.h"
#include "engine/volume/Volume.h"
#include "engine/volume/defragapi/include/DefragApi.h"
#include "win/fs.h"
#include "win/oleauto.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

constexpr std::size_t kVolumePathMinimum = 50;
constexpr std::size_t kVolumeRootUnits = 49;
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

using win::TextOf;

bool IsDrivePath(const std::u16string& name) { return name.size() >= 3 && name[1] == u':'; }
bool IsVolumePath(const std::u16string& name) {
  return name.size() >= kVolumePathMinimum && name.rfind(u"\\\\?\\Volume{", 0) == 0;
}

// Bytes per cluster of the volume the name lies on; 0 when unknown.
ULONGLONG ClusterBytesOf(const std::u16string& name) {
  const std::u16string root =
      IsDrivePath(name) ? std::u16string(1, name[0]) + u":\\" : name.substr(0, kVolumeRootUnits);
  DWORD sectors = 0, bytes = 0;
  GetVolumeFreeSpace(root, &sectors, &bytes, nullptr, nullptr);
  return static_cast<ULONGLONG>(sectors) * bytes;
}

}  // namespace

HRESULT CDriveManager::EnumFileExtents(BSTR file_name, LONGLONG* enumeration, ULONG* valid_extents,
                                       _ExtentInfo* extents) {
  if (!enumeration || !valid_extents) return E_POINTER;
  if (*enumeration == -1) return S_OK;
  if (!extents) return E_POINTER;
  const std::u16string name = TextOf(file_name);
  if (!IsDrivePath(name) && !IsVolumePath(name)) return E_INVALIDARG;
  const ULONGLONG cluster_bytes = ClusterBytesOf(name);
  const LONGLONG start = *enumeration;

  auto refuse = [&](DWORD error) {
    ReportError(FormatArgNumber(FormatArg(Translate("Unable to query file %1 extents information.  %2"), name),
                                static_cast<unsigned>(error)));
    return E_FAIL;
  };
  auto buffer = std::make_unique<RetrievalBuffer>();
  DWORD returned = 0, answer = 0;
  {
    // A layout is told only to whom may read the file.
    win::UniqueHandle file;
    if (HRESULT hr = nq2utils::OpenAsClient(name, file); FAILED(hr)) return refuse(HRESULT_CODE(hr));
    answer = DefragOnlineQueryExtentInformation(file.Get(), static_cast<ULONGLONG>(start), sizeof(RetrievalBuffer),
                                                buffer.get(), &returned);
  }
  if (answer != ERROR_SUCCESS && answer != ERROR_MORE_DATA && answer != ERROR_HANDLE_EOF) return refuse(answer);
  if (answer == ERROR_HANDLE_EOF || returned < offsetof(RetrievalBuffer, Extents)) {
    std::memset(extents, 0, sizeof(_ExtentInfo) * kExtentBatch);
    *enumeration = -1;
    *valid_extents = 0;
    return S_OK;
  }
  ULONG delivered = (returned - offsetof(RetrievalBuffer, Extents)) / sizeof(RetrievalExtent);
  if (delivered > buffer->ExtentCount) delivered = buffer->ExtentCount;
  if (delivered > kExtentBatch) delivered = kExtentBatch;
  *enumeration = answer == ERROR_MORE_DATA && delivered > 0 ? buffer->Extents[delivered - 1].NextVcn : -1;
  *valid_extents = RecordRuns(*buffer, delivered, start, cluster_bytes, extents);
  return S_OK;
}

HRESULT CDriveManager::GetFileExtentsCount(BSTR file_name, ULONG* count) {
  if (!count) return E_POINTER;
  LONGLONG cursor = 0;
  ULONG total = 0;
  bool first_batch = true;
  _ExtentInfo previous{};
  std::vector<_ExtentInfo> batch(kExtentBatch);
  for (;;) {
    std::fill(batch.begin(), batch.end(), _ExtentInfo{});
    ULONG delivered = 0;
    HRESULT hr = EnumFileExtents(file_name, &cursor, &delivered, batch.data());
    if (FAILED(hr)) return hr;
    if (delivered == 0) break;
    total += CountBatch(first_batch ? nullptr : &previous, batch.data(), delivered);
    first_batch = false;
    if (cursor == -1) break;
    previous = batch[delivered - 1];
  }
  *count = total;
  return S_OK;
}

namespace {

// The driver's control device and a volume opened through it; both close
// on every exit.
struct DriverVolume {
  win::UniqueHandle control;
  win::UniqueHandle volume;
  VolumeInfoRecord info{};
};

}  // namespace

HRESULT CDriveManager::GetFileNameFromId(BSTR volume_guid, ULONG file_index, BSTR* file_name) {
  if (!file_name) return E_POINTER;
  *file_name = nullptr;
  const std::u16string volume = TextOf(volume_guid);
  {
    // Nothing of a volume (not even whether a file index is in use) goes
    // to a client that may not read the volume itself.
    nq2utils::CClientImpersonation client;
    if (!client.Acting()) return E_ACCESSDENIED;
    if (!client.IsAdministrator()) {
      const bool letter = volume.size() >= 2 && volume[1] == u':';
      const std::u16string root = (letter ? volume.substr(0, 2) : volume) + u"\\";
      win::UniqueHandle readable(CreateFileW(root.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING,
                                             FILE_FLAG_BACKUP_SEMANTICS, nullptr));
      if (!readable.Valid()) return E_ACCESSDENIED;
    }
  }
  win::atl::CComPtr<IDrive> drive;
  HRESULT hr = GetDrive(volume_guid, &drive);
  if (FAILED(hr)) return hr;
  win::atl::CComBSTR mount_point, label, key;
  if (FAILED(hr = drive->get_MountPoint(&mount_point)) || FAILED(hr = drive->get_VolumeName(&label)) ||
      FAILED(hr = drive->get_KvVolumeName(&key)))
    return hr;
  std::u16string display;
  DriveDisplayName(label.str(), key.str(), mount_point.str(), display);
  drive.Release();

  WCHAR file_system[MAX_PATH + 1] = {};
  const std::u16string root = volume + u"\\";
  if (!GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, file_system, MAX_PATH + 1) ||
      _wcsicmp(file_system, u"NTFS") != 0) {
    ReportError(FormatArg(Translate("Drive %1 is not an NTFS drive."), display));
    return E_FAIL;
  }
  DriverVolume opened;
  DWORD major = 0, minor = 0, load_stamp = 0;
  if (DWORD error = DefragQueryDriverVersion(&major, &minor, &load_stamp, opened.control.Put())) {
    ReportError(
        FormatArgNumber(Translate("Failed to query defrag driver version (%1)."), static_cast<unsigned>(error)));
    return E_FAIL;
  }
  // The access-mode word is also the open's options: a plain read open,
  // after which the metadata readers decode file records themselves.
  opened.info.AccessMode = kOpenPlainRead;
  if (DWORD error = OpenVolumeByName(volume, trevfs::CheckValueFromLoadStamp(load_stamp), opened.info.AccessMode,
                                     opened.volume.Put())) {
    ReportError(
        FormatArgNumber(Translate("Failed to open drive using defrag driver (%1)"), static_cast<unsigned>(error)));
    return E_FAIL;
  }
  if (DWORD error = DefragQueryNtfsInfo(opened.volume.Get(), &opened.info.Volume)) {
    ReportError(FormatArgNumber(Translate("Failed to query NTFS info using defrag driver (%1)."),
                                static_cast<unsigned>(error)));
    return E_FAIL;
  }
  CFileOb record;
  record.SetFileReference(file_index);
  std::u16string path;
  record.GetFullPath(mount_point.str(), opened.volume.Get(), &opened.info, path);
  if (path.empty()) {
    ReportError(Translate("The File Id does not exist."));
    return E_FAIL;
  }
  // The name goes only to a client that may open the file itself (an
  // administrator may read every file).
  {
    win::UniqueHandle file;
    if (FAILED(nq2utils::OpenAsClient(path, file))) return E_ACCESSDENIED;
  }
  *file_name = SysAllocStringLen(path.data(), static_cast<UINT>(path.size()));
  return *file_name ? S_OK : E_OUTOFMEMORY;
}
