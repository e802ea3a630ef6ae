// Nq2State.dll: the server of the privacy and disk-space tools. Its object
// map lists the tool classes in registration order; each class joins it as
// it is built.
#include "Nq2State.h"
#include "common/toolframe/ToolServer.h"
#include "state/privacy/FileShredder.h"
#include "state/privacy/WebBrowserCleaner.h"
#include "state/space/MD5Browser.h"
#include "state/space/TempRecycleClean.h"
#include "win/atl.h"

namespace {

// {A3E997C6-BFF2-4582-B9CB-3257925D7C33}
constexpr GUID kNq2StateAppId = {0xA3E997C6, 0xBFF2, 0x4582, {0xB9, 0xCB, 0x32, 0x57, 0x92, 0x5D, 0x7C, 0x33}};

const ToolClassEntry kClasses[] = {
    {&CLSID_Nq2FileShredder, u"Nq2FileShredder",
     [] { return static_cast<IClassFactory*>(new win::atl::CComClassFactory<CNq2FileShredder>()); }},
    {&CLSID_Nq2WebBrowserCleaner, u"Nq2WebBrowserCleaner",
     [] { return static_cast<IClassFactory*>(new win::atl::CComClassFactorySingleton<CNq2WebBrowserCleaner>()); }},
    // One duplicate finder per process: every client shares its settings and reports.
    {&CLSID_Nq2MD5Browser, u"Nq2MD5Browser",
     [] { return static_cast<IClassFactory*>(new win::atl::CComClassFactorySingleton<CNq2MD5Browser>()); }},
    // The agent makes one cleaner and hands it out.
    {&CLSID_TempRecycleClean, u"TempRecycleClean",
     [] { return static_cast<IClassFactory*>(new win::atl::CComClassFactory<CTempRecycleClean>()); }},
};

const ToolServerDescription kServer = {
    u"Nq2State", &kNq2StateAppId, &LIBID_Nq2StateLib, u"Nq2StateLib",
    u"Nq2State", "Nq2State",      kClasses,           sizeof(kClasses) / sizeof(kClasses[0]),
};

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }
