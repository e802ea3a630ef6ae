// CModelHome: what the home pane shows, the overall rating and one health
// record per area, and which area's section is on show.
#pragma once

#include <QString>

#include "gui/clients/HealthStatus.h"
#include "gui/core/ModelCommon.h"
#include "gui/foundation/Translation.h"

struct PaneStatus {
  HealthStatus health = HealthUndefined;
  QString text;  // rich text
};

class CModelHome : public CModelCommon, public CTranslatable {
 public:
  CModelHome() : CTranslatable(kProgramTranslationContext) {}

  // A copy of the record of a pane code; health 0 and no text for any
  // other value.
  PaneStatus StatusText(TPaneType pane) const;
  // The record of a pane code (1, 2, 4, 8 or 15), null for another value.
  PaneStatus* Status(TPaneType pane);

  int selectedSection = 0;  // 0 registry, 1 free space, 2 traces, 3 optimisation
  PaneStatus overallStatus;
  PaneStatus registryStatus;
  PaneStatus freeSpaceStatus;
  PaneStatus tracesStatus;
  PaneStatus optimizeStatus;
};
