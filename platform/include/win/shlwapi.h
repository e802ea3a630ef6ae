// The shell's copy of a registry tree, SHCopyKeyW (its deletion,
// SHDeleteKeyW, is in win/registry.h). Implemented by the `registry` module.
#pragma once

#include "win/registry.h"

extern "C" {
// Copies the values and the subkey trees of `key`\`sub_key` (or of `key`
// itself for a null name) into `destination`, adding to what is there.
CALVORIX_EXPORT LSTATUS SHCopyKeyW(HKEY key, LPCWSTR sub_key, HKEY destination, DWORD reserved);
}
