// Date and time texts in the system locale (see SystemTimeTexts.h).
#include "common/text/SystemTimeTexts.h"

#include <vector>

#include "win/locale.h"

namespace {

// Fills `text` from a buffer of the length the first call asked for.
template <class Format>
void FillText(Format format, int length, std::u16string& text) {
  std::vector<WCHAR> buffer(static_cast<std::size_t>(length) + 1);
  const int written = format(buffer.data(), length);
  if (written > 0) text.assign(buffer.data(), static_cast<std::size_t>(written - 1));
}

}  // namespace

void FormatSystemTimeTexts(const SYSTEMTIME& time, std::u16string& date_text, std::u16string& time_text) {
  date_text.clear();
  time_text.clear();
  auto date = [&](LPWSTR buffer, int size) {
    return GetDateFormatW(LOCALE_SYSTEM_DEFAULT, 0, &time, nullptr, buffer, size);
  };
  auto clock = [&](LPWSTR buffer, int size) {
    return GetTimeFormatW(LOCALE_SYSTEM_DEFAULT, 0, &time, nullptr, buffer, size);
  };
  const int date_length = date(nullptr, 0);
  const int time_length = clock(nullptr, 0);
  if (date_length <= 0 || time_length <= 0) return;
  FillText(date, date_length, date_text);
  FillText(clock, time_length, time_text);
}
