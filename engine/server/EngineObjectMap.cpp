// The engine's object map and the registration script of its classes.
#include "engine/server/EngineObjectMap.h"

#include "Nq2Engine.h"
#include "engine/server/EngineServiceModule.h"
#include "engine/server/KvEngineConfig.h"

// Keeps the table of COM classes that the engine serves and turns one entry into the script that
// registers or removes it. EngineObjectMap hands out the table by reference so that registrars can
// append to it, and EngineClassScript reads an entry's clsid, name and type library.
IClassFactory* MakeKvEngineConfigFactory() { return new win::atl::CComClassFactorySingleton<CKvEngineConfig>(); }

// The function-local static is built on the first call, so a registrar running during static
// initialisation finds the map ready, whatever the order of the source files.
std::vector<EngineClassEntry>& EngineObjectMap() {
  // The classes of the product; test programs add theirs at start-up.
  static std::vector<EngineClassEntry> map = {
      {&CLSID_KvEngineConfig, u"KvEngineConfig", &MakeKvEngineConfigFactory},
  };
  return map;
}

std::u16string EngineClassScript(const EngineClassEntry& entry) {
  const std::u16string name = entry.name;
  const GUID& type_library = entry.type_library != nullptr ? *entry.type_library : LIBID_KVENGINELib;
  return win::atl::ClassRegistrationScript(*entry.clsid, u"Nq2Engine." + name, name + u" Class",
                                           u"      LocalServer32 = s '%MODULE%'\n"
                                           u"      val AppID = s '" +
                                               std::u16string(kEngineAppId) +
                                               u"'\n"
                                               u"      TypeLib = s '" +
                                               win::atl::GuidText(type_library) + u"'\n");
}
