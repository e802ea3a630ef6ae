// The tool servers' module frame (see ToolServerModule.h).
#include "common/toolframe/ToolServerModule.h"

#include <dlfcn.h>

#include <map>
#include <string>

#include "win/atl.h"
#include "win/locale.h"
#include "win/text.h"

namespace {

// Registration runs in the system's default locale, whatever the calling
// thread uses, and gives the thread its own back on every way out.
class CSystemLocaleScope {
 public:
  // The initializer reads the thread's locale before the body replaces it; the destructor depends
  // on that order to give back the right one.
  CSystemLocaleScope() : m_saved(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~CSystemLocaleScope() { SetThreadLocale(m_saved); }
  // A copy would restore the saved locale a second time, at a moment of its own.
  CSystemLocaleScope(const CSystemLocaleScope&) = delete;
  CSystemLocaleScope& operator=(const CSystemLocaleScope&) = delete;

 private:
  const LCID m_saved;
};

// The AppID under its identifier, and the library's module key naming it.
std::u16string AppIdScript(const ToolServerDescription& server) {
  const std::u16string name = server.name;
  // The name is spliced in here, while %APPID% stays a placeholder that Update's substitutions
  // fill. NoRemove keeps the AppID parent key, which other servers share, when this script is run
  // to unregister.
  return u"HKCR\n{\n  NoRemove AppID\n  {\n"
         u"    %APPID% = s '" +
         name +
         u"'\n"
         u"    " +
         name +
         u".DLL\n    {\n      val AppID = s '%APPID%'\n    }\n"
         u"  }\n}\n";
}

std::u16string ClassScript(const ToolServerDescription& server, const ToolClassEntry& entry) {
  const std::u16string name = entry.name;
  // The ProgID joins server and class: a server "Nq2State" with a class "Foo" gives
  // "Nq2State.Foo". The type library's identifier is written in directly, but %APPID% is left for
  // the substitutions, so this script must be run with Update's map.
  return win::atl::ClassRegistrationScript(
      *entry.clsid, std::u16string(server.name) + u"." + name, name + u" Class",
      u"      ForceRemove Programmable\n"
      u"      InprocServer32 = s '%MODULE_RAW%'\n      {\n        val ThreadingModel = s 'Apartment'\n      }\n"
      u"      val AppID = s '%APPID%'\n"
      u"      TypeLib = s '" +
          win::atl::GuidText(*server.type_library) + u"'\n");
}

}  // namespace

std::u16string ToolServerModulePath() {
  // The function passes its own address, so the path found is that of the library holding this
  // code, not of the process that loaded it.
  return win::atl::ModuleFileNameAt(reinterpret_cast<const void*>(&ToolServerModulePath));
}

HMODULE ToolServerModuleHandle() {
  // dladdr answers 0 when no loaded object contains the address; the caller then gets a null
  // handle.
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&ToolServerModuleHandle), &info)) return nullptr;
  return static_cast<HMODULE>(info.dli_fbase);
}

// One empty slot per class, at the same index as its entry in the description. The description is
// held by reference and must outlive the module.
CToolServerModule::CToolServerModule(const ToolServerDescription& server)
    : m_server(server), m_classObjects(server.class_count, nullptr) {}

CToolServerModule::~CToolServerModule() {
  // Gives back the one reference the module holds on each class object; slots never asked for are
  // still null.
  for (IClassFactory* factory : m_classObjects)
    if (factory) factory->Release();
}

HRESULT CToolServerModule::GetClassObject(REFCLSID clsid, REFIID iid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (std::size_t i = 0; i < m_server.class_count; ++i) {
    if (!(clsid == *m_server.classes[i].clsid)) continue;
    IClassFactory* factory = nullptr;
    {
      std::lock_guard<std::mutex> guard(m_lock);
      // Two first requests arriving together share one object because the slot is tested and
      // filled under the lock. A null from the maker leaves the slot empty, so the next request
      // tries again.
      if (!m_classObjects[i]) m_classObjects[i] = m_server.classes[i].make_class_object();
      factory = m_classObjects[i];
    }
    if (!factory) return E_OUTOFMEMORY;
    // Runs after the lock is released; the pointer stays valid because the module's own reference
    // lasts until its destructor. The caller's reference comes from this call.
    HRESULT hr = factory->QueryInterface(iid, object);
    // A success that delivers no pointer becomes a failure, so S_OK here always comes with an
    // object.
    if (SUCCEEDED(hr) && !*object) return CLASS_E_CLASSNOTAVAILABLE;
    return hr;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT CToolServerModule::CanUnloadNow() const { return win::atl::Module().GetLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT CToolServerModule::RegisterServer() const { return Update(true); }
HRESULT CToolServerModule::UnregisterServer() const { return Update(false); }

HRESULT CToolServerModule::Update(bool do_register) const {
  const std::u16string path = ToolServerModulePath();
  // Without a path there is nothing to register as the server, so the registry is left untouched.
  if (path.empty()) return E_FAIL;
  CSystemLocaleScope locale;
  std::map<std::u16string, std::u16string> substitutions = win::atl::ModuleSubstitutions(path);
  substitutions[u"APPID"] = win::atl::GuidText(*m_server.app_id);
  const std::u16string app_id = AppIdScript(m_server);
  const std::u16string type_library =
      win::atl::TypeLibraryRegistrationScript(*m_server.type_library, m_server.type_library_name);

  // The first failing script ends the sequence: the loop condition and each later step test hr,
  // and that error is what the caller sees.
  if (do_register) {
    HRESULT hr = win::atl::UpdateRegistryFromScript(app_id, substitutions, true);
    for (std::size_t i = 0; SUCCEEDED(hr) && i < m_server.class_count; ++i)
      hr = win::atl::UpdateRegistryFromScript(ClassScript(m_server, m_server.classes[i]), substitutions, true);
    if (SUCCEEDED(hr)) hr = win::atl::UpdateRegistryFromScript(type_library, substitutions, true);
    return FAILED(hr) ? hr : S_OK;
  }
  // Unregistering takes the AppID last, after the classes that refer to it, where registering
  // wrote it first.
  HRESULT hr = S_OK;
  for (std::size_t i = 0; SUCCEEDED(hr) && i < m_server.class_count; ++i)
    hr = win::atl::UpdateRegistryFromScript(ClassScript(m_server, m_server.classes[i]), substitutions, false);
  if (SUCCEEDED(hr)) hr = win::atl::UpdateRegistryFromScript(type_library, substitutions, false);
  if (SUCCEEDED(hr)) hr = win::atl::UpdateRegistryFromScript(app_id, substitutions, false);
  // Any other success code is flattened to S_OK.
  return FAILED(hr) ? hr : S_OK;
}
