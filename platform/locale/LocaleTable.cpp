// The locales the suite runs in, as Windows 7 shows them by default, and the
// user's overrides read from HKCU\Control Panel\International.
#include "platform/locale/LocaleTable.h"

#include <vector>

#include "win/errors.h"
#include "win/handles.h"
#include "win/locale.h"
#include "win/registry.h"
#include "win/sysinfo.h"

namespace win::locale {
namespace {

// Keeps the built-in locales as constant rows of literals and turns one of them into a LocaleData.
// Lookup resolves the default ids, has EntryFor pick the row, copies it out, and for the user's
// own locale lays the registry values on top. Nothing is cached here, so a changed registry value
// shows at the next Lookup. The rows are filled by position: a field added or moved here must be
// added or moved in each row, and day names must start at Sunday. DateOrder and CopyOut then serve
// callers that already hold the data or a finished text.
struct Entry {
  LCID lcid;
  const char16_t *name, *english_language, *english_country, *native_language, *native_country, *abbrev_language;
  const char16_t *iso639, *iso3166;
  unsigned country_code, ansi_code_page;
  const char16_t *short_date, *long_date, *year_month, *time_format;
  const char16_t *date_separator, *time_separator, *decimal, *thousand, *list, *am, *pm;
  const char16_t* days[7];
  const char16_t* abbrev_days[7];
  const char16_t* months[12];
  const char16_t* abbrev_months[12];
};

#define CVX_NUMBERED_MONTHS(suffix)                                                                         \
  {                                                                                                         \
    u"1" suffix, u"2" suffix, u"3" suffix, u"4" suffix, u"5" suffix, u"6" suffix, u"7" suffix, u"8" suffix, \
        u"9" suffix, u"10" suffix, u"11" suffix, u"12" suffix                                               \
  }

// The short date starts with M, so DateOrder gives 0, and the lowercase h makes LOCALE_ITIME 0.
// This row also answers for other English ids: 0x0809 leads to 0x0400 | 0x09 = 0x0409.
const Entry kEnglish = {
    0x0409,
    u"en-US",
    u"English",
    u"United States",
    u"English",
    u"United States",
    u"ENU",
    u"en",
    u"US",
    1,
    1252,
    u"M/d/yyyy",
    u"dddd, MMMM d, yyyy",
    u"MMMM, yyyy",
    u"h:mm:ss tt",
    u"/",
    u":",
    u".",
    u",",
    u",",
    u"AM",
    u"PM",
    {u"Sunday", u"Monday", u"Tuesday", u"Wednesday", u"Thursday", u"Friday", u"Saturday"},
    {u"Sun", u"Mon", u"Tue", u"Wed", u"Thu", u"Fri", u"Sat"},
    {u"January", u"February", u"March", u"April", u"May", u"June", u"July", u"August", u"September", u"October",
     u"November", u"December"},
    {u"Jan", u"Feb", u"Mar", u"Apr", u"May", u"Jun", u"Jul", u"Aug", u"Sep", u"Oct", u"Nov", u"Dec"}};

// The short date starts with d, so DateOrder gives 1, and HH makes LOCALE_ITIME 1. Comma and point
// trade places compared with English, and the list separator is a semicolon, distinct from the
// decimal comma.
const Entry kGerman = {
    0x0407,
    u"de-DE",
    u"German",
    u"Germany",
    u"Deutsch",
    u"Deutschland",
    u"DEU",
    u"de",
    u"DE",
    49,
    1252,
    u"dd.MM.yyyy",
    u"dddd, d. MMMM yyyy",
    u"MMMM yyyy",
    u"HH:mm:ss",
    u".",
    u":",
    u",",
    u".",
    u";",
    u"",
    u"",
    {u"Sonntag", u"Montag", u"Dienstag", u"Mittwoch", u"Donnerstag", u"Freitag", u"Samstag"},
    {u"So", u"Mo", u"Di", u"Mi", u"Do", u"Fr", u"Sa"},
    {u"Januar", u"Februar", u"M\u00E4rz", u"April", u"Mai", u"Juni", u"Juli", u"August", u"September", u"Oktober",
     u"November", u"Dezember"},
    {u"Jan", u"Feb", u"Mrz", u"Apr", u"Mai", u"Jun", u"Jul", u"Aug", u"Sep", u"Okt", u"Nov", u"Dez"}};

// The thousands separator is U+00A0, a no-break space, so code that compares or strips an ordinary
// space will not match it.
const Entry kFrench = {0x040C,
                       u"fr-FR",
                       u"French",
                       u"France",
                       u"fran\u00E7ais",
                       u"France",
                       u"FRA",
                       u"fr",
                       u"FR",
                       33,
                       1252,
                       u"dd/MM/yyyy",
                       u"dddd d MMMM yyyy",
                       u"MMMM yyyy",
                       u"HH:mm:ss",
                       u"/",
                       u":",
                       u",",
                       u"\u00A0",
                       u";",
                       u"",
                       u"",
                       {u"dimanche", u"lundi", u"mardi", u"mercredi", u"jeudi", u"vendredi", u"samedi"},
                       {u"dim.", u"lun.", u"mar.", u"mer.", u"jeu.", u"ven.", u"sam."},
                       {u"janvier", u"f\u00E9vrier", u"mars", u"avril", u"mai", u"juin", u"juillet", u"ao\u00FBt",
                        u"septembre", u"octobre", u"novembre", u"d\u00E9cembre"},
                       {u"janv.", u"f\u00E9vr.", u"mars", u"avr.", u"mai", u"juin", u"juil.", u"ao\u00FBt", u"sept.",
                        u"oct.", u"nov.", u"d\u00E9c."}};

// The signs for year, month and day stand in quotes so that they are copied as text between the
// picture letters. DateOrder skips quoted text and finds y first, which gives 2.
const Entry kJapanese = {0x0411,
                         u"ja-JP",
                         u"Japanese",
                         u"Japan",
                         u"\u65E5\u672C\u8A9E",
                         u"\u65E5\u672C",
                         u"JPN",
                         u"ja",
                         u"JP",
                         81,
                         932,
                         u"yyyy/MM/dd",
                         u"yyyy'\u5E74'M'\u6708'd'\u65E5'",
                         u"yyyy'\u5E74'M'\u6708'",
                         u"H:mm:ss",
                         u"/",
                         u":",
                         u".",
                         u",",
                         u",",
                         u"\u5348\u524D",
                         u"\u5348\u5F8C",
                         {u"\u65E5\u66DC\u65E5", u"\u6708\u66DC\u65E5", u"\u706B\u66DC\u65E5", u"\u6C34\u66DC\u65E5",
                          u"\u6728\u66DC\u65E5", u"\u91D1\u66DC\u65E5", u"\u571F\u66DC\u65E5"},
                         {u"\u65E5", u"\u6708", u"\u706B", u"\u6C34", u"\u6728", u"\u91D1", u"\u571F"},
                         CVX_NUMBERED_MONTHS(u"\u6708"),
                         CVX_NUMBERED_MONTHS(u"")};

// Full month names use written numerals, while the abbreviated ones put digits before the month
// sign, so the two lists differ in more than length.
const Entry kChinese = {
    0x0804,
    u"zh-CN",
    u"Chinese",
    u"People's Republic of China",
    u"\u4E2D\u6587(\u7B80\u4F53)",
    u"\u4E2D\u534E\u4EBA\u6C11\u5171\u548C\u56FD",
    u"CHS",
    u"zh",
    u"CN",
    86,
    936,
    u"yyyy/M/d",
    u"yyyy'\u5E74'M'\u6708'd'\u65E5'",
    u"yyyy'\u5E74'M'\u6708'",
    u"H:mm:ss",
    u"/",
    u":",
    u".",
    u",",
    u",",
    u"\u4E0A\u5348",
    u"\u4E0B\u5348",
    {u"\u661F\u671F\u65E5", u"\u661F\u671F\u4E00", u"\u661F\u671F\u4E8C", u"\u661F\u671F\u4E09", u"\u661F\u671F\u56DB",
     u"\u661F\u671F\u4E94", u"\u661F\u671F\u516D"},
    {u"\u5468\u65E5", u"\u5468\u4E00", u"\u5468\u4E8C", u"\u5468\u4E09", u"\u5468\u56DB", u"\u5468\u4E94",
     u"\u5468\u516D"},
    {u"\u4E00\u6708", u"\u4E8C\u6708", u"\u4E09\u6708", u"\u56DB\u6708", u"\u4E94\u6708", u"\u516D\u6708",
     u"\u4E03\u6708", u"\u516B\u6708", u"\u4E5D\u6708", u"\u5341\u6708", u"\u5341\u4E00\u6708", u"\u5341\u4E8C\u6708"},
    CVX_NUMBERED_MONTHS(u"\u6708")};

// Serves both 0x040A and 0x0C0A; Lookup replaces the abbreviated language name for the second. The
// word "de" must stay in quotes, because a bare d in a picture stands for the day.
const Entry kSpanishTraditional = {
    0x040A,
    u"es-ES_tradnl",
    u"Spanish",
    u"Spain",
    u"Espa\u00F1ol",
    u"Espa\u00F1a",
    u"ESP",
    u"es",
    u"ES",
    34,
    1252,
    u"dd/MM/yyyy",
    u"dddd, dd' de 'MMMM' de 'yyyy",
    u"MMMM' de 'yyyy",
    u"H:mm:ss",
    u"/",
    u":",
    u",",
    u".",
    u";",
    u"",
    u"",
    {u"domingo", u"lunes", u"martes", u"mi\u00E9rcoles", u"jueves", u"viernes", u"s\u00E1bado"},
    {u"dom", u"lun", u"mar", u"mi\u00E9", u"jue", u"vie", u"s\u00E1b"},
    {u"enero", u"febrero", u"marzo", u"abril", u"mayo", u"junio", u"julio", u"agosto", u"septiembre", u"octubre",
     u"noviembre", u"diciembre"},
    {u"ene", u"feb", u"mar", u"abr", u"may", u"jun", u"jul", u"ago", u"sep", u"oct", u"nov", u"dic"}};

// The AM/PM marker comes before the hour, so code that drops the marker has to drop the space
// after it, not before it. The long date ends with the day name, dddd.
const Entry kKorean = {0x0412,
                       u"ko-KR",
                       u"Korean",
                       u"Korea",
                       u"\uD55C\uAD6D\uC5B4",
                       u"\uB300\uD55C\uBBFC\uAD6D",
                       u"KOR",
                       u"ko",
                       u"KR",
                       82,
                       949,
                       u"yyyy-MM-dd",
                       u"yyyy'\uB144' M'\uC6D4' d'\uC77C' dddd",
                       u"yyyy'\uB144' M'\uC6D4'",
                       u"tt h:mm:ss",
                       u"-",
                       u":",
                       u".",
                       u",",
                       u",",
                       u"\uC624\uC804",
                       u"\uC624\uD6C4",
                       {u"\uC77C\uC694\uC77C", u"\uC6D4\uC694\uC77C", u"\uD654\uC694\uC77C", u"\uC218\uC694\uC77C",
                        u"\uBAA9\uC694\uC77C", u"\uAE08\uC694\uC77C", u"\uD1A0\uC694\uC77C"},
                       {u"\uC77C", u"\uC6D4", u"\uD654", u"\uC218", u"\uBAA9", u"\uAE08", u"\uD1A0"},
                       CVX_NUMBERED_MONTHS(u"\uC6D4"),
                       CVX_NUMBERED_MONTHS(u"")};

// The leading "den " is quoted, or its d would be read as the day. The short date starts with the
// year, so DateOrder gives 2.
const Entry kSwedish = {
    0x041D,
    u"sv-SE",
    u"Swedish",
    u"Sweden",
    u"svenska",
    u"Sverige",
    u"SVE",
    u"sv",
    u"SE",
    46,
    1252,
    u"yyyy-MM-dd",
    u"'den 'd MMMM yyyy",
    u"MMMM yyyy",
    u"HH:mm:ss",
    u"-",
    u":",
    u",",
    u"\u00A0",
    u";",
    u"",
    u"",
    {u"s\u00F6ndag", u"m\u00E5ndag", u"tisdag", u"onsdag", u"torsdag", u"fredag", u"l\u00F6rdag"},
    {u"s\u00F6", u"m\u00E5", u"ti", u"on", u"to", u"fr", u"l\u00F6"},
    {u"januari", u"februari", u"mars", u"april", u"maj", u"juni", u"juli", u"augusti", u"september", u"oktober",
     u"november", u"december"},
    {u"jan", u"feb", u"mar", u"apr", u"maj", u"jun", u"jul", u"aug", u"sep", u"okt", u"nov", u"dec"}};

#undef CVX_NUMBERED_MONTHS

// Matches the full id, without any language fallback; that is left to EntryFor. A new row is found
// only once it is listed in kAll.
const Entry* FindEntry(LCID lcid) {
  static const Entry* const kAll[] = {&kEnglish, &kGerman, &kFrench, &kJapanese, &kChinese, &kSpanishTraditional,
                                      &kKorean,  &kSwedish};
  for (const Entry* e : kAll)
    if (e->lcid == lcid) return e;
  return nullptr;
}

// The modern sort of Spanish shows exactly what the traditional one does.
const Entry* EntryFor(LCID lcid, LCID& found) {
  // `found` keeps the id asked for rather than the row's own, so LOCALE_ILANGUAGE answers "0c0a"
  // and not "040a".
  if (lcid == 0x0C0A) {
    found = lcid;
    return &kSpanishTraditional;
  }
  if (const Entry* e = FindEntry(lcid)) {
    found = lcid;
    return e;
  }
  // Another country of a known language (en-GB, de-AT) takes that language's
  // main entry rather than failing.
  const LANGID primary = static_cast<LANGID>(lcid & 0x3FF);
  // The low ten bits of a language id are the primary language, and 0x0400 adds the first
  // sublanguage: 0x0C07 & 0x3FF = 0x07, which gives 0x0407, the German row. 0x0436 leads back to
  // 0x0436, which has no row, so the lookup fails. `found` stays 0x0C07 in the first case.
  if (const Entry* e = FindEntry(0x0400u | primary)) {
    found = lcid;
    return e;
  }
  return nullptr;
}

// Asks the registry twice, first for type and size, then for the data. A missing key or value, a
// type other than a string, or 1024 bytes and more give false and leave `value` alone.
// REG_EXPAND_SZ text is taken as stored, with no variables expanded.
bool ReadUserString(const char16_t* name, std::u16string& value) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, u"Control Panel\\International", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD type = 0, bytes = 0;
  bool ok = false;
  if (RegQueryValueExW(key, name, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes < 1024) {
    // Registry strings may be stored without a NUL, so the buffer has a spare zeroed unit:
    // "M/d/yyyy" with its NUL is 18 bytes and gets 18 / 2 + 1 = 10 units.
    std::vector<char16_t> data(bytes / 2 + 1, u'\0');
    // `bytes` now goes in as the capacity, so a value that grew since the first query makes this
    // call fail instead of overrunning the buffer.
    if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<LPBYTE>(data.data()), &bytes) == ERROR_SUCCESS) {
      // Reads up to the first NUL, so the terminator and whatever follows it stay out of the
      // string.
      value.assign(data.data());
      ok = true;
    }
  }
  // Reached whether or not the value was read, so an opened key is closed on each path.
  RegCloseKey(key);
  return ok;
}

// Empty pictures would make every date empty, so an empty value is ignored.
void Override(const char16_t* name, std::u16string& field, bool allow_empty) {
  // Read into a local first, so that a failed read or an ignored empty value leaves the table's
  // text in `field`.
  std::u16string value;
  if (ReadUserString(name, value) && (allow_empty || !value.empty())) field = value;
}

}  // namespace

LCID ResolveLocale(LCID locale) {
  // The defaults have to be caught before the table is searched: LOCALE_USER_DEFAULT is 0x0400,
  // which names no row and would fail.
  if (locale == LOCALE_USER_DEFAULT || locale == LOCALE_NEUTRAL) return GetUserDefaultLCID();
  if (locale == LOCALE_SYSTEM_DEFAULT) return GetSystemDefaultLCID();
  // For example, 0x10407 becomes 0x0407.
  return locale & 0xFFFF;  // the sort id does not change formats
}

bool Lookup(LCID locale, DWORD flags, LocaleData& out) {
  const LCID lcid = ResolveLocale(locale);
  LCID found = 0;
  const Entry* e = EntryFor(lcid, found);
  // Returns before `out` is touched, so a caller's old data survives a failed lookup.
  if (!e) return false;
  // Clears what a reused object held; above all, date_order must go back to -1, or an earlier
  // iDate would still decide the order.
  out = LocaleData{};
  out.lcid = found;
  out.name = e->name;
  out.english_language = e->english_language;
  out.english_country = e->english_country;
  out.native_language = e->native_language;
  out.native_country = e->native_country;
  // This is the one text that differs between the two Spanish sorts, which share a row.
  out.abbrev_language = lcid == 0x0C0A ? u"ESN" : e->abbrev_language;
  out.iso639 = e->iso639;
  out.iso3166 = e->iso3166;
  out.country_code = e->country_code;
  out.ansi_code_page = e->ansi_code_page;
  out.short_date = e->short_date;
  out.long_date = e->long_date;
  out.year_month = e->year_month;
  out.time_format = e->time_format;
  out.date_separator = e->date_separator;
  out.time_separator = e->time_separator;
  out.decimal = e->decimal;
  out.thousand = e->thousand;
  out.list = e->list;
  out.am = e->am;
  out.pm = e->pm;
  for (int i = 0; i < 7; ++i) {
    out.days[i] = e->days[i];
    out.abbrev_days[i] = e->abbrev_days[i];
  }
  for (int i = 0; i < 12; ++i) {
    out.months[i] = e->months[i];
    out.abbrev_months[i] = e->abbrev_months[i];
  }

  // The user's choices belong to the user's own locale only.
  if ((flags & LOCALE_NOUSEROVERRIDE) || lcid != GetUserDefaultLCID()) return true;
  // The last argument says whether an empty value counts. It is false for the pictures, the
  // decimal sign and the list separator, and true for the date, time and thousands separators and
  // the AM/PM markers, which a user may want blank.
  Override(u"sShortDate", out.short_date, false);
  Override(u"sLongDate", out.long_date, false);
  Override(u"sYearMonth", out.year_month, false);
  Override(u"sTimeFormat", out.time_format, false);
  // This changes the separator field alone; the date picture keeps the separators written in it.
  Override(u"sDate", out.date_separator, true);
  Override(u"sTime", out.time_separator, true);
  Override(u"sDecimal", out.decimal, false);
  Override(u"sThousand", out.thousand, true);
  Override(u"sList", out.list, false);
  Override(u"s1159", out.am, true);
  Override(u"s2359", out.pm, true);
  std::u16string order;
  // Just one digit from 0 to 2 is taken. "7" or "01" leaves date_order at -1, and DateOrder then
  // reads the short date.
  if (ReadUserString(u"iDate", order) && order.size() == 1 && order[0] >= u'0' && order[0] <= u'2')
    out.date_order = order[0] - u'0';
  return true;
}

int CopyOut(const std::u16string& text, LPWSTR buffer, int size) {
  // Counts the NUL: "M/d/yyyy" needs 8 + 1 = 9 units.
  const int needed = static_cast<int>(text.size()) + 1;
  if (size < 0 || (size > 0 && !buffer)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (size == 0) return needed;
  // A short buffer gets nothing at all, not a cut text.
  if (size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  // std::u16string::copy writes no terminator, so the next line has to.
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  return needed;
}

}  // namespace win::locale

namespace win::locale {

// Expects a LocaleData filled by Lookup, so the short date read here already carries the user's
// override.
int DateOrder(const LocaleData& data) {
  if (data.date_order >= 0) return data.date_order;
  bool quoted = false;
  // The first unquoted M, d or y decides: "dd.MM.yyyy" gives 1 and "yyyy-MM-dd" gives 2. A picture
  // with none of them gives 0.
  for (char16_t c : data.short_date) {
    if (c == u'\'') quoted = !quoted;
    if (quoted) continue;
    if (c == u'M') return 0;
    if (c == u'd') return 1;
    if (c == u'y') return 2;
  }
  return 0;
}

}  // namespace win::locale
