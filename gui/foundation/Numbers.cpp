/*
 * Rounds numbers, words byte counts in units of 1024, folds angles into one turn and narrows
 * doubles to 32-bit integers. The functions share no state and need no order of calls. The three
 * size formatters differ at the unit bounds, so one can't stand in for another: untranslated, 1024
 * bytes reads "1.00 KB" from FormatSizeText, "1024 b" from FormatByteSize and "1.0 KB" from
 * FormatSizeOneDecimal. The first two pass their patterns through the program's translation, the
 * third doesn't.
 */
#include "gui/foundation/Numbers.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"

// Exact up to n = 9; from 10 on the product wraps modulo 2^32.
std::uint32_t PowerOfTen(std::uint32_t n) {
  std::uint32_t result = 1;
  for (std::uint32_t i = 0; i < n; ++i) result *= 10;
  return result;
}

double RoundToDecimals(double value, int decimals) {
  const double factor =
      static_cast<double>(static_cast<std::int32_t>(PowerOfTen(static_cast<std::uint32_t>(decimals))));
  const double scaled = value * factor;
  // The integer conversions below are undefined outside 32 bits.
  if (!(std::fabs(scaled) < static_cast<double>(std::numeric_limits<std::int32_t>::max()))) return value;
  std::int32_t rounded;
  if (scaled >= 0) {
    rounded = static_cast<std::int32_t>(scaled + 0.5);
  } else {
    // k lies below scaled, so the second cast truncates a positive number and halves go up here
    // too: -2.5 gives k = -3, then -3 + 1 = -2, while 2.5 gives 3 above.
    const auto k = static_cast<std::int32_t>(scaled - 1);
    rounded = k + static_cast<std::int32_t>(scaled - k + 0.5);
  }
  return rounded / factor;
}

QString FormatSizeText(double bytes) {
  struct Row {
    double limit;
    double divisor;
    const char* format;
    int decimals;
  };
  static constexpr double kKB = 1024.0, kMB = kKB * 1024, kGB = kMB * 1024, kTB = kGB * 1024;
  static constexpr Row kRows[] = {
      {kKB, 1, "%1 B", 0},
      {kMB, kKB, "%1 KB", 2},
      {kGB, kMB, "%1 MB", 2},
      {kTB, kGB, "%1 GB", 2},
      {std::numeric_limits<double>::infinity(), kTB, "%1 TB", 2},
  };
  // Infinity and NaN are below no limit, so they stay on this last row.
  const Row* row = &kRows[std::size(kRows) - 1];
  for (const Row& candidate : kRows) {
    if (bytes < candidate.limit) {
      row = &candidate;
      break;
    }
  }
  const CTranslatable program(kProgramTranslationContext);
  return WStringToQString(TranslateString(program, row->format))
      .arg(bytes / row->divisor, 0, 'f', row->decimals, QLatin1Char(' '));
}

QString FormatByteSize(double bytes) {
  struct Row {
    double unit;
    const char* format;
    int decimals;
  };
  static constexpr double kKB = 1024.0, kMB = kKB * 1024, kGB = kMB * 1024, kTB = kGB * 1024;
  static constexpr Row kRows[] = {{kGB, "%1 GB", 2}, {kMB, "%1 MB", 2}, {kKB, "%1 KB", 2}};
  // Only the terabyte bound is inclusive: exactly 2^30 bytes is 1024 MB.
  Row row = bytes >= kTB ? Row{kTB, "%1 TB", 2} : Row{1, "%1 b", 0};
  if (bytes < kTB) {
    for (const Row& candidate : kRows) {
      // The largest unit comes first, so the first one exceeded wins: 1536 bytes becomes 1.5 KB.
      if (bytes > candidate.unit) {
        row = candidate;
        break;
      }
    }
  }
  const CTranslatable program(kProgramTranslationContext);
  const double shown = RoundToDecimals(bytes / row.unit, row.decimals);
  return WStringToQString(FormatArgReal(TranslateString(program, row.format), shown, -1, u' ', 10, row.decimals));
}

std::u16string FormatSizeOneDecimal(std::int64_t bytes) {
  static constexpr double kKB = 1024.0, kMB = kKB * 1024, kGB = kMB * 1024, kTB = kGB * 1024;
  const double count = static_cast<double>(bytes);
  // KB is the smallest unit, so 512 bytes reads "0.5 KB".
  double unit = kKB;
  const char* name = " KB";
  if (count > kTB) {
    unit = kTB;
    name = " TB";
  } else if (count > kGB) {
    unit = kGB;
    name = " GB";
  } else if (count > kMB) {
    unit = kMB;
    name = " MB";
  }
  // "%.1f" in the C locale, whatever locale the program's Qt has set.
  char text[400];
  const auto written = std::to_chars(text, text + sizeof text, count / unit, std::chars_format::fixed, 1);
  std::string result(text, written.ptr);
  result += name;
  return std::u16string(result.begin(), result.end());
}

double NormalizeAngle(double degrees) {
  if (!std::isfinite(degrees)) return degrees;
  // fmod first, so that huge angles need no long loops; the result is the
  // same as adding or subtracting 360 one turn at a time.
  if (degrees < 0) degrees = std::fmod(degrees, 360.0);
  while (degrees < 0) degrees += 360;
  if (degrees == 0) return 0;  // no negative zero
  // Whole turns above 360 give 360, not 0: 720 becomes 360 and 450 becomes 90, while -360 becomes
  // 0. A finite angle thus ends between 0 and 360, both included.
  if (degrees > 360) degrees = std::fmod(degrees, 360.0) == 0 ? 360 : std::fmod(degrees, 360.0);
  return degrees;
}

namespace {

// Drops the fraction toward zero and clamps at the bounds of T, because casting a double whose
// whole part T can't hold is undefined. NaN gives 0, as does a negative value when T is unsigned.
template <typename T>
T TruncateInto(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(std::numeric_limits<T>::min())) return std::numeric_limits<T>::min();
  // max() + 1 is a power of two and exact as a double.
  if (value >= static_cast<double>(std::numeric_limits<T>::max()) + 1.0) return std::numeric_limits<T>::max();
  return static_cast<T>(value);
}

}  // namespace

std::int32_t TruncateToInt32(double value) { return TruncateInto<std::int32_t>(value); }
std::uint32_t TruncateToUInt32(double value) { return TruncateInto<std::uint32_t>(value); }
