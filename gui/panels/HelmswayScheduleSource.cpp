// The application's maintenance schedule (see HelmswayScheduleSource.h).
#include "gui/panels/HelmswayScheduleSource.h"

#include "gui/core/AppAccess.h"
#include "gui/core/ModelSet.h"

namespace {
CModelSet* g_models = nullptr;  // GUI thread only
}

void SetHelmswayScheduleModels(CModelSet* models) { g_models = models; }

const CScheduleInfo* ApplicationHelmswaySchedule() {
  if (g_models) return &g_models->Schedule().Info();
  // Under a plain QApplication there is no model set.
  CModelSet* models = FindModelSet();
  return models ? &models->Schedule().Info() : nullptr;
}
