// The analysis's and the defragmenting operations' entries in the engine's object map.
#include "engine/operations/EngineOperationClasses.h"

#include "engine/operations/Analyze.h"
#include "engine/operations/ConsolidateFreeSpace.h"
#include "engine/operations/DefragFiles.h"
#include "engine/operations/DefragOnly.h"
#include "engine/operations/Stratify.h"
#include "engine/server/EngineObjectMap.h"

namespace {

// Adds five operation classes to the engine's object map, pairing a class ID and a name with a
// function that makes the ATL class factory. RegisterOperationClasses stores only pointers to
// these functions, so no factory exists until one of them is called through the map.
IClassFactory* MakeAnalyzeFactory() { return new win::atl::CComClassFactory<CAnalyze>(); }
IClassFactory* MakeDefragOnlyFactory() { return new win::atl::CComClassFactory<CDefragOnly>(); }
IClassFactory* MakeConsolidateFactory() { return new win::atl::CComClassFactory<CConsolidateFreeSpace>(); }
IClassFactory* MakeDefragFilesFactory() { return new win::atl::CComClassFactory<CDefragFiles>(); }
IClassFactory* MakeStratifyFactory() { return new win::atl::CComClassFactory<CStratify>(); }

}  // namespace

void RegisterOperationClasses() {
  // The static's initializer runs on the first call only, and a concurrent caller waits for it, so
  // repeated calls add no duplicate entries.
  static const bool once = [] {
    auto& map = EngineObjectMap();
    map.push_back({&CLSID_Analyze, u"Analyze", &MakeAnalyzeFactory, &kAnalysisTypeLibrary});
    map.push_back({&CLSID_DefragOnly, u"DefragOnly", &MakeDefragOnlyFactory});
    map.push_back(
        {&CLSID_ConsolidateFreeSpace, u"ConsolidateFreeSpace", &MakeConsolidateFactory, &kAnalysisTypeLibrary});
    map.push_back({&CLSID_DefragFiles, u"DefragFiles", &MakeDefragFilesFactory});
    map.push_back({&CLSID_Stratify, u"Stratify", &MakeStratifyFactory});
    return true;
  }();
  (void)once;
}
