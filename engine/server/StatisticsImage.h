// What the status list keeps of a run's statistics: the two byte strings
// that clients fetch, the statistics form and the unmovable-file list, cut
// from the statistics image that crosses IVolumeOpMonitor::Statistics (the
// form followed by the list).
#pragma once

#include <string>

struct CStatisticsImage {
  std::string form;
  std::string unmovable_files;
};

// The images of a run that has sent no statistics yet.
CStatisticsImage EmptyStatisticsImage();
// Cuts an image in two, every count and length checked; false (and the
// image unchanged) when the bytes are not a whole image.
bool SplitStatisticsImage(const std::string& bytes, CStatisticsImage* image);
