// The built-in locale table and the user's overrides from the registry,
// shared by the locale facts and the date and time formatting.
#pragma once

#include <string>

#include "win/types.h"

namespace win::locale {

// What a locale shows; every text is the locale's own.
struct LocaleData {
  LCID lcid = 0;
  std::u16string name;  // "en-US"
  std::u16string english_language, english_country, native_language, native_country, abbrev_language;
  std::u16string iso639, iso3166;
  unsigned country_code = 0, ansi_code_page = 0;
  std::u16string short_date, long_date, year_month, time_format;
  std::u16string date_separator, time_separator, decimal, thousand, list, am, pm;
  std::u16string days[7], abbrev_days[7];  // Sunday first
  std::u16string months[12], abbrev_months[12];
  int date_order = -1;  // iDate from the registry; -1 when taken from the short date
};

// The locale's data with the user's overrides applied when `locale` is the
// user's own and `flags` lacks LOCALE_NOUSEROVERRIDE. LOCALE_USER_DEFAULT,
// LOCALE_SYSTEM_DEFAULT and LOCALE_NEUTRAL stand for the default locales;
// a locale outside the table falls back to its language's entry. False for a
// language the table lacks.
bool Lookup(LCID locale, DWORD flags, LocaleData& out);

// The locale id a default stands for, without its sort id.
LCID ResolveLocale(LCID locale);

// 0 month-day-year, 1 day-month-year, 2 year-month-day: the registry's iDate
// when set, otherwise the order of the short date picture.
int DateOrder(const LocaleData& data);

// Copies `text` and its NUL to `buffer` as the NLS calls do: `size` 0 asks
// for the units needed; too small sets ERROR_INSUFFICIENT_BUFFER.
int CopyOut(const std::u16string& text, LPWSTR buffer, int size);

}  // namespace win::locale
