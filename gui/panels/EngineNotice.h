// CEngineNotice: the line a page whose drives come from the engine shows
// when the engine could not be started, with the reason, in place of a
// silent empty table; hidden while the engine answers.
#pragma once

#include "gui/foundation/AccLabel.h"

class CModelSet;

class CEngineNotice : public CAccLabel {
  Q_OBJECT

 public:
  explicit CEngineNotice(QWidget* parent = nullptr);
  // Shows the drive model's engine failure, or hides the line.
  void Refresh(const CModelSet& models);
};
