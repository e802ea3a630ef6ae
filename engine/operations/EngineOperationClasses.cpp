// The defragmenting operations' entries in the engine's object map.
#include "EngineOperationClasses.h"

#include "ConsolidateFreeSpace.h"
#include "DefragFiles.h"
#include "DefragOnly.h"
#include "EngineObjectMap.h"
#include "Stratify.h"

namespace {

IClassFactory* MakeDefragOnlyFactory() { return new win::atl::CComClassFactory<CDefragOnly>(); }
IClassFactory* MakeConsolidateFactory() { return new win::atl::CComClassFactory<CConsolidateFreeSpace>(); }
IClassFactory* MakeDefragFilesFactory() { return new win::atl::CComClassFactory<CDefragFiles>(); }
IClassFactory* MakeStratifyFactory() { return new win::atl::CComClassFactory<CStratify>(); }

}  // namespace

void RegisterOperationClasses() {
  static const bool once = [] {
    auto& map = EngineObjectMap();
    map.push_back({&CLSID_DefragOnly, u"DefragOnly", &MakeDefragOnlyFactory});
    map.push_back({&CLSID_ConsolidateFreeSpace, u"ConsolidateFreeSpace", &MakeConsolidateFactory, &kAnalysisTypeLibrary});
    map.push_back({&CLSID_DefragFiles, u"DefragFiles", &MakeDefragFilesFactory});
    map.push_back({&CLSID_Stratify, u"Stratify", &MakeStratifyFactory});
    return true;
  }();
  (void)once;
}
