// The controller's three space-explorer announcements, as the space
// explorer's pane and page call them. The application's controller
// implements them; until one is set the pane calls nothing.
#pragma once

class ISpaceAnalysis {
 public:
  virtual ~ISpaceAnalysis() = default;
  virtual void AnalyzeSpace() = 0;
  virtual void StopSpaceAnalysis() = 0;
  virtual void SpaceAnalysisFinished() = 0;
};
