// Numbers as the program's pages show them.
#pragma once

#include <QString>
#include <cstdint>
#include <string>

// 10 to the power n in 32-bit unsigned arithmetic (0 gives 1).
std::uint32_t PowerOfTen(std::uint32_t n);
// `value` rounded to `decimals` places (0 to 9), halves upward (-2.5 gives
// -2); the rounding acts on the double product, so 2.345 gives 2.34. A
// value whose scaled form does not fit 32 bits is returned as it is.
double RoundToDecimals(double value, int decimals);
// "1023 B", "1.50 KB", "1024.00 KB", "3.20 GB" ...: the number with two
// decimals (none for bytes) and its unit, the unit text translated.
QString FormatSizeText(double bytes);
// The byte count of the statistics and health pages: "%1 TB" from 2^40
// bytes on, "%1 GB", "%1 MB" and "%1 KB" above 2^30, 2^20 and 1024 bytes,
// with two decimals at most (1.5, 2); "%1 b" for whole bytes below. The
// unit texts are translated.
QString FormatByteSize(double bytes);
// The size with one decimal, its unit untranslated: "%.1f TB" above 2^40
// bytes, "%.1f GB" above 2^30, "%.1f MB" above 2^20, else "%.1f KB" (0
// and negative counts too).
std::u16string FormatSizeOneDecimal(std::int64_t bytes);
// The angle brought into 0..360 inclusive (360 stays 360, -360 gives 0).
double NormalizeAngle(double degrees);
// `value` truncated towards zero into 32 bits: NaN gives 0, values past
// either end give that end (a plain conversion would be undefined there).
std::int32_t TruncateToInt32(double value);
// The same into 0 .. 2^32 - 1: negatives give 0.
std::uint32_t TruncateToUInt32(double value);
