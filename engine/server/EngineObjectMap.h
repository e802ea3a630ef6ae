// The object map of the engine's local server: one entry per COM class the
// engine serves. Each class's source file adds its entry at start-up with
// an EngineClassRegistrar; the service module registers their class
// objects, and writes and removes their registration (ProgIDs
// "Nq2Engine.<Name>.1" and "Nq2Engine.<Name>", LocalServer32 the engine's
// program, AppID the engine's, TypeLib the engine's type library unless the
// entry names another).
#pragma once

#include <vector>

#include "win/com.h"

struct EngineClassEntry {
  const CLSID* clsid;
  const char16_t* name;  // the coclass name
  IClassFactory* (*make_factory)();
  const GUID* type_library = nullptr;  // what its TypeLib names; the engine's when null
};

// The type library that the registrations of the analysis and of the
// free-space consolidation name instead of the engine's; clients that look
// a class's library up find it there.
inline constexpr GUID kAnalysisTypeLibrary = {
    0x7F629A0F, 0x6651, 0x4AB0, {0x97, 0x35, 0x18, 0x1C, 0xDB, 0xC1, 0x11, 0xC5}};

std::vector<EngineClassEntry>& EngineObjectMap();

struct EngineClassRegistrar {
  explicit EngineClassRegistrar(const EngineClassEntry& entry) { EngineObjectMap().push_back(entry); }
};

// The registration script of one class of the map.
std::u16string EngineClassScript(const EngineClassEntry& entry);
