// The home page's ratings: one per maintenance area from the statistics the
// agent keeps, and the computer's overall rating from the four. Plain
// functions over the numbers, so that the application object only reads
// the statistics and stores what these answer.
#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "gui/core/ModelHome.h"

struct AreaRating {
  HealthStatus health = HealthUndefined;
  QString text;  // rich text, translated
};

// Problems found per registry area (nine counts, any negative: unknown).
// Poor from 10, fair from 5, excellent below.
AreaRating RateRegistry(const std::array<std::int32_t, 9>& counts);

// Total size, free space, recycle bin and temporary files in bytes (any
// negative: unknown). Poor once the recycle bin and the temporary files
// together reach kWastedSpaceLimit, excellent below; never fair.
inline constexpr double kWastedSpaceLimit = 880803840.0;  // 840 MB
AreaRating RateFreeSpace(const std::array<double, 4>& totals);

// Traces found per kind (five counts, any negative: unknown). Poor from
// 14000, fair from 7000, excellent below.
AreaRating RateTraces(const std::array<std::int32_t, 5>& counts);

// A drive whose analysis could not start: left out of the rating, and the
// rating's text says which and why.
struct LeftOutDrive {
  std::u16string name;
  std::u16string reason;
};

// The highest file and free-space fragmentation over the analysed drives,
// in percent (either negative: unknown).
AreaRating RateOptimization(double file_fragmentation, double free_space_fragmentation,
                            const std::vector<LeftOutDrive>& left_out = {});

// All four excellent: excellent; else the first of poor, in progress and
// undefined that any area has; else fair.
HealthStatus RateOverall(HealthStatus registry, HealthStatus free_space, HealthStatus traces,
                         HealthStatus optimization);

// The translated word for a status: "In Progress", "Poor", "Fair",
// "Excellent", and "Unknown" for any other value.
QString HealthStatusText(int status);
