// Date and time texts of the log file (see DateTimeText.h).
#include "DateTimeText.h"

#include <cstdio>

#include "win/text.h"

namespace nq2utils {

std::u16string FormatShortDate(const SYSTEMTIME& time) {
  if (time.wYear < 1601 || time.wMonth < 1 || time.wMonth > 12 || time.wDay < 1 || time.wDay > 31)
    return std::u16string();
  char text[32];
  std::snprintf(text, sizeof(text), "%u/%u/%04u", time.wMonth, time.wDay, time.wYear);
  return win::FromUtf8(text);
}

std::u16string FormatTime(const SYSTEMTIME& time) {
  if (time.wYear < 1601 || time.wHour > 23 || time.wMinute > 59 || time.wSecond > 59) return std::u16string();
  unsigned hour = time.wHour % 12;
  if (hour == 0) hour = 12;
  char text[32];
  std::snprintf(text, sizeof(text), "%u:%02u:%02u %s", hour, time.wMinute, time.wSecond,
                time.wHour < 12 ? "AM" : "PM");
  return win::FromUtf8(text);
}

}  // namespace nq2utils
