// The application's maintenance schedule (see HelmswayScheduleSource.h).
#include "HelmswayScheduleSource.h"

#include <QCoreApplication>

#include "App.h"
#include "ModelSet.h"

namespace {
CModelSet* g_models = nullptr;  // GUI thread only
}

void SetHelmswayScheduleModels(CModelSet* models) { g_models = models; }

const CScheduleInfo* ApplicationHelmswaySchedule() {
  if (g_models) return &g_models->Schedule().Info();
  // Asked by type: under a plain QApplication there is no model set.
  if (auto* app = qobject_cast<CApp*>(QCoreApplication::instance())) return &app->ModelSet().Schedule().Info();
  return nullptr;
}
