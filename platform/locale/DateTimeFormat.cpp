// GetDateFormatW and GetTimeFormatW: a picture (the caller's or the
// locale's) expanded for one SYSTEMTIME.
#include <string>
#include <vector>

#include "platform/locale/LocaleTable.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/locale.h"
#include "win/time.h"

namespace {

using win::locale::LocaleData;

// One piece of a picture: a run of one field letter, or literal text.
struct Piece {
  // Decides which other member is in use: a field fills `count` and leaves `text` empty, a literal
  // fills `text` and leaves `count` at 0.
  char16_t letter = 0;  // 0 for literal text
  size_t count = 0;
  std::u16string text;
};

// Splits a picture into field runs and literal text. `letters` are the field
// letters of the call; anything else, and text in single quotes ('' is one
// quote), is literal.
std::vector<Piece> Split(const std::u16string& picture, const std::u16string& letters) {
  std::vector<Piece> pieces;
  // Neighbouring literal characters, quoted or not, gather in one piece. DropFields relies on
  // this, since it removes a single piece as the whole joining text. For example, h 'o''clock'
  // becomes the field h and the one literal " o'clock".
  auto literal = [&pieces](char16_t c) {
    if (pieces.empty() || pieces.back().letter != 0) pieces.push_back(Piece{});
    pieces.back().text += c;
  };
  for (size_t i = 0; i < picture.size();) {
    const char16_t c = picture[i];
    if (c == u'\'') {
      ++i;
      // A quote that is never closed makes the rest of the picture literal.
      while (i < picture.size()) {
        if (picture[i] == u'\'') {
          if (i + 1 < picture.size() && picture[i + 1] == u'\'') {
            literal(u'\'');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal(picture[i++]);
      }
      continue;
    }
    if (letters.find(c) != std::u16string::npos) {
      // The run length chooses the form of the field, so equal letters must touch: dd is one field
      // of two, while d''d is two fields of one.
      size_t n = 1;
      while (i + n < picture.size() && picture[i + n] == c) ++n;
      pieces.push_back(Piece{c, n, {}});
      i += n;
      continue;
    }
    literal(c);
    ++i;
  }
  return pieces;
}

// `width` is a minimum: 5 at width 2 gives 05, but 2024 at width 2 stays 2024.
std::u16string Number(unsigned value, size_t width) {
  std::string digits = std::to_string(value);
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return std::u16string(digits.begin(), digits.end());
}

bool IsLeap(unsigned year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// Has to pass before ExpandDate runs, which indexes the month names with wMonth - 1. The month is
// checked before kDays is indexed, for the same reason. 29 February passes in 2000 but not in
// 1900.
bool ValidDate(const SYSTEMTIME& t) {
  static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (t.wYear < 1601 || t.wYear > 30827 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1) return false;
  const unsigned days = kDays[t.wMonth - 1] + (t.wMonth == 2 && IsLeap(t.wYear) ? 1 : 0);
  return t.wDay <= days;
}

bool ValidTime(const SYSTEMTIME& t) {
  return t.wHour <= 23 && t.wMinute <= 59 && t.wSecond <= 59 && t.wMilliseconds <= 999;
}

// 0 Sunday; the caller's wDayOfWeek is not trusted.
unsigned DayOfWeek(unsigned year, unsigned month, unsigned day) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year. 29 February 2024 uses 2023: 2023 + 505 - 20 + 5 + 3 + 29 = 2545, and 2545 %
  // 7 = 4, a Thursday.
  static const unsigned kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  if (month < 3) year -= 1;
  return (year + year / 4 - year / 100 + year / 400 + kOffsets[month - 1] + day) % 7;
}

// Expects pieces split with the date letters and a date that ValidDate accepted. Day names come
// from the computed weekday.
std::u16string ExpandDate(const std::vector<Piece>& pieces, const SYSTEMTIME& t, const LocaleData& d) {
  std::u16string out;
  for (const Piece& p : pieces) {
    switch (p.letter) {
      case 0:
        out += p.text;
        break;
      case u'd':
        if (p.count <= 2)
          out += Number(t.wDay, p.count);
        else if (p.count == 3)
          out += d.abbrev_days[DayOfWeek(t.wYear, t.wMonth, t.wDay)];
        else
          out += d.days[DayOfWeek(t.wYear, t.wMonth, t.wDay)];
        break;
      case u'M':
        if (p.count <= 2)
          out += Number(t.wMonth, p.count);
        else if (p.count == 3)
          out += d.abbrev_months[t.wMonth - 1];
        else
          out += d.months[t.wMonth - 1];
        break;
      case u'y':
        // For 2005, y gives 5, yy gives 05 and three or more give 2005. A year above 9999 keeps
        // its five digits.
        if (p.count == 1)
          out += Number(t.wYear % 100, 1);
        else if (p.count == 2)
          out += Number(t.wYear % 100, 2);
        else
          out += Number(t.wYear, 4);
        break;
      case u'g':
        out += u"A.D.";
        break;  // the Gregorian calendar's only era
      default:
        break;
    }
  }
  return out;
}

// Drops a field the flags leave out with the literal text that joins it to
// the field before (or, for the first field, to the field after).
void DropFields(std::vector<Piece>& pieces, const std::u16string& letters) {
  // With s left out, h:mm:ss tt loses the second colon and ss and becomes h:mm tt. With t left
  // out, tt h:mm has no field before the marker, so the space after it goes and h:mm remains.
  for (size_t i = 0; i < pieces.size();) {
    if (pieces[i].letter == 0 || letters.find(pieces[i].letter) == std::u16string::npos) {
      ++i;
      continue;
    }
    bool field_before = false;
    for (size_t j = 0; j < i; ++j) field_before = field_before || pieces[j].letter != 0;
    size_t first = i, last = i + 1;
    if (field_before && i > 0 && pieces[i - 1].letter == 0)
      first = i - 1;
    else if (!field_before && last < pieces.size() && pieces[last].letter == 0)
      ++last;
    pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(first),
                 pieces.begin() + static_cast<std::ptrdiff_t>(last));
    // The erased pieces moved the rest down, so the scan resumes at the piece that now stands at
    // `first`; stepping on would skip it.
    i = first;
  }
}

// `force24` changes only h, since H counts to 23 anyway.
std::u16string ExpandTime(const std::vector<Piece>& pieces, const SYSTEMTIME& t, const LocaleData& d, bool force24) {
  std::u16string out;
  const std::u16string& marker = t.wHour < 12 ? d.am : d.pm;
  for (const Piece& p : pieces) {
    switch (p.letter) {
      case 0:
        out += p.text;
        break;
      case u'h':
        if (force24) {
          out += Number(t.wHour, p.count >= 2 ? 2 : 1);
        } else {
          // The 12-hour clock has no 0: hours 0 and 12 both show 12, and 13 shows 1.
          const unsigned hour = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
          out += Number(hour, p.count >= 2 ? 2 : 1);
        }
        break;
      case u'H':
        out += Number(t.wHour, p.count >= 2 ? 2 : 1);
        break;
      case u'm':
        out += Number(t.wMinute, p.count >= 2 ? 2 : 1);
        break;
      case u's':
        out += Number(t.wSecond, p.count >= 2 ? 2 : 1);
        break;
      case u't':
        // A single t takes the first character of the marker, a longer run the whole of it.
        out += p.count == 1 ? marker.substr(0, 1) : marker;
        break;
      default:
        break;
    }
  }
  return out;
}

// Returns the 0 that both calls give on failure, so that a check can set the error and leave in
// one statement.
int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// A null time means the present local time, not UTC.
SYSTEMTIME TimeOrNow(const SYSTEMTIME* time) {
  if (time) return *time;
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return now;
}

}  // namespace

extern "C" {

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR date, int size) {
  if (size < 0 || (size > 0 && !date)) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD choice = flags & (DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH);
  const DWORD known = DATE_SHORTDATE | DATE_LONGDATE | DATE_USE_ALT_CALENDAR | DATE_YEARMONTH | DATE_LTRREADING |
                      DATE_RTLREADING | LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
  // `choice & (choice - 1)` clears the lowest set bit, so anything left means that two pictures
  // were asked for at once. No choice at all passes and later falls to the short date.
  if ((flags & ~known) || (choice & (choice - 1))) return Fail(ERROR_INVALID_FLAGS);
  // A caller's own picture excludes the flags that choose a picture, calendar or reading
  // direction.
  if (format && (flags & ~(LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP))) return Fail(ERROR_INVALID_FLAGS);
  LocaleData d;
  if (!win::locale::Lookup(locale, flags, d)) return Fail(ERROR_INVALID_PARAMETER);
  const SYSTEMTIME t = TimeOrNow(time);
  if (!ValidDate(t)) return Fail(ERROR_INVALID_PARAMETER);
  std::u16string picture = format                     ? std::u16string(format)
                           : (flags & DATE_LONGDATE)  ? d.long_date
                           : (flags & DATE_YEARMONTH) ? d.year_month
                                                      : d.short_date;
  return win::locale::CopyOut(ExpandDate(Split(picture, u"dMyg"), t, d), date, size);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR text, int size) {
  if (size < 0 || (size > 0 && !text)) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD known = TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT |
                      LOCALE_NOUSEROVERRIDE | LOCALE_USE_CP_ACP;
  if (flags & ~known) return Fail(ERROR_INVALID_FLAGS);
  // A caller's picture rules out only this flag here; the flags that drop fields still apply to
  // it.
  if (format && (flags & LOCALE_NOUSEROVERRIDE)) return Fail(ERROR_INVALID_FLAGS);
  LocaleData d;
  if (!win::locale::Lookup(locale, flags, d)) return Fail(ERROR_INVALID_PARAMETER);
  const SYSTEMTIME t = TimeOrNow(time);
  if (!ValidTime(t)) return Fail(ERROR_INVALID_PARAMETER);
  std::vector<Piece> pieces = Split(format ? std::u16string(format) : d.time_format, u"hHmst");
  std::u16string dropped;
  // Leaving out the minutes takes the seconds too, so this flag outweighs TIME_NOSECONDS when both
  // are set.
  if (flags & TIME_NOMINUTESORSECONDS)
    dropped += u"ms";
  else if (flags & TIME_NOSECONDS)
    dropped += u"s";
  // A forced 24-hour clock needs no marker: at 15:05, h:mm tt becomes 15:05.
  if (flags & (TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT)) dropped += u"t";
  // Must come before the expansion, while the pieces still tell fields from literal text. With
  // nothing to drop, the picture stays whole.
  DropFields(pieces, dropped);
  return win::locale::CopyOut(ExpandTime(pieces, t, d, (flags & TIME_FORCE24HOURFORMAT) != 0), text, size);
}

}  // extern "C"
