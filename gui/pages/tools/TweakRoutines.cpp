/*
 * Turns registry values into tweak states and tweak states back into registry values, all under
 * HKEY_CURRENT_USER except the Flash pair, which works under HKEY_LOCAL_MACHINE. A getter opens
 * its key for reading, decodes the value and answers 0 or 1; the matching setter opens the key for
 * writing and stores the form that its getter recognises. Nothing is cached, so a getter called
 * after a setter sees what the registry now holds. Where one value carries several settings as
 * bits, the setter reads it first and merges its own bits in. Getters differ on an unusable value:
 * some call it off, others return the error.
 */
#include "gui/pages/tools/TweakRoutines.h"

#include <cwctype>
#include <vector>

#include "common/registry/ExactDword.h"
#include "gui/foundation/SystemQueries.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace tweaks {
namespace {

// Bits of the user preference mask that turn on the menu, combo box,
// list box, cursor, tooltip and selection animations and shadows.
constexpr DWORD kVisualEffectBits = 0x3E8E;
// Window activation by pointing (0x01) and raising the window (0x40).
constexpr DWORD kXMouseBits = 0x41;
// The highest delay that still counts as applied: "200" reads as on, "400" as off.
constexpr DWORD kFastDelay = 200;
// What Windows assumes while "NoDriveTypeAutoRun" is missing: unknown and
// network drives (and the reserved bit) excluded from AutoRun.
constexpr DWORD kAutoRunDefault = 0x91;

// The length check comes first and keeps b[i] in range. "No" matches "no", but "no " with a
// trailing space does not.
bool EqualsIgnoringCase(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  }
  return true;
}

// WCHAR and char16_t are distinct types of the same 16-bit width on Windows, so the cast copies
// nothing and the result lives only as long as `text`.
const WCHAR* W(const char16_t* text) { return reinterpret_cast<const WCHAR*>(text); }

LSTATUS OpenForRead(HKEY root, const char16_t* path, win::UniqueKey& key) { return key.Open(root, W(path), KEY_READ); }
// Asks for full access, so a key whose permissions grant less refuses here and the setter returns
// that error before it has written anything.
LSTATUS OpenForWrite(HKEY root, const char16_t* path, win::UniqueKey& key) {
  return key.Open(root, W(path), KEY_ALL_ACCESS);
}

LSTATUS ReadPreferenceMask(DWORD& mask) {
  win::UniqueKey key;
  // ERROR_SUCCESS is 0, so the branch is taken only on failure. The same pattern guards the opens
  // below.
  if (const LSTATUS status = OpenForRead(HKEY_CURRENT_USER, kDesktop, key)) return status;
  return ReadMask(key.Get(), u"UserPreferencesMask", mask);
}

// Sets or clears `bits` of the preference mask, other bits kept; a mask
// that cannot be read is not written. `key` stays open for the caller.
LSTATUS ChangePreferenceMask(win::UniqueKey& key, DWORD bits, bool set) {
  if (const LSTATUS status = OpenForWrite(HKEY_CURRENT_USER, kDesktop, key)) return status;
  DWORD mask = 0;
  if (const LSTATUS status = ReadMask(key.Get(), u"UserPreferencesMask", mask)) return status;
  // With bits 0x41, a mask of 0x9E becomes 0xDF when set, and 0xDF becomes 0x9E again when
  // cleared.
  return WriteMask(key.Get(), u"UserPreferencesMask", set ? mask | bits : mask & ~bits);
}

std::int32_t SetStringIn(const char16_t* path, const char16_t* name, const std::u16string& text) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForWrite(HKEY_CURRENT_USER, path, key)) return status;
  return WriteString(key.Get(), name, text);
}

}  // namespace

long long ParseDecimal(const std::u16string& text) {
  std::size_t i = 0;
  while (i < text.size() && std::iswspace(text[i])) ++i;
  bool negative = false;
  // The index steps past the sign in the same expression that tests it; only one sign is accepted,
  // so "--5" gives 0.
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  long long value = 0;
  constexpr long long kLimit = 1LL << 40;  // far beyond any delay; keeps the sum from overflowing
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    // Once the value reaches the limit, further digits are passed over without being added.
    // "12345678901234567890" therefore stops at 1234567890123, still far above any threshold it is
    // compared with.
    if (value < kLimit) value = value * 10 + (text[i] - u'0');
  }
  return negative ? -value : value;
}

LSTATUS WriteString(HKEY key, const char16_t* name, const std::u16string& text) {
  // The size is in bytes and must include the terminating null: "200" is stored as (3 + 1) * 2 = 8
  // bytes.
  return RegSetValueExW(key, W(name), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}

LSTATUS WriteDword(HKEY key, const char16_t* name, DWORD value) {
  return RegSetValueExW(key, W(name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

LSTATUS ReadMask(HKEY key, const char16_t* name, DWORD& mask) {
  // Zeroed beforehand, so that a value shorter than 4 bytes leaves its missing high bytes at 0.
  BYTE bytes[4] = {};
  DWORD type = REG_NONE;
  DWORD size = sizeof bytes;
  const LSTATUS status = RegQueryValueExW(key, W(name), nullptr, &type, bytes, &size);
  // The type is filled in even when the data does not fit, so a long value of another type is
  // reported as a wrong type rather than as too long.
  if (status == ERROR_MORE_DATA) return type == REG_BINARY ? ERROR_MORE_DATA : ERROR_INVALID_DATA;
  if (status != ERROR_SUCCESS) return status;
  if (type != REG_BINARY) return ERROR_INVALID_DATA;
  // Each byte is widened to DWORD before the shift; as a promoted int, a high bit in the last byte
  // would land in the sign bit. Bytes 9E 3E 07 80 give 0x80073E9E. `mask` is assigned only here,
  // so a failed read leaves it untouched.
  mask = DWORD{bytes[0]} | DWORD{bytes[1]} << 8 | DWORD{bytes[2]} << 16 | DWORD{bytes[3]} << 24;
  return ERROR_SUCCESS;
}

// Stores the full 4 bytes, lowest first, in the order that ReadMask puts together again.
LSTATUS WriteMask(HKEY key, const char16_t* name, DWORD mask) {
  const BYTE bytes[4] = {static_cast<BYTE>(mask), static_cast<BYTE>(mask >> 8), static_cast<BYTE>(mask >> 16),
                         static_cast<BYTE>(mask >> 24)};
  return RegSetValueExW(key, W(name), 0, REG_BINARY, bytes, sizeof bytes);
}

std::int32_t GetFlag(const char16_t* name, std::int32_t& state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForRead(HKEY_CURRENT_USER, kExplorerPolicies, key)) return status;
  DWORD value = 0;
  // An absent value, or a number other than 1, is simply off; only a key that cannot be opened is
  // an error.
  state = ReadExactDword(key.Get(), name, value) == ERROR_SUCCESS && value == 1;
  return ERROR_SUCCESS;
}

std::int32_t SetFlag(const char16_t* name, std::int32_t state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForWrite(HKEY_CURRENT_USER, kExplorerPolicies, key)) return status;
  // Off is written as an explicit 0; the value is not deleted.
  return WriteDword(key.Get(), name, state ? 1 : 0);
}

std::int32_t GetFastDelay(const char16_t* path, const char16_t* name, std::int32_t& state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForRead(HKEY_CURRENT_USER, path, key)) return status;
  std::u16string text;
  // The delay is stored as text, hence the parse before the comparison. A missing value reads as
  // off.
  state = win::registry::ReadString(key.Get(), name, text) == ERROR_SUCCESS && ParseDecimal(text) <= kFastDelay;
  return ERROR_SUCCESS;
}

std::int32_t SetMenuShowDelay(std::int32_t state) {
  // Off writes a fixed "400", whatever delay stood there before the tweak was applied.
  return SetStringIn(kDesktop, u"MenuShowDelay", state ? u"200" : u"400");
}

// On stores a short delay; off removes the value, and GetFastDelay reads a missing value as off.
std::int32_t SetMouseHoverTime(std::int32_t state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForWrite(HKEY_CURRENT_USER, kMouse, key)) return status;
  if (state) return WriteString(key.Get(), u"MouseHoverTime", u"200");
  RegDeleteValueW(key.Get(), W(u"MouseHoverTime"));  // already gone is as good as deleted
  return ERROR_SUCCESS;
}

std::int32_t GetVisualEffects(std::int32_t& state) {
  DWORD mask = 0;
  if (const LSTATUS status = ReadPreferenceMask(mask)) return status;
  // The sense is inverted: applied means the effects are disabled. One remaining effect bit is
  // enough to read as not applied.
  state = (mask & kVisualEffectBits) == 0;
  return ERROR_SUCCESS;
}

std::int32_t SetVisualEffects(std::int32_t state) {
  win::UniqueKey key;
  // Applying clears the bits, hence `state == 0` as the set argument. A low word of 0x3E9E becomes
  // 0x0010 when applied; undoing turns on every effect bit, including any that had been off
  // before.
  return ChangePreferenceMask(key, kVisualEffectBits, state == 0);
}

std::int32_t GetMinAnimate(std::int32_t& state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForRead(HKEY_CURRENT_USER, kWindowMetrics, key)) return status;
  std::u16string text;
  // Compared as text, so only exactly "0" counts as applied.
  state = win::registry::ReadString(key.Get(), u"MinAnimate", text) == ERROR_SUCCESS && text == u"0";
  return ERROR_SUCCESS;
}

std::int32_t SetMinAnimate(std::int32_t state) {
  return SetStringIn(kWindowMetrics, u"MinAnimate", state ? u"0" : u"1");
}

std::int32_t GetXMouse(std::int32_t& state) {
  DWORD mask = 0;
  if (const LSTATUS status = ReadPreferenceMask(mask)) return status;
  // Either bit alone reads as on, while SetXMouse sets or clears both together.
  state = (mask & kXMouseBits) != 0;
  return ERROR_SUCCESS;
}

std::int32_t SetXMouse(std::int32_t state) {
  win::UniqueKey key;
  // The key stays open after this call, and the delay below is written through it.
  if (const LSTATUS status = ChangePreferenceMask(key, kXMouseBits, state != 0)) return status;
  // The raise delay matters only while activation follows the pointer; a
  // failure to set it leaves the tweak itself applied.
  WriteDword(key.Get(), u"ActiveWndTrkTimeout", 400);
  return ERROR_SUCCESS;
}

std::int32_t GetBrowserExtensions(std::int32_t& state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForRead(HKEY_CURRENT_USER, kIeMain, key)) return status;
  std::u16string text;
  // Applied means the extensions are disabled, so the stored word is the opposite of the state:
  // "no" is 1, while "yes" or a missing value is 0.
  state = win::registry::ReadString(key.Get(), u"Enable Browser Extensions", text) == ERROR_SUCCESS &&
          EqualsIgnoringCase(text, u"no");
  return ERROR_SUCCESS;
}

std::int32_t SetBrowserExtensions(std::int32_t state) {
  return SetStringIn(kIeMain, u"Enable Browser Extensions", state ? u"no" : u"yes");
}

// The Flash control's kill bit among its compatibility flags. Later
// Windows versions do not honour it, so the row is not offered there.
std::int32_t GetFlash(std::int32_t& state) {
  if (IsVistaOrLater()) return ERROR_INVALID_FUNCTION;
  const std::u16string path = std::u16string(kActiveXCompatibility) + u"\\" + kFlashClsid;
  win::UniqueKey key;
  DWORD flags = 0;
  // The chain stops at the first failure, so a missing key or value means no kill bit and the
  // state is 0, not an error.
  state = OpenForRead(HKEY_LOCAL_MACHINE, path.c_str(), key) == ERROR_SUCCESS &&
          ReadExactDword(key.Get(), u"Compatibility Flags", flags) == ERROR_SUCCESS && (flags & kFlashKillBit) != 0;
  return ERROR_SUCCESS;
}

// Only the kill bit changes: the control's other compatibility flags,
// which other software may have set, are kept, and the key stays.
std::int32_t SetFlash(std::int32_t state) {
  if (IsVistaOrLater()) return ERROR_INVALID_FUNCTION;
  win::UniqueKey parent;
  if (const LSTATUS status = OpenForWrite(HKEY_LOCAL_MACHINE, kActiveXCompatibility, parent)) return status;
  win::UniqueKey key;
  if (state) {
    // Creates the control's key if it is missing and opens it otherwise. Undoing, below, only
    // opens it, so it never leaves a new empty key behind.
    if (const LSTATUS status = RegCreateKeyExW(parent.Get(), W(kFlashClsid), 0, nullptr, 0, KEY_READ | KEY_WRITE,
                                               nullptr, key.Put(), nullptr)) {
      return status;
    }
  } else {
    const LSTATUS status = RegOpenKeyExW(parent.Get(), W(kFlashClsid), 0, KEY_READ | KEY_WRITE, key.Put());
    if (status == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // no flags, so no kill bit
    if (status != ERROR_SUCCESS) return status;
  }
  DWORD flags = 0;
  const LSTATUS read = ReadExactDword(key.Get(), u"Compatibility Flags", flags);
  if (read == ERROR_FILE_NOT_FOUND) {
    // Without a flags value there is nothing to clear; applying goes on from no flags at all.
    // Other read errors return before the write, so a value that cannot be understood is not
    // replaced.
    if (!state) return ERROR_SUCCESS;
    flags = 0;
  } else if (read != ERROR_SUCCESS) {
    return read;
  }
  // Flags of 0x20 become 0x420 when applied and 0x20 again when undone.
  return WriteDword(key.Get(), u"Compatibility Flags", state ? flags | kFlashKillBit : flags & ~kFlashKillBit);
}

std::int32_t GetActiveXInstall(std::int32_t& state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForRead(HKEY_CURRENT_USER, kInternetZone, key)) return status;
  DWORD value = 0;
  // Unlike GetFlag, a missing value is returned as an error here; the page then shows the state as
  // unknown and disables the row's button.
  if (const LSTATUS status = ReadExactDword(key.Get(), u"1001", value)) return status;
  state = value == 3;
  return ERROR_SUCCESS;
}

std::int32_t SetActiveXInstall(std::int32_t state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForWrite(HKEY_CURRENT_USER, kInternetZone, key)) return status;
  // Only 3 reads back as applied. Undoing writes 1, not the value that stood there before.
  return WriteDword(key.Get(), u"1001", state ? 3 : 1);
}

std::int32_t GetBalloonTips(std::int32_t& state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForRead(HKEY_CURRENT_USER, kExplorerAdvanced, key)) return status;
  DWORD value = 0;
  // The value must exist and be 0 to count as applied, which is why undoing can delete it instead
  // of writing 1.
  state = ReadExactDword(key.Get(), u"EnableBalloonTips", value) == ERROR_SUCCESS && value == 0;
  return ERROR_SUCCESS;
}

std::int32_t SetBalloonTips(std::int32_t state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForWrite(HKEY_CURRENT_USER, kExplorerAdvanced, key)) return status;
  if (state) return WriteDword(key.Get(), u"EnableBalloonTips", 0);
  RegDeleteValueW(key.Get(), W(u"EnableBalloonTips"));  // already gone is as good as deleted
  return ERROR_SUCCESS;
}

// A missing value reads as Windows' default, which holds neither bit, so
// the row is offered and can be switched on.
std::int32_t GetAutoRunBit(DWORD bit, std::int32_t& state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForRead(HKEY_CURRENT_USER, kExplorerPolicies, key)) return status;
  DWORD value = 0;
  const LSTATUS status = ReadExactDword(key.Get(), u"NoDriveTypeAutoRun", value);
  if (status == ERROR_FILE_NOT_FOUND)
    value = kAutoRunDefault;
  else if (status != ERROR_SUCCESS)
    return status;
  // With bit 0x20, the default 0x91 gives 0 and a stored 0xB1 gives 1.
  state = (value & bit) != 0;
  return ERROR_SUCCESS;
}

std::int32_t SetAutoRunBit(DWORD bit, std::int32_t state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForWrite(HKEY_CURRENT_USER, kExplorerPolicies, key)) return status;
  DWORD value = 0;
  const LSTATUS status = ReadExactDword(key.Get(), u"NoDriveTypeAutoRun", value);
  // Starting from the default keeps its exclusions, because a stored value replaces the default as
  // a whole. Applying bit 0x20 to a missing value writes 0xB1; a bare 0x20 would drop the 0x91
  // bits.
  if (status == ERROR_FILE_NOT_FOUND)
    value = kAutoRunDefault;
  else if (status != ERROR_SUCCESS)
    return status;
  return WriteDword(key.Get(), u"NoDriveTypeAutoRun", state ? value | bit : value & ~bit);
}

std::int32_t GetNoBeep(std::int32_t& state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForRead(HKEY_CURRENT_USER, kSound, key)) return status;
  std::u16string beep;
  std::u16string extended;
  // Both values must say "no"; if either is missing or differs, the tweak reads as not applied.
  state = win::registry::ReadString(key.Get(), u"Beep", beep) == ERROR_SUCCESS &&
          win::registry::ReadString(key.Get(), u"ExtendedSounds", extended) == ERROR_SUCCESS &&
          EqualsIgnoringCase(beep, u"no") && EqualsIgnoringCase(extended, u"no");
  return ERROR_SUCCESS;
}

std::int32_t SetNoBeep(std::int32_t state) {
  win::UniqueKey key;
  if (const LSTATUS status = OpenForWrite(HKEY_CURRENT_USER, kSound, key)) return status;
  const std::u16string text = state ? u"no" : u"yes";
  // Both writes are tried even if the first fails, and the first error is the one returned. A
  // failure can thus leave just one of the two values changed.
  const LSTATUS beep = WriteString(key.Get(), u"Beep", text);
  const LSTATUS extended = WriteString(key.Get(), u"ExtendedSounds", text);
  return beep != ERROR_SUCCESS ? beep : extended;
}

}  // namespace tweaks
