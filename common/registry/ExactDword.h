// A DWORD value read for a writer that must not take a value of another
// type for a missing one: win::registry::ReadDword reads such a value as
// absent (ERROR_FILE_NOT_FOUND), which would let the caller write over
// what the user or another program stored there.
#pragma once

#include "win/registry.h"
#include "win/types.h"

// A REG_DWORD of four bytes: 0 and the value; the read's error (the value
// missing: ERROR_FILE_NOT_FOUND); ERROR_INVALID_DATA for a value of another
// type or size. `value` changes only on success.
LSTATUS ReadExactDword(HKEY key, const char16_t* name, DWORD& value);
