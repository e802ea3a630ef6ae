// The frame of a tool page that runs an operation: a stack of two pages,
// the progress bar (with an optional Stop button) while the operation runs
// and the results page the derived page hands over once it has ended.
// Derived pages say how progress is read and how the operation is stopped.
#pragma once

#include <QPushButton>
#include <QStackedWidget>
#include <QWidget>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ProgressBar.h"
#include "gui/foundation/Translation.h"

class CProcessProgressWidget : public QWidget, public virtual CTranslatable {
  Q_OBJECT

 public:
  CProcessProgressWidget(QWidget* results_page, bool with_stop_button, bool compact, QWidget* parent = nullptr,
                         Qt::WindowFlags flags = {});
  ~CProcessProgressWidget() override;

  virtual void RefreshProgress() {}
  // True shows the progress bar, false the results page.
  virtual void SetRunning(bool running);
  virtual void Stop() {}

  CProgressBar* ProgressBar() const { return m_progressBar; }
  CAccLabel* Label() const { return m_label; }
  QPushButton* StopButton() const { return m_stopButton; }
  QWidget* ResultsPage() const { return m_resultsPage; }
  QStackedWidget* Pages() const { return m_pages; }

 public slots:
  void OnStop();

 private:
  CProgressBar* m_progressBar = nullptr;
  CAccLabel* m_label = nullptr;
  QPushButton* m_stopButton = nullptr;
  QWidget* m_resultsPage = nullptr;
  QStackedWidget* m_pages = nullptr;
};
