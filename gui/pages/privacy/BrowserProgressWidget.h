// CBrowserProgressWidget: the erase-traces progress page, the progress bar
// while the trace eraser runs and the result page otherwise.
#pragma once

#include "gui/foundation/ProcessProgressWidget.h"

class CBrowserResultsWidget;

class CBrowserProgressWidget : public CProcessProgressWidget {
  Q_OBJECT

 public:
  CBrowserProgressWidget(CBrowserResultsWidget* results_page, bool with_stop_button, bool compact,
                         QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void RefreshProgress() override;
  void Stop() override;
  void ShowResults();
  void ShowAdvice();
  CBrowserResultsWidget* Owner() const { return m_results; }

 private:
  CBrowserResultsWidget* m_results = nullptr;
};
