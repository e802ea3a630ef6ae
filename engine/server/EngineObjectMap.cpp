// The engine's object map and the registration script of its classes.
#include "EngineObjectMap.h"

#include "KvEngineConfig.h"
#include "Nq2Engine.h"
#include "ServiceModule.h"

namespace {

std::u16string GuidText(const GUID& guid) {
  WCHAR text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

}  // namespace

IClassFactory* MakeKvEngineConfigFactory() { return new win::atl::CComClassFactorySingleton<CKvEngineConfig>(); }

std::vector<EngineClassEntry>& EngineObjectMap() {
  // The classes of the product; test programs add theirs at start-up.
  static std::vector<EngineClassEntry> map = {
      {&CLSID_KvEngineConfig, u"KvEngineConfig", &MakeKvEngineConfigFactory},
  };
  return map;
}

std::u16string EngineClassScript(const EngineClassEntry& entry) {
  const std::u16string clsid = GuidText(*entry.clsid);
  const std::u16string name = entry.name;
  const std::u16string prog_id = u"Nq2Engine." + name;
  const std::u16string description = name + u" Class";
  return u"HKCR\n{\n"
         u"  " + prog_id + u".1 = s '" + description + u"'\n  {\n    CLSID = s '" + clsid + u"'\n  }\n"
         u"  " + prog_id + u" = s '" + description + u"'\n  {\n    CLSID = s '" + clsid + u"'\n"
         u"    CurVer = s '" + prog_id + u".1'\n  }\n"
         u"  NoRemove CLSID\n  {\n"
         u"    ForceRemove " + clsid + u" = s '" + description + u"'\n    {\n"
         u"      ProgID = s '" + prog_id + u".1'\n"
         u"      VersionIndependentProgID = s '" + prog_id + u"'\n"
         u"      LocalServer32 = s '%MODULE%'\n"
         u"      val AppID = s '" + std::u16string(kEngineAppId) + u"'\n"
         u"      TypeLib = s '" + GuidText(LIBID_KVENGINELib) + u"'\n"
         u"    }\n  }\n}\n";
}
