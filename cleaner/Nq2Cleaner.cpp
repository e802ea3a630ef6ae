// Nq2Cleaner.dll: the server of the registry cleaner, whose one class is
// the cleaner object, a singleton.
#include "Nq2Cleaner.h"
#include "cleaner/RegCleaner.h"
#include "common/toolframe/ToolServer.h"
#include "win/atl.h"

namespace {

// {C35A8A28-A82B-4D02-BEE6-0B77D7FFC384}
constexpr GUID kNq2CleanerAppId = {0xC35A8A28, 0xA82B, 0x4D02, {0xBE, 0xE6, 0x0B, 0x77, 0xD7, 0xFF, 0xC3, 0x84}};

const ToolClassEntry kClasses[] = {
    {&CLSID_Nq2Cleaner, u"Nq2Cleaner",
     [] { return static_cast<IClassFactory*>(new win::atl::CComClassFactorySingleton<CKvRegCleaner>()); }},
};

const ToolServerDescription kServer = {
    u"Nq2Cleaner",
    &kNq2CleanerAppId,
    &LIBID_NQ2CleanerLib,
    u"NQ2CleanerLib",
    u"NQ2Cleaner",
    "Nq2Cleaner",
    kClasses,
    sizeof(kClasses) / sizeof(kClasses[0]),
};

}  // namespace

const ToolServerDescription& ToolServer() { return kServer; }
