// The in-process server library of the data objects: the class objects of
// "ADODB.Connection" and "ADODB.Recordset" and their registration.
#include <dlfcn.h>

#include "platform/ado/AdoConnection.h"
#include "platform/ado/AdoRecordset.h"
#include "win/text.h"

namespace {

const char16_t kScript[] =
    u"HKCR\n"
    u"{\n"
    u"  ADODB.Connection = s 'ADODB.Connection' { CLSID = s '{00000514-0000-0010-8000-00AA006D2EA4}' }\n"
    u"  ADODB.Recordset = s 'ADODB.Recordset' { CLSID = s '{00000535-0000-0010-8000-00AA006D2EA4}' }\n"
    u"  NoRemove CLSID\n"
    u"  {\n"
    u"    ForceRemove {00000514-0000-0010-8000-00AA006D2EA4} = s 'ADODB.Connection'\n"
    u"    {\n"
    u"      ProgID = s 'ADODB.Connection'\n"
    u"      InprocServer32 = s '%MODULE_RAW%' { val ThreadingModel = s 'Apartment' }\n"
    u"    }\n"
    u"    ForceRemove {00000535-0000-0010-8000-00AA006D2EA4} = s 'ADODB.Recordset'\n"
    u"    {\n"
    u"      ProgID = s 'ADODB.Recordset'\n"
    u"      InprocServer32 = s '%MODULE_RAW%' { val ThreadingModel = s 'Apartment' }\n"
    u"    }\n"
    u"  }\n"
    u"}\n";

HRESULT Register(bool do_register) {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&Register), &info) || !info.dli_fname) return E_FAIL;
  const std::u16string module = win::FromUtf8(info.dli_fname);
  return win::atl::UpdateRegistryFromScript(kScript, win::atl::ModuleSubstitutions(module), do_register);
}

template <typename T>
HRESULT ClassObject(REFIID iid, void** object) {
  auto* factory = new win::atl::CComClassFactory<T>();
  HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

}  // namespace

extern "C" {

CALVORIX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (clsid == CLSID_AdoConnection) return ClassObject<ado::CAdoConnection>(iid, object);
  if (clsid == CLSID_AdoRecordset) return ClassObject<ado::CAdoRecordset>(iid, object);
  return CLASS_E_CLASSNOTAVAILABLE;
}

CALVORIX_EXPORT HRESULT DllCanUnloadNow() { return win::atl::Module().GetLockCount() == 0 ? S_OK : S_FALSE; }
CALVORIX_EXPORT HRESULT DllRegisterServer() { return Register(true); }
CALVORIX_EXPORT HRESULT DllUnregisterServer() { return Register(false); }

}  // extern "C"
