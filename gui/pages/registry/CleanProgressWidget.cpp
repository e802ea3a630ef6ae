// The registry cleaner's progress page (CleanProgressWidget.h).
#include "gui/pages/registry/CleanProgressWidget.h"

#include "gui/core/AppAccess.h"
#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/RegistryArea.h"
#include "gui/foundation/ProcessResultsWidget.h"

CCleanProgressWidget::CCleanProgressWidget(QWidget* results_page, bool with_stop_button, bool compact, QWidget* parent,
                                           Qt::WindowFlags flags)
    : CTranslatable(kProgramTranslationContext),
      CProcessProgressWidget(results_page, with_stop_button, compact, parent, flags) {}

void CCleanProgressWidget::RefreshProgress() {
  if (auto* results = qobject_cast<CProcessResultsWidget*>(ResultsPage())) results->RefreshResults();
  const CModelCleanRegistry* model = GetCleanRegistryModel();
  if (!model || !model->progress.IsPresent()) return;
  ProgressBar()->setValue(static_cast<int>(model->progress.Percent()), model->progress.Text());
}

void CCleanProgressWidget::Stop() {
  if (IRegistryController* controller = GetRegistryController()) controller->StopRegistryCleaner();
}
