// The registry reads and writes behind the tweak catalogue's rows. Each
// routine opens and closes its own key and answers a Win32 error code; a
// reading routine sets its state (0 or 1) only on success.
#pragma once

#include <cstdint>
#include <string>

#include "win/registry.h"

namespace tweaks {

// The user's keys that the rows read and write.
inline constexpr char16_t kDesktop[] = u"Control Panel\\Desktop";
inline constexpr char16_t kMouse[] = u"Control Panel\\Mouse";
inline constexpr char16_t kWindowMetrics[] = u"Control Panel\\Desktop\\WindowMetrics";
inline constexpr char16_t kSound[] = u"Control Panel\\Sound";
inline constexpr char16_t kIeMain[] = u"Software\\Microsoft\\Internet Explorer\\Main";
inline constexpr char16_t kInternetZone[] =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Zones\\3";
inline constexpr char16_t kExplorerAdvanced[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Advanced";
// Policies of the user's shell, where the flag rows live.
inline constexpr char16_t kExplorerPolicies[] = u"Software\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
inline constexpr char16_t kActiveXCompatibility[] = u"SOFTWARE\\Microsoft\\Internet Explorer\\ActiveX Compatibility";
inline constexpr char16_t kFlashClsid[] = u"{D27CDB6E-AE6D-11CF-96B8-444553540000}";
inline constexpr DWORD kFlashKillBit = 0x400;

// A decimal number as the C library reads one: leading white space and a
// sign allowed, stopping at the first non-digit, 0 without digits.
long long ParseDecimal(const std::u16string& text);

// The rows read strings with win::registry::ReadString and DWORDs with
// ReadExactDword (ExactDword.h): a DWORD of another type is 13 rather than
// absent, so that a row never writes over it.
LSTATUS WriteString(HKEY key, const char16_t* name, const std::u16string& text);
LSTATUS WriteDword(HKEY key, const char16_t* name, DWORD value);
// A REG_BINARY of at most 4 bytes, low byte first, missing bytes zero;
// 13 for another type, ERROR_MORE_DATA for a longer value.
LSTATUS ReadMask(HKEY key, const char16_t* name, DWORD& mask);
LSTATUS WriteMask(HKEY key, const char16_t* name, DWORD mask);

// The rows' routines, by kind.
std::int32_t GetFlag(const char16_t* name, std::int32_t& state);
std::int32_t SetFlag(const char16_t* name, std::int32_t state);
std::int32_t GetFastDelay(const char16_t* key, const char16_t* name, std::int32_t& state);
std::int32_t SetMenuShowDelay(std::int32_t state);
std::int32_t SetMouseHoverTime(std::int32_t state);
std::int32_t GetVisualEffects(std::int32_t& state);
std::int32_t SetVisualEffects(std::int32_t state);
std::int32_t GetMinAnimate(std::int32_t& state);
std::int32_t SetMinAnimate(std::int32_t state);
std::int32_t GetXMouse(std::int32_t& state);
std::int32_t SetXMouse(std::int32_t state);
std::int32_t GetBrowserExtensions(std::int32_t& state);
std::int32_t SetBrowserExtensions(std::int32_t state);
std::int32_t GetFlash(std::int32_t& state);
std::int32_t SetFlash(std::int32_t state);
std::int32_t GetActiveXInstall(std::int32_t& state);
std::int32_t SetActiveXInstall(std::int32_t state);
std::int32_t GetBalloonTips(std::int32_t& state);
std::int32_t SetBalloonTips(std::int32_t state);
std::int32_t GetAutoRunBit(DWORD bit, std::int32_t& state);
std::int32_t SetAutoRunBit(DWORD bit, std::int32_t state);
std::int32_t GetNoBeep(std::int32_t& state);
std::int32_t SetNoBeep(std::int32_t state);

}  // namespace tweaks
