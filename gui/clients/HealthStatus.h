// The health scale every rating of the program uses: the home pane's area
// records and the statistics records' ratings.
#pragma once

enum HealthStatus : int {
  HealthUndefined = 0,
  HealthInProgress = 1,
  HealthPoor = 2,
  HealthFair = 3,
  HealthExcellent = 4,
};
