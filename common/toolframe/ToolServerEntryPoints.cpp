// The exports of an in-process tool server and its load-time step. Compiled
// into each server (not kept in the frame's archive, whose unreferenced
// members the linker would leave out): the server's one module answers
// DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer, and loading the library reads its translation.
#include "common/toolframe/ToolServerModule.h"
#include "common/toolframe/ToolTranslation.h"
#include "win/sysinfo.h"

namespace {

CToolServerModule& ThisModule() {
  static CToolServerModule module(ToolServer());
  return module;
}

// Before any class object exists.
[[gnu::constructor]] void ProcessAttach() { LoadToolServerTranslation(GetUserDefaultLangID()); }

}  // namespace

extern "C" {

CALVORIX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  return ThisModule().GetClassObject(clsid, iid, object);
}
CALVORIX_EXPORT HRESULT DllCanUnloadNow() { return ThisModule().CanUnloadNow(); }
CALVORIX_EXPORT HRESULT DllRegisterServer() { return ThisModule().RegisterServer(); }
CALVORIX_EXPORT HRESULT DllUnregisterServer() { return ThisModule().UnregisterServer(); }

}  // extern "C"
