// The drive classes' entries in the engine's object map.
#include "engine/drives/EngineDriveClasses.h"

#include "engine/base/EngineClient.h"
#include "engine/drives/Drive.h"
#include "engine/drives/DriveManager.h"
#include "engine/drives/OfflineDefrag.h"
#include "engine/server/EngineObjectMap.h"
#include "engine/server/EngineStatisticsWriter.h"

namespace {

IClassFactory* MakeDriveManagerFactory() { return new win::atl::CComClassFactorySingleton<CDriveManager>(); }
IClassFactory* MakeDriveFactory() { return new win::atl::CComClassFactory<CDrive>(); }
IClassFactory* MakeOfflineDefragFactory() { return new win::atl::CComClassFactory<COfflineDefrag>(); }

}  // namespace

void RegisterDriveClasses() {
  static const bool once = [] {
    auto& map = EngineObjectMap();
    map.push_back({&CLSID_DriveManager, u"DriveManager", &MakeDriveManagerFactory});
    map.push_back({&CLSID_Drive, u"Drive", &MakeDriveFactory});
    map.push_back({&CLSID_OfflineDefrag, u"OfflineDefrag", &MakeOfflineDefragFactory});
    // The computer row's sizes: the sum over the drives the manager offers.
    SetComputerSizesSource(&GetDriveTotals);
    return true;
  }();
  (void)once;
}
