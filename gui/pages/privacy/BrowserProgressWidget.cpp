// The erase-traces progress page (see BrowserProgressWidget.h).
#include "gui/pages/privacy/BrowserProgressWidget.h"

#include "gui/core/AppAccess.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/core/TracesArea.h"
#include "gui/pages/privacy/BrowserResultsWidget.h"

CBrowserProgressWidget::CBrowserProgressWidget(CBrowserResultsWidget* results_page, bool with_stop_button, bool compact,
                                               QWidget* parent, Qt::WindowFlags flags)
    : CTranslatable(kProgramTranslationContext),
      CProcessProgressWidget(results_page, with_stop_button, compact, parent, flags),
      m_results(results_page) {}

void CBrowserProgressWidget::RefreshProgress() {
  m_results->RefreshResults();
  const CModelEraseTraces* model = GetEraseTracesModel();
  if (!model || !model->traceProgress.IsPresent()) return;
  ProgressBar()->setValue(static_cast<int>(model->traceProgress.Percent()), model->traceProgress.Text());
}

void CBrowserProgressWidget::Stop() {
  if (ITracesController* controller = GetTracesController()) controller->StopTraces();
}

void CBrowserProgressWidget::ShowResults() { m_results->ShowResults(); }
void CBrowserProgressWidget::ShowAdvice() { m_results->ShowAdvice(); }
