// Registry values as streams and strings: the drive settings and the agent
// settings record are REG_BINARY values read into, and written from, memory
// streams; string values are read with their length and terminator checked.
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

// Reads a REG_SZ or REG_EXPAND_SZ value (not expanded). `length` is the
// buffer's size in characters on entry and the value's size in characters,
// terminator included, on return. Without a buffer only the length is
// answered. ERROR_INVALID_DATA for another type, an odd byte count or data
// that does not end with its terminating zero.
LSTATUS QueryRegistryString(HKEY key, const WCHAR* value_name, WCHAR* buffer, DWORD* length);
// The whole text of a string value, whatever its length.
LSTATUS ReadRegistryStringValue(HKEY key, const WCHAR* value_name, std::u16string& text);

// An object's IPersistStream image in and out of a stream; the save clears
// the object's dirty flag.
HRESULT LoadObjectFromStream(IUnknown* object, IStream* stream);
HRESULT SaveObjectToStream(IUnknown* object, IStream* stream);
