// The engine client's reads of a volume's data: the cluster map, the
// statistics, the unmovable files and a file's extents as map blocks
// (Nq2EngineInterface.h). What the engine sends is unpacked through the
// bounded readers: a short map or form is refused, never read past.
#include "gui/clients/Nq2EngineInterface.h"
#include "gui/clients/VolumeBlockMapper.h"
#include "win/atl.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

// The bytes of a byte-length string.
const BYTE* BytesOf(const CComBSTR& text) { return reinterpret_cast<const BYTE*>(static_cast<BSTR>(text)); }
// The length is counted in bytes because the payload is binary and may hold zeros or an odd number
// of bytes. A null string gives 0, so the readers are told to expect nothing where BytesOf has no
// data to point to.
size_t SizeOf(const CComBSTR& text) { return text ? SysStringByteLen(text) : 0; }

constexpr ULONG kExtentsPerCall = 512;
// The value the engine leaves in the enumeration position after the last batch.
constexpr LONGLONG kEnumerationDone = -1;

}  // namespace

// Takes the manager from the caller, so GetDriveInfo can use the proxy it already holds. An engine
// failure is passed on as it is, and a map the unpacker refuses becomes E_FAIL.
HRESULT CNq2EngineInterface::ReadMap(IDriveManager* manager, const std::u16string& volume,
                                     std::vector<uint32_t>* blocks) {
  CComBSTR map;
  const HRESULT hr = manager->GetVolumeBitmap(CComBSTR(volume), &map);
  if (FAILED(hr)) return hr;
  return UnpackVolumeMap(BytesOf(map), SizeOf(map), kMapBlocks, blocks) ? S_OK : E_FAIL;
}

// GetManager only takes a proxy of the present connection, so unlike GetDrive this read neither
// reconnects nor repeats a call that met a lost engine.
HRESULT CNq2EngineInterface::GetVolumeBitmap(const std::u16string& volume, std::vector<uint32_t>* blocks) {
  CComPtr<IDriveManager> manager;
  const HRESULT hr = GetManager(&manager);
  return FAILED(hr) ? hr : ReadMap(manager, volume, blocks);
}

HRESULT CNq2EngineInterface::GetVolumeBitmapAsOf(const std::u16string& volume, DATE* as_of) {
  CComPtr<IDriveManager> manager;
  const HRESULT hr = GetManager(&manager);
  return FAILED(hr) ? hr : manager->GetVolumeBitmapAsOf(CComBSTR(volume), as_of);
}

HRESULT CNq2EngineInterface::GetStatisticsInfo(const std::u16string& volume, EngineStatisticsRecord* statistics) {
  CComPtr<IDriveManager> manager;
  HRESULT hr = GetManager(&manager);
  if (FAILED(hr)) return hr;
  CComBSTR form;
  hr = manager->GetStatisticsInfo(CComBSTR(volume), &form);
  if (FAILED(hr)) return hr;
  return UnpackVolumeStatistics(BytesOf(form), SizeOf(form), statistics) ? S_OK : E_FAIL;
}

HRESULT CNq2EngineInterface::GetUnmovableFiles(const std::u16string& volume, std::vector<UnmovableFileEntry>* files) {
  CComPtr<IDriveManager> manager;
  HRESULT hr = GetManager(&manager);
  if (FAILED(hr)) return hr;
  CComBSTR list;
  hr = manager->GetUnmovableFiles(CComBSTR(volume), &list);
  if (FAILED(hr)) return hr;
  return UnpackUnmovableFiles(BytesOf(list), SizeOf(list), files) ? S_OK : E_FAIL;
}

HRESULT CNq2EngineInterface::GetFileExtentsCount(const std::u16string& file, uint32_t* count) {
  CComPtr<IDriveManager> manager;
  HRESULT hr = GetManager(&manager);
  if (FAILED(hr)) return hr;
  ULONG value = 0;
  hr = manager->GetFileExtentsCount(CComBSTR(file), &value);
  if (SUCCEEDED(hr)) *count = value;
  return hr;
}

// Gathers the whole extent list first and maps it in one step, scaled by the drive's total cluster
// count. The result is a set, so several extents in one block give a single entry. It is cleared
// at the start and stays empty on every failure.
HRESULT CNq2EngineInterface::GetFileExtents(const std::u16string& volume, const std::u16string& file,
                                            std::set<uint32_t>* blocks) {
  blocks->clear();
  CComPtr<IDriveManager> manager;
  CComPtr<IDrive> drive;
  HRESULT hr = GetManagerAndDrive(volume, &manager, &drive);
  if (FAILED(hr)) return hr;
  ULONGLONG total_clusters = 0;
  hr = drive->get_NumTotalClusters(&total_clusters);
  if (FAILED(hr)) return hr;

  std::vector<_ExtentInfo> extents;
  std::vector<_ExtentInfo> batch(kExtentsPerCall);
  const CComBSTR path(file);
  LONGLONG enumeration = 0;
  do {
    // The batch is reused, so it is zeroed to keep entries of the previous call from showing up in
    // this one.
    std::fill(batch.begin(), batch.end(), _ExtentInfo{});
    ULONG count = 0;
    hr = manager->EnumFileExtents(path, &enumeration, &count, batch.data());
    if (FAILED(hr)) return hr;
    // An empty batch ends the loop even when the position is not at its end value, which keeps the
    // loop from spinning without progress.
    if (count == 0) break;
    // The count comes from the engine and is held to the buffer's size before it is used as a
    // range: 600 would be taken as 512.
    count = std::min(count, kExtentsPerCall);
    extents.insert(extents.end(), batch.begin(), batch.begin() + count);
  } while (enumeration != kEnumerationDone);

  VolumeBlockMapper(total_clusters, kMapBlocks).AddExtents(extents, blocks);
  return S_OK;
}
