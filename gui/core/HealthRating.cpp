/*
 * Turns the agent's raw statistics into a health status and a translated sentence for each area,
 * and the four statuses into one for the computer. The area functions first answer undefined when
 * a needed number is negative, then compare totals or percentages with fixed limits and fill the
 * numbers into the chosen text. Nothing is stored between calls except the translation context, so
 * a result depends on the arguments and the current translation. Limits belong to the higher band:
 * a value equal to one already gets the worse rating.
 */
#include "gui/core/HealthRating.h"

#include <algorithm>
#include <numeric>
#include <string>

#include "gui/foundation/Numbers.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"

namespace {

// Built on first use and then shared by every lookup here.
const CTranslatable& Program() {
  static const CTranslatable program(kProgramTranslationContext);
  return program;
}

std::u16string Translated(const char* source) { return TranslateString(Program(), source); }

// Plain digits without grouping. std::to_string yields ASCII characters, so widening them one by
// one gives valid UTF-16.
std::u16string Decimal(std::int64_t value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

// A percentage with one decimal at most: 7.5, 12, 0.
CFormatText FillPercent(const CFormatText& format, double percent) {
  return FormatArgReal(format, percent, -1, u' ', 10, 1);
}

QString Text(const CFormatText& text) { return WStringToQString(text.Text()); }

}  // namespace

AreaRating RateRegistry(const std::array<std::int32_t, 9>& counts) {
  // This test has to come before the sum: a -1 among real counts would only lower the total by one
  // and pass unnoticed.
  if (std::any_of(counts.begin(), counts.end(), [](std::int32_t count) { return count < 0; }))
    return {
        HealthUndefined,
        Text(Translated("Find and fix registry errors that may be having a negative impact on system performance."))};
  // The 64-bit start value makes the whole sum 64-bit, so nine large 32-bit counts can't overflow
  // it.
  const std::int64_t errors = std::accumulate(counts.begin(), counts.end(), std::int64_t{0});
  if (errors == 0) return {HealthExcellent, Text(Translated("No registry errors found."))};
  // The wording changes at 1, 2 and 5 errors, the rating at 5 and 10. So 4 errors rate excellent
  // with a mild hint, while 7 (fair) and 12 (poor) share the last text.
  const char* format =
      errors == 1 ? "%1 registry error found. While this number is not high, you can run a TidySweep&trade; registry "
                    "clean now to correct this error and ensure your computer is in excellent condition."
      : errors < 5
          ? "%1 registry errors found. While this number is not high, you can run a TidySweep&trade; registry clean "
            "now to correct these errors and ensure your computer is in excellent condition."
          : "%1 registry errors found. TidySweep Registry cleaner needs to be run to correct these errors.";
  const HealthStatus health = errors >= 10 ? HealthPoor : errors >= 5 ? HealthFair : HealthExcellent;
  return {health, Text(WStringArg(Translated(format), Decimal(errors)))};
}

AreaRating RateFreeSpace(const std::array<double, 4>& totals) {
  // All four totals must be known, although only the recycle bin and the temporary files enter the
  // rating.
  if (std::any_of(totals.begin(), totals.end(), [](double value) { return value < 0; }))
    return {HealthUndefined,
            Text(Translated("Find and reclaim wasted disk space on your computer's hard drive. By maximizing free "
                            "space, your computer will have the ability to store more data such as pictures, videos, "
                            "music, and documents."))};
  const double recycle_bin = totals[2];
  const double temp_files = totals[3];
  const double wasted = recycle_bin + temp_files;
  // Neither part is negative here, so the sum is zero only when both are.
  if (wasted == 0)
    return {HealthExcellent, Text(Translated("There are no deleted files in the recycle bin and no temporary files"))};
  // The sentence is put together from translated pieces, whose spaces and full stops must fit each
  // other. With both parts present it reads "There are X of files in the recycle bin and Y of
  // temporary files", and a closing piece starting with a full stop follows.
  std::u16string text = Translated("There are ");
  if (recycle_bin > 0)
    text += WStringArg(Translated("%1 of files in the recycle bin"),
                       FormatSizeOneDecimal(static_cast<std::int64_t>(recycle_bin)))
                .Text();
  // The joining word appears only when there is something on both sides of it.
  if (recycle_bin > 0 && temp_files > 0) text += Translated(" and ");
  if (temp_files > 0)
    text += WStringArg(Translated("%1 of temporary files"), FormatSizeOneDecimal(static_cast<std::int64_t>(temp_files)))
                .Text();
  // With 500 MB in the recycle bin and 340 MB of temporary files the sum is exactly the limit, so
  // the test fails and the rating is poor.
  if (wasted < kWastedSpaceLimit) {
    text += Translated(". These files can be deleted now to obtain more free space.");
    return {HealthExcellent, WStringToQString(text)};
  }
  text += Translated(". These files can be deleted to get more free space.");
  return {HealthPoor, WStringToQString(text)};
}

AreaRating RateTraces(const std::array<std::int32_t, 5>& counts) {
  if (std::any_of(counts.begin(), counts.end(), [](std::int32_t count) { return count < 0; }))
    return {HealthUndefined,
            Text(Translated("Find and erase private data history and internet traces that may be putting you at risk "
                            "of an invasion of privacy. By removing this sensitive information, you are ensuring "
                            "complete privacy by clearing all records of your online and offline activities."))};
  // Summed in 64 bits, as in RateRegistry. Zero traces get no text of their own: the sentence then
  // says 0 and the rating is excellent.
  const std::int64_t traces = std::accumulate(counts.begin(), counts.end(), std::int64_t{0});
  const HealthStatus health = traces >= 14000 ? HealthPoor : traces >= 7000 ? HealthFair : HealthExcellent;
  return {health, Text(WStringArg(Translated("Your system has %1 traces of personal information stored on your "
                                             "computer. This information could be used to compromise your privacy."),
                                  Decimal(traces)))};
}

namespace {

// Rates both percentages separately, then picks the text by the first case that applies, so the
// order of the tests decides which figure the user sees.
AreaRating RateAnalysedDrives(double file_fragmentation, double free_space_fragmentation) {
  const double f = file_fragmentation;
  const double s = free_space_fragmentation;
  if (f < 0 || s < 0)
    return {HealthUndefined,
            Text(Translated("Defragment your computer's hard drive(s) to enhance overall system performance."))};
  const HealthStatus file_rating = f >= 8 ? HealthPoor : f >= 3 ? HealthFair : HealthExcellent;
  const HealthStatus space_rating = s >= 40 ? HealthPoor : s >= 20 ? HealthFair : HealthExcellent;
  // Below 0.1 on both counts the advice to optimise is dropped. With f at 0 and s at 10 the next
  // case applies instead, and shows 0% together with that advice.
  if (f < 0.1 && s < 0.1)
    return {HealthExcellent, Text(FillPercent(Translated("The current file fragmentation of your drive is %1%."), f))};
  if (file_rating == HealthExcellent && space_rating == HealthExcellent)
    return {HealthExcellent, Text(FillPercent(Translated("The current file fragmentation of your drive is %1%. You may "
                                                         "optimize your drive to reduce fragmentation."),
                                              f))};
  // File fragmentation goes first: 9% and 50% are both poor, but only the 9% is named. With 2% and
  // 45% the next case names the free space.
  if (file_rating == HealthPoor)
    return {HealthPoor, Text(FillPercent(Translated("The current file fragmentation of your drive is %1%. Drive needs "
                                                    "to be optimized to improve system performance."),
                                         f))};
  if (space_rating == HealthPoor)
    return {HealthPoor, Text(FillPercent(Translated("The current free space fragmentation of your drive is %1%. Drive "
                                                    "needs to be optimized to improve system performance."),
                                         s))};
  // Neither value is poor here and at least one is fair, such as 4% with 10% or 1% with 25%. The
  // inner call fills in the file figure and the outer one the free-space figure, in the order of
  // the markers.
  return {HealthFair, Text(FillPercent(FillPercent(Translated("Your drive has file fragmentation of %1% and free space "
                                                              "fragmentation of %2%. Drive needs to be optimized to "
                                                              "improve system performance."),
                                                   f),
                                       s))};
}

}  // namespace

AreaRating RateOptimization(double file_fragmentation, double free_space_fragmentation,
                            const std::vector<LeftOutDrive>& left_out) {
  AreaRating rating = RateAnalysedDrives(file_fragmentation, free_space_fragmentation);
  // Each left-out drive adds a sentence to the text but never changes the health, so an undefined
  // or excellent rating stays as it is.
  for (const LeftOutDrive& drive : left_out) {
    // The reason is the system's message text: plain, in rich text.
    const QString reason = WStringToQString(drive.reason).trimmed().toHtmlEscaped();
    const CFormatText named =
        WStringArg(Translated("Drive %1 was left out of the rating as it could not be analysed: %2"), drive.name);
    rating.text += u' ' + Text(WStringArg(named, reason.toStdU16String()));
  }
  return rating;
}

HealthStatus RateOverall(HealthStatus registry, HealthStatus free_space, HealthStatus traces,
                         HealthStatus optimization) {
  const std::array<HealthStatus, 4> areas{registry, free_space, traces, optimization};
  auto any = [&areas](HealthStatus wanted) { return std::find(areas.begin(), areas.end(), wanted) != areas.end(); };
  if (std::all_of(areas.begin(), areas.end(), [](HealthStatus health) { return health == HealthExcellent; }))
    return HealthExcellent;
  // The list order is the precedence. Poor wins over an area in progress, and undefined wins over
  // fair: fair, undefined, excellent and excellent give undefined.
  for (HealthStatus first : {HealthPoor, HealthInProgress, HealthUndefined})
    if (any(first)) return first;
  return HealthFair;
}

// Takes an int so that values outside the enumeration are accepted too; they share the default
// branch with HealthUndefined.
QString HealthStatusText(int status) {
  switch (status) {
    case HealthInProgress:
      return Text(Translated("In Progress"));
    case HealthPoor:
      return Text(Translated("Poor"));
    case HealthFair:
      return Text(Translated("Fair"));
    case HealthExcellent:
      return Text(Translated("Excellent"));
    default:
      return Text(Translated("Unknown"));
  }
}
