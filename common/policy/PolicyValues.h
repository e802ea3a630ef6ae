// Values of a policy key as the importers read them: a value of another
// type (or size) counts as absent, so a mistyped policy changes nothing.
#pragma once

#include <string>

#include "win/errors.h"
#include "win/registry.h"

// A REG_DWORD of exactly four bytes.
bool ReadPolicyDword(HKEY key, const char16_t* name, DWORD& value);
// A REG_SZ or REG_EXPAND_SZ, not expanded, up to its terminating zero.
bool ReadPolicyString(HKEY key, const char16_t* name, std::u16string& value);
