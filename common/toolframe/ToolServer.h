// The description of one in-process tool server (Nq2State.dll,
// Nq2Cleaner.dll): its name, identifiers, log source, translation context
// and object map. Each server defines ToolServer() once; the frame's module,
// log writer and translation read it from there.
#pragma once

#include <cstddef>

#include "win/com.h"

// One class of the server's object map.
struct ToolClassEntry {
  const CLSID* clsid;
  // The coclass name: ProgIDs "<server>.<name>.1" and "<server>.<name>",
  // description "<name> Class".
  const char16_t* name;
  // A new class object with one reference (a singleton or an ordinary
  // factory of win/atl.h).
  IClassFactory* (*make_class_object)();
};

struct ToolServerDescription {
  const char16_t* name;  // "Nq2State": the AppID's name, "<name>.DLL" its module key
  const GUID* app_id;
  const GUID* type_library;
  const char16_t* type_library_name;
  const char16_t* event_source;  // the log object's event source
  const char* translation_context;
  const ToolClassEntry* classes;  // in registration order
  std::size_t class_count;
};

// Defined by each server (and by the frame's tests).
const ToolServerDescription& ToolServer();
