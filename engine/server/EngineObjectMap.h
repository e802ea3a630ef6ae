// The object map of the engine's local server: one entry per COM class the
// engine serves. Each class's source file adds its entry at start-up with
// an EngineClassRegistrar; the service module registers their class
// objects, and writes and removes their registration (ProgIDs
// "Nq2Engine.<Name>.1" and "Nq2Engine.<Name>", LocalServer32 the engine's
// program, AppID the engine's, TypeLib the engine's type library).
#pragma once

#include <vector>

#include "win/com.h"

struct EngineClassEntry {
  const CLSID* clsid;
  const char16_t* name;  // the coclass name
  IClassFactory* (*make_factory)();
};

std::vector<EngineClassEntry>& EngineObjectMap();

struct EngineClassRegistrar {
  explicit EngineClassRegistrar(const EngineClassEntry& entry) { EngineObjectMap().push_back(entry); }
};

// The registration script of one class of the map.
std::u16string EngineClassScript(const EngineClassEntry& entry);
