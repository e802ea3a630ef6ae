// The date a tool's last run ended: an OLE DATE (UTC) in an 8-byte
// REG_BINARY value under the product key (ProductKey.h) of the tool's root
// key, written by its worker at the end of a run and read by LastRun.
#pragma once

#include "common/settings/ProductKey.h"
#include "win/core.h"
#include "win/registry.h"
#include "win/time.h"

// The tools keep their values under the product's key, in HKLM or HKCU.
inline constexpr const auto& kToolSettingsKey = kProductKey;

// 0 and S_OK when the value is absent; 0x8007000D when it is not 8 bytes of
// REG_BINARY; the error's HRESULT when the key cannot be opened or read.
HRESULT ReadLastRun(HKEY root, const char16_t* value_name, DATE* last_run);
// Writes the current UTC time; a Win32 error code.
LSTATUS WriteLastRun(HKEY root, const char16_t* value_name);
