// The schedule list both agent benchmarks measure: `schedules` daily
// schedules of one item each, with `runs` run times per item.
#pragma once

#include <string>

#include "agent/service/scheduler/ScheduleList.h"

inline std::u16string BenchScheduleName(int i) {
  const std::string digits = "Schedule " + std::to_string(i);
  return std::u16string(digits.begin(), digits.end());
}

inline bool SaveBenchScheduleList(int schedules, int runs) {
  CScheduleList list;
  for (int i = 0; i < schedules; ++i) {
    CSchedule& s = list.schedules[BenchScheduleName(i)];
    s.name = BenchScheduleName(i);
    s.kind = 502;
    s.data = u"eton=0&fson=0&odon=1&odmethod=defrag&odvolumes=ALLDRIVES&rcon=0";
    CScheduleItem& item = s.items[u"Item"];
    item.name = u"Item";
    item.start = 46000.5;
    item.period = 86400;
    item.nextRun = 46001.5;
    for (int r = 0; r < runs; ++r) list.AddRun(s.name, u"Item", 46000.5 + r);
  }
  return list.Save() == S_OK;
}
