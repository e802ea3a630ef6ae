// The registry cleaner's progress page (CleanProgressWidget.h).
#include "gui/pages/registry/CleanProgressWidget.h"

#include "gui/core/ModelCleanRegistry.h"
#include "gui/core/RegistryArea.h"
#include "gui/foundation/ProcessResultsWidget.h"

// Shows the registry cleaner's progress by reading the model anew at each refresh, and hands a
// stop request on to the controller.
CCleanProgressWidget::CCleanProgressWidget(IRegistryController& registry, const CModelCleanRegistry& model,
                                           QWidget* results_page, bool with_stop_button, bool compact, QWidget* parent,
                                           Qt::WindowFlags flags)
    : CTranslatable(kProgramTranslationContext),
      CProcessProgressWidget(results_page, with_stop_button, compact, parent, flags),
      m_registry(registry),
      m_model(model) {}

void CCleanProgressWidget::RefreshProgress() {
  // Done before the progress check, so results refresh even with no progress present; a null or
  // other-typed page is skipped.
  if (auto* results = qobject_cast<CProcessResultsWidget*>(ResultsPage())) results->RefreshResults();
  if (!m_model.progress.IsPresent()) return;
  // The cast cuts any fraction: 99.7 would show as 99.
  ProgressBar()->setValue(static_cast<int>(m_model.progress.Percent()), m_model.progress.Text());
}

void CCleanProgressWidget::Stop() { m_registry.StopRegistryCleaner(); }
