// The COM runtime's test in-process server library: one class served from
// DllGetClassObject, registered by DllRegisterServer from a script.
#include <dlfcn.h>

#include "platform/com/tests/EchoObject.h"
#include "win/text.h"

namespace {

// Lets a host process load one COM class and adds or removes that class's registry entries. Both
// registration exports go through Register, which fills this library's own path into the script
// below and applies it in the direction asked. Activation enters at DllGetClassObject, which
// builds a new class factory for each accepted request.
const char16_t kScript[] =
    u"HKCR\n"
    u"{\n"
    u"  Calvorix.TestInproc.1 = s 'TestInproc Class' { CLSID = s '{5C1F7A10-2B7E-4C55-9E0B-6B1D2F0A1012}' }\n"
    u"  NoRemove CLSID\n"
    u"  {\n"
    u"    ForceRemove {5C1F7A10-2B7E-4C55-9E0B-6B1D2F0A1012} = s 'TestInproc Class'\n"
    u"    {\n"
    u"      ProgID = s 'Calvorix.TestInproc.1'\n"
    u"      InprocServer32 = s '%MODULE_RAW%' { val ThreadingModel = s 'Apartment' }\n"
    u"    }\n"
    u"  }\n"
    u"}\n";

HRESULT Register(bool do_register) {
  // Looking up the address of a function in this library yields the library's path, where the
  // executable's path would name the host.
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&Register), &info) || !info.dli_fname) return E_FAIL;
  std::u16string module = win::FromUtf8(info.dli_fname);
  std::map<std::u16string, std::u16string> map = win::atl::ModuleSubstitutions(module);
  return win::atl::UpdateRegistryFromScript(kScript, map, do_register);
}

}  // namespace

extern "C" {

CALVORIX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (!(clsid == CLSID_TestInproc)) return CLASS_E_CLASSNOTAVAILABLE;
  auto* factory = new win::atl::CComClassFactory<comtest::CTestInproc>();
  HRESULT hr = factory->QueryInterface(iid, object);
  // Gives up the creator's reference; after a successful query the caller's reference keeps the
  // factory alive.
  factory->Release();
  return hr;
}

CALVORIX_EXPORT HRESULT DllCanUnloadNow() { return win::atl::Module().GetLockCount() == 0 ? S_OK : S_FALSE; }
CALVORIX_EXPORT HRESULT DllRegisterServer() { return Register(true); }
CALVORIX_EXPORT HRESULT DllUnregisterServer() { return Register(false); }

}  // extern "C"
