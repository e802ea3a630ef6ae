// Registry values as streams: the drive settings and the agent settings
// record are REG_BINARY values read into, and written from, memory streams.
// (String values: win::registry::ReadString.)
#pragma once

#include <string>

#include "win/core.h"
#include "win/registry.h"
#include "win/unknwn.h"

// Reads a value of any type into a new memory stream positioned at 0,
// which frees its memory when released. 0, a Win32 error code of the read,
// or an HRESULT of the stream creation.
HRESULT ReadRegistryValueAsStream(HKEY key, const WCHAR* value_name, IStream** stream);
// Writes the stream's bytes (its whole size, from its memory block) as a
// REG_BINARY value. 0, a Win32 error code or an HRESULT.
HRESULT WriteStreamToRegistryValue(HKEY key, const WCHAR* value_name, IStream* stream);

// An object's IPersistStream image in and out of a stream; the save clears
// the object's dirty flag.
HRESULT LoadObjectFromStream(IUnknown* object, IStream* stream);
HRESULT SaveObjectToStream(IUnknown* object, IStream* stream);
