// The statistics record the drive pages' statistics views show for a
// drive's last run, built from the engine's statistics. Here the part the
// drive model keeps: the record's kind and the engine's statistics it was
// made from; the statistics views add their readings of it.
#pragma once

#include "RawVolumeStatistics.h"

class CDefragStatisticsData {
 public:
  // The kinds of record, by the run that made them.
  enum EKind : int {
    KindAnalysis = 0,
    KindOnline = 2,
    KindBootTime = 3,
  };

  CDefragStatisticsData() = default;
  explicit CDefragStatisticsData(const RawVolumeStatistics& raw) : m_raw(raw) {}
  virtual ~CDefragStatisticsData() = default;

  int Kind() const { return m_raw.kind; }
  const RawVolumeStatistics& Raw() const { return m_raw; }

 private:
  RawVolumeStatistics m_raw;
};
