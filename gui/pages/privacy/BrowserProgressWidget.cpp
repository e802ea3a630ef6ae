// The erase-traces progress page (see BrowserProgressWidget.h).
#include "gui/pages/privacy/BrowserProgressWidget.h"

#include "gui/core/ModelEraseTraces.h"
#include "gui/core/TracesArea.h"
#include "gui/pages/privacy/BrowserResultsWidget.h"

// Feeds the trace eraser's live progress to a progress bar and passes requests for results or
// advice on to the results page. The controller, the model and the page are held by reference or
// plain pointer, so they must stay alive while this widget uses them.
CBrowserProgressWidget::CBrowserProgressWidget(ITracesController& traces, const CModelEraseTraces& model,
                                               CBrowserResultsWidget* results_page, bool with_stop_button, bool compact,
                                               QWidget* parent, Qt::WindowFlags flags)
    : CTranslatable(kProgramTranslationContext),
      CProcessProgressWidget(results_page, with_stop_button, compact, parent, flags),
      m_traces(traces),
      m_model(model),
      m_results(results_page) {}

void CBrowserProgressWidget::RefreshProgress() {
  m_results->RefreshResults();
  // The results page is refreshed even when no run is in progress; the bar then keeps its last
  // value.
  if (!m_model.traceProgress.IsPresent()) return;
  ProgressBar()->setValue(static_cast<int>(m_model.traceProgress.Percent()), m_model.traceProgress.Text());
}

void CBrowserProgressWidget::Stop() { m_traces.StopTraces(); }

void CBrowserProgressWidget::ShowResults() { m_results->ShowResults(); }
void CBrowserProgressWidget::ShowAdvice() { m_results->ShowAdvice(); }
