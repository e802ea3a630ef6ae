// The application's maintenance schedule (see HelmswayScheduleSource.h).
#include "HelmswayScheduleSource.h"

#include "ModelSet.h"

namespace {
CModelSet* g_models = nullptr;  // GUI thread only
}

void SetHelmswayScheduleModels(CModelSet* models) { g_models = models; }

const CScheduleInfo* ApplicationHelmswaySchedule() { return g_models ? &g_models->Schedule().Info() : nullptr; }
