// GetLocaleInfoW, the thread locale and IsValidLocale over the locale table.
#include <string>

#include "platform/locale/LocaleTable.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/locale.h"
#include "win/sysinfo.h"

namespace {

using win::locale::LocaleData;

// Answers locale queries from the LocaleData that Lookup fills in afresh for a call.
// GetLocaleInfoW splits the modifier flags from the type, looks the locale up, then takes the
// number path through NumberOf or the text path through TextOf, which itself turns to NumberOf for
// a type without a text of its own. The thread locale is a single id per thread, checked with
// Lookup before it is stored, so GetThreadLocale can return it unchecked.
thread_local LCID t_thread_locale = 0;  // 0: not set, the user's default

// Widens char by char without decoding, which is right for the digits std::to_string gives but not
// for UTF-8 beyond ASCII.
std::u16string Ascii(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// An H inside quotes is literal text: "HH:mm" gives true, "h 'H'" gives false. A doubled quote
// toggles twice and so leaves the state as it was.
bool IsClockOf24Hours(const std::u16string& picture) {
  bool quoted = false;
  for (char16_t c : picture) {
    if (c == u'\'') quoted = !quoted;
    if (!quoted && c == u'H') return true;
  }
  return false;
}

// The numeric types; a text type gives false.
bool NumberOf(const LocaleData& d, LCTYPE type, DWORD& value) {
  switch (type) {
    case LOCALE_ILANGUAGE:
      value = d.lcid & 0xFFFF;
      return true;
    case LOCALE_ICOUNTRY:
      value = d.country_code;
      return true;
    case LOCALE_IDEFAULTANSICODEPAGE:
      value = d.ansi_code_page;
      return true;
    case LOCALE_IDATE:
    case LOCALE_ILDATE:
      value = static_cast<DWORD>(win::locale::DateOrder(d));
      return true;
    case LOCALE_ITIME:
      value = IsClockOf24Hours(d.time_format) ? 1 : 0;
      return true;
    default:
      return false;
  }
}

bool TextOf(const LocaleData& d, LCTYPE type, std::u16string& text) {
  if (type >= LOCALE_SDAYNAME1 && type < LOCALE_SDAYNAME1 + 7) {
    // The table starts at Sunday, hence the rotation: offset 0 gives index 1, Monday, and offset 6
    // gives 7 % 7 = 0, Sunday.
    text = d.days[(type - LOCALE_SDAYNAME1 + 1) % 7];  // SDAYNAME1 is Monday
    return true;
  }
  if (type >= LOCALE_SABBREVDAYNAME1 && type < LOCALE_SABBREVDAYNAME1 + 7) {
    text = d.abbrev_days[(type - LOCALE_SABBREVDAYNAME1 + 1) % 7];
    return true;
  }
  if (type >= LOCALE_SMONTHNAME1 && type < LOCALE_SMONTHNAME1 + 12) {
    // Months need no rotation, as both sides start at January.
    text = d.months[type - LOCALE_SMONTHNAME1];
    return true;
  }
  if (type >= LOCALE_SABBREVMONTHNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12) {
    text = d.abbrev_months[type - LOCALE_SABBREVMONTHNAME1];
    return true;
  }
  switch (type) {
    case LOCALE_SLANGUAGE:
      text = d.english_language + u" (" + d.english_country + u")";
      return true;
    case LOCALE_SABBREVLANGNAME:
      text = d.abbrev_language;
      return true;
    case LOCALE_SNATIVELANGNAME:
      text = d.native_language;
      return true;
    case LOCALE_SCOUNTRY:
    case LOCALE_SENGCOUNTRY:
      text = d.english_country;
      return true;
    case LOCALE_SENGLANGUAGE:
      text = d.english_language;
      return true;
    case LOCALE_SLIST:
      text = d.list;
      return true;
    case LOCALE_SDECIMAL:
      text = d.decimal;
      return true;
    case LOCALE_STHOUSAND:
      text = d.thousand;
      return true;
    case LOCALE_SDATE:
      text = d.date_separator;
      return true;
    case LOCALE_STIME:
      text = d.time_separator;
      return true;
    case LOCALE_SSHORTDATE:
      text = d.short_date;
      return true;
    case LOCALE_SLONGDATE:
      text = d.long_date;
      return true;
    case LOCALE_SYEARMONTH:
      text = d.year_month;
      return true;
    case LOCALE_STIMEFORMAT:
      text = d.time_format;
      return true;
    case LOCALE_S1159:
      text = d.am;
      return true;
    case LOCALE_S2359:
      text = d.pm;
      return true;
    case LOCALE_SISO639LANGNAME:
      text = d.iso639;
      return true;
    case LOCALE_SISO3166CTRYNAME:
      text = d.iso3166;
      return true;
    case LOCALE_SNAME:
      text = d.name;
      return true;
    default:
      break;
  }
  // A numeric type asked for as text ends up here; a type unknown to both switches fails.
  DWORD number = 0;
  if (!NumberOf(d, type, number)) return false;
  // The language id is written as four hex digits with leading zeros, so 0x0409 gives "0409";
  // other numbers are decimal, such as "932".
  if (type == LOCALE_ILANGUAGE) {
    static const char kHex[] = "0123456789abcdef";
    text.clear();
    for (int shift = 12; shift >= 0; shift -= 4) text += static_cast<char16_t>(kHex[(number >> shift) & 0xF]);
  } else {
    text = Ascii(std::to_string(number));
  }
  return true;
}

}  // namespace

extern "C" {

int GetLocaleInfoW(LCID locale, LCTYPE type, LPWSTR data, int size) {
  // The modifier bits must be off before the type is compared with the case labels, or no case
  // would match.
  const DWORD flags = type & (LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP | LOCALE_RETURN_NUMBER);
  const LCTYPE base = type & ~flags;
  LocaleData d;
  // A null buffer is accepted with size 0, since that call just asks for the length.
  if (size < 0 || (size > 0 && !data) || !win::locale::Lookup(locale, flags, d)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (flags & LOCALE_RETURN_NUMBER) {
    DWORD number = 0;
    if (!NumberOf(d, base, number)) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    // Sizes count WCHARs, not bytes: a DWORD of 4 bytes takes 2 units.
    constexpr int kUnits = sizeof(DWORD) / sizeof(WCHAR);
    if (size == 0) return kUnits;
    if (size < kUnits) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    *reinterpret_cast<DWORD*>(data) = number;
    return kUnits;
  }
  std::u16string text;
  if (!TextOf(d, base, text)) {
    SetLastError(ERROR_INVALID_FLAGS);
    return 0;
  }
  return win::locale::CopyOut(text, data, size);
}

LCID GetThreadLocale() { return t_thread_locale ? t_thread_locale : GetUserDefaultLCID(); }

BOOL SetThreadLocale(LCID locale) {
  LocaleData d;
  // On failure the thread keeps the locale it had.
  if (!win::locale::Lookup(locale, LOCALE_NOUSEROVERRIDE, d)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool is_default = locale == LOCALE_USER_DEFAULT || locale == LOCALE_SYSTEM_DEFAULT || locale == LOCALE_NEUTRAL;
  // A default is resolved now, so a later change of the user's default does not move this thread,
  // while a thread that never set a locale follows it. Storing LOCALE_NEUTRAL itself, which is 0,
  // would read as not set.
  t_thread_locale = is_default ? win::locale::ResolveLocale(locale) : locale;
  return TRUE;
}

// The second argument has no effect. Another country of a known language passes too: 0x0809 is
// valid through the 0x0409 entry.
BOOL IsValidLocale(LCID locale, DWORD) {
  LocaleData d;
  return win::locale::Lookup(locale, LOCALE_NOUSEROVERRIDE, d) ? TRUE : FALSE;
}

}  // extern "C"
