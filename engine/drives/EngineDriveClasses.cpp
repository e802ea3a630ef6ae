// The drive classes' entries in the engine's object map.
#include "EngineDriveClasses.h"

#include "Analyze.h"
#include "Drive.h"
#include "DriveManager.h"
#include "EngineObjectMap.h"
#include "EngineStatisticsWriter.h"
#include "OfflineDefrag.h"

namespace {

IClassFactory* MakeDriveManagerFactory() { return new win::atl::CComClassFactorySingleton<CDriveManager>(); }
IClassFactory* MakeDriveFactory() { return new win::atl::CComClassFactory<CDrive>(); }
IClassFactory* MakeAnalyzeFactory() { return new win::atl::CComClassFactory<CAnalyze>(); }
IClassFactory* MakeOfflineDefragFactory() { return new win::atl::CComClassFactory<COfflineDefrag>(); }

}  // namespace



void RegisterDriveClasses() {
  static const bool once = [] {
    auto& map = EngineObjectMap();
    map.push_back({&CLSID_DriveManager, u"DriveManager", &MakeDriveManagerFactory});
    map.push_back({&CLSID_Drive, u"Drive", &MakeDriveFactory});
    map.push_back({&CLSID_Analyze, u"Analyze", &MakeAnalyzeFactory, &kAnalysisTypeLibrary});
    map.push_back({&CLSID_OfflineDefrag, u"OfflineDefrag", &MakeOfflineDefragFactory});
    SetComputerSizesSource(&ComputerSizesFromDriveManager);
    return true;
  }();
  (void)once;
}

// The computer's sizes for the statistics' computer row: the sum over the
// volumes the drive manager offers.
HRESULT ComputerSizesFromDriveManager(double* total_bytes, double* free_bytes) {
  *total_bytes = *free_bytes = 0;
  win::atl::CComPtr<IDriveManager> manager;
  HRESULT hr = manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) return hr;
  win::atl::CComBSTR list;
  if (FAILED(hr = manager->get_VolumeGuids(&list))) return hr;
  const std::u16string volumes = list.str();
  for (std::size_t at = 0; at < volumes.size();) {
    std::size_t end = volumes.find(u'|', at);
    if (end == std::u16string::npos) end = volumes.size();
    win::atl::CComPtr<IDrive> drive;
    if (end > at && SUCCEEDED(manager->GetDrive(win::atl::CComBSTR(volumes.substr(at, end - at)), &drive))) {
      ULONG sectors = 0, bytes = 0;
      ULONGLONG total = 0, free = 0;
      drive->get_SectorsPerCluster(&sectors);
      drive->get_BytesPerSector(&bytes);
      drive->get_NumTotalClusters(&total);
      drive->get_NumFreeClusters(&free);
      const double cluster = static_cast<double>(sectors) * bytes;
      *total_bytes += static_cast<double>(total) * cluster;
      *free_bytes += static_cast<double>(free) * cluster;
    }
    at = end + 1;
  }
  return S_OK;
}
