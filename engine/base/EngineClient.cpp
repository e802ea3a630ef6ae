// The engine's DriveManager as its clients reach it (see EngineClient.h).
#include "engine/base/EngineClient.h"

#include <string>
#include <vector>

#include "engine/base/DriveLookup.h"
#include "win/com.h"

HRESULT CreateLocalDriveManager(win::atl::CComPtr<IDriveManager>& manager) {
  manager.Release();
  return manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER);
}

HRESULT ConnectDriveManager(win::atl::CComPtr<IDriveManager>& manager) {
  win::atl::CComPtr<IDriveManager> connected;
  HRESULT hr = CreateLocalDriveManager(connected);
  // Released whether or not the creation worked, so a failure never leaves the caller with the
  // earlier manager.
  manager.Release();
  if (FAILED(hr)) return hr;
  hr = CoSetProxyBlanket(connected, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) return hr;
  // Handed over only once the security settings are in place; until then a failure drops the new
  // proxy with the local pointer.
  manager = connected;
  return S_OK;
}

HRESULT GetDriveTotals(double* total_bytes, double* free_bytes) {
  if (!total_bytes || !free_bytes) return E_POINTER;
  *total_bytes = *free_bytes = 0;
  win::atl::CComPtr<IDriveManager> manager;
  HRESULT hr = CreateLocalDriveManager(manager);
  if (FAILED(hr)) return hr;
  std::vector<std::u16string> volumes;
  if (FAILED(hr = GetVolumeGuidList(manager, volumes))) return hr;
  for (const std::u16string& volume : volumes) {
    win::atl::CComPtr<IDrive> drive;
    ULONG sectors = 0, bytes = 0;
    ULONGLONG total = 0, free = 0;
    // All four values must be read before either sum changes, so the total and the free bytes
    // always cover the same drives.
    if (SUCCEEDED(manager->GetDrive(win::atl::CComBSTR(volume), &drive)) &&
        SUCCEEDED(drive->get_SectorsPerCluster(&sectors)) && SUCCEEDED(drive->get_BytesPerSector(&bytes)) &&
        SUCCEEDED(drive->get_NumTotalClusters(&total)) && SUCCEEDED(drive->get_NumFreeClusters(&free))) {
      // The cast makes this and the products below floating-point, where 32-bit integers could
      // overflow: 8 sectors of 512 bytes give 4096, and 2,000,000 such clusters add 8,192,000,000
      // bytes.
      const double cluster = static_cast<double>(sectors) * bytes;
      *total_bytes += static_cast<double>(total) * cluster;
      *free_bytes += static_cast<double>(free) * cluster;
    }
  }
  return S_OK;
}
