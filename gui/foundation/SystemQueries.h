// What the program asks Windows and the registry about its surroundings:
// the Windows version, the sibling defragmenter's installation and the
// engine's program folder. Nothing is kept: every call asks anew.
#pragma once

#include <cstdint>
#include <string>

#include "common/digest/CodeDigest.h"  // GetEngineInstallFolder, kEngineServerKey
#include "win/com.h"
#include "win/security.h"
#include "win/types.h"

// Whether the caller's token holds the built-in Administrators group as
// an enabled group: a group that is disabled or kept for deny only (an
// administrator's filtered token) does not count, so that what the user
// could not change is not offered. False on any failure.
bool IsUserAdmin();
// The decision of IsUserAdmin over one token's group list.
bool GroupsGrantAdministrators(const TOKEN_GROUPS& groups);

// Build 5200 or later (a failing version query answers false).
bool IsVistaOrLater();
// Version 5.0.
bool IsWindows2000();

// Major and minor version and product type (1 workstation, 2 domain
// controller, 3 server); false, nothing written, when Windows can't say.
bool GetWindowsVersion(DWORD& major, DWORD& minor, DWORD& product_type);
// 64: 7.0 workstation; 1: 6.0; 8: 5.2 workstation; 2: 5.2 otherwise;
// 4: 5.1; 16: 5.0; 0: any other version.
std::uint32_t ClassifyWindowsVersion(DWORD major, DWORD minor, DWORD product_type);
inline constexpr std::uint32_t kWindows2000Code = 16;
// The code of the running Windows; false, nothing written, when unknown.
bool GetWindowsVersionCode(std::uint32_t& code);

// Creates the class in an elevated local server through the elevation
// moniker; `window` owns the consent prompt. What CoGetObject answers.
HRESULT CreateElevatedInstance(HWND window, REFCLSID clsid, REFIID iid, void** result);

// Whether one of the sibling defragmenter's product keys opens for reading
// and writing under HKEY_LOCAL_MACHINE.
bool IsDunmarraInstalled();

// Opens the upgrade address, the machine's "UpgradeToProUrl" under the
// product's key, in the default browser: 0 when it was handed over, 1 when
// there is none to open (or it is no web address: nothing is opened).
int OpenUpgradeUrl();
