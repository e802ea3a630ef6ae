// CBrowserProgressWidget: the erase-traces progress page, the progress bar
// while the trace eraser runs and the result page otherwise.
#pragma once

#include "gui/foundation/ProcessProgressWidget.h"

class CBrowserResultsWidget;
class CModelEraseTraces;
class ITracesController;

class CBrowserProgressWidget : public CProcessProgressWidget {
  Q_OBJECT

 public:
  CBrowserProgressWidget(ITracesController& traces, const CModelEraseTraces& model, CBrowserResultsWidget* results_page,
                         bool with_stop_button, bool compact, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void RefreshProgress() override;
  void Stop() override;
  void ShowResults();
  void ShowAdvice();
  CBrowserResultsWidget* Owner() const { return m_results; }

 private:
  ITracesController& m_traces;
  const CModelEraseTraces& m_model;
  CBrowserResultsWidget* m_results = nullptr;
};
