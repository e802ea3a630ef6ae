// The utilities library's module: its class objects (DllGetClassObject),
// unloading (DllCanUnloadNow) and registration (DllRegisterServer,
// DllUnregisterServer). Each class of the library has one row in kClasses;
// every class is registered with the ProgIDs "NQ2Utils.<Name>.1" and
// "NQ2Utils.<Name>" (in-process, threading model Apartment) under the
// library's type library.
#include "utils/KvAbstractData.h"
#include "utils/KvBrowser.h"
#include "utils/KvLog.h"
#include "utils/KvSMTPMailer.h"
#include "utils/KvWebUtils.h"
#include "win/text.h"

namespace {

struct ClassEntry {
  const CLSID* clsid;
  const char16_t* name;  // the coclass name
  IClassFactory* (*make_factory)();
};

template <typename T>
IClassFactory* MakeFactory() {
  return new win::atl::CComClassFactory<T>();
}

const ClassEntry kClasses[] = {
    {&CLSID_NQ2AbstractData, u"NQ2AbstractData", &MakeFactory<nq2utils::CKvAbstractData>},
    {&CLSID_NQ2Log, u"NQ2Log", &MakeFactory<nq2utils::CKvLog>},
    {&CLSID_NQ2Browser, u"NQ2Browser", &MakeFactory<nq2utils::CKvBrowser>},
    {&CLSID_NQ2SMTPMailer, u"NQ2SMTPMailer", &MakeFactory<nq2utils::CKvSMTPMailer>},
    {&CLSID_NQ2WebUtils, u"NQ2WebUtils", &MakeFactory<nq2utils::CKvWebUtils>},
};

// The registration script of one class.
std::u16string ClassScript(const ClassEntry& entry) {
  const std::u16string name = entry.name;
  return win::atl::ClassRegistrationScript(
      *entry.clsid, u"NQ2Utils." + name, name + u" Class",
      u"      ForceRemove Programmable\n"
      u"      InprocServer32 = s '%MODULE_RAW%'\n      {\n        val ThreadingModel = s 'Apartment'\n      }\n"
      u"      TypeLib = s '" +
          win::atl::GuidText(LIBID_NQ2UtilsLib) + u"'\n");
}

HRESULT Register(bool do_register) {
  const std::u16string path = win::atl::ModuleFileNameAt(reinterpret_cast<const void*>(&Register));
  if (path.empty()) return E_FAIL;
  std::map<std::u16string, std::u16string> map = win::atl::ModuleSubstitutions(path);
  HRESULT result = S_OK;
  for (const ClassEntry& entry : kClasses) {
    HRESULT hr = win::atl::UpdateRegistryFromScript(ClassScript(entry), map, do_register);
    if (FAILED(hr)) result = hr;
  }
  return result;
}

}  // namespace

extern "C" {

CALVORIX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (const ClassEntry& entry : kClasses) {
    if (clsid == *entry.clsid) {
      IClassFactory* factory = entry.make_factory();
      HRESULT hr = factory->QueryInterface(iid, object);
      factory->Release();
      return hr;
    }
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

CALVORIX_EXPORT HRESULT DllCanUnloadNow() { return win::atl::Module().GetLockCount() == 0 ? S_OK : S_FALSE; }
CALVORIX_EXPORT HRESULT DllRegisterServer() { return Register(true); }
CALVORIX_EXPORT HRESULT DllUnregisterServer() { return Register(false); }

}  // extern "C"
