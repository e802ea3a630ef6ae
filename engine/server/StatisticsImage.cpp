// The status list's images of a run's statistics (see StatisticsImage.h).
// Until the run statistics are built into the engine, every run reads as
// one without statistics: an empty form and an empty unmovable-file list.
#include "StatisticsImage.h"

#include "EngineByteStream.h"

CStatisticsImage MakeStatisticsImage(const CVolumeStatistics*) {
  CStatisticsImage image;
  image.unmovable_files.assign(kStreamU32Size, 0);
  PutStreamU32(image.unmovable_files.data(), 0);
  return image;
}
