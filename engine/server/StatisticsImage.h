// What the status list keeps of a run's statistics: the two byte images
// that clients fetch, the statistics form and the unmovable-file list (a
// u32 count, then per entry its name as a text and its three u32 fields).
#pragma once

#include <vector>

#include "win/types.h"

class CVolumeStatistics;

struct CStatisticsImage {
  std::vector<BYTE> form;
  std::vector<BYTE> unmovable_files;
};

// The images of `statistics`, or of a run without statistics for nullptr.
CStatisticsImage MakeStatisticsImage(const CVolumeStatistics* statistics);
