// The registry cleaner's progress page (CleanProgressWidget.h).
#include "CleanProgressWidget.h"

#include "AppAccess.h"
#include "RegistryArea.h"
#include "ModelCleanRegistry.h"
#include "ProcessResultsWidget.h"

CCleanProgressWidget::CCleanProgressWidget(QWidget* results_page, bool with_stop_button, bool compact,
                                           QWidget* parent, Qt::WindowFlags flags)
    : CTranslatable(kProgramTranslationContext),
      CProcessProgressWidget(results_page, with_stop_button, compact, parent, flags) {}

// The results page is refreshed first, so it follows the run even while the model has no progress
// to show. The cast gives null for a page of another type, which is then skipped. Without progress
// the bar keeps its last value.
void CCleanProgressWidget::RefreshProgress() {
  if (auto* results = qobject_cast<CProcessResultsWidget*>(ResultsPage())) results->RefreshResults();
  const CModelCleanRegistry* model = GetCleanRegistryModel();
  if (!model || !model->progress.IsPresent()) return;
  ProgressBar()->setValue(static_cast<int>(model->progress.Percent()), model->progress.Text());
}

// Does nothing when there is no controller.
void CCleanProgressWidget::Stop() {
  if (IRegistryController* controller = GetRegistryController()) controller->StopRegistryCleaner();
}
