// CProgressWithStatus: a progress bar paired with a status text in one row,
// from the optimise pane's widget kit; no page places it.
#pragma once

#include <QWidget>

class CAccLabel;
class CProgressBar;

class CProgressWithStatus : public QWidget {
  Q_OBJECT

 public:
  // The bar's stretch is clamped to -1..9; the label takes the rest of 10
  // (-1 when the bar's is below 1). With `label_first` the label comes
  // first in the row.
  CProgressWithStatus(bool label_first, int bar_stretch, QWidget* parent = nullptr, Qt::WindowFlags flags = {});

  void SetStatusText(const QString& text);
  void SetProgress(int value);

  CProgressBar* Bar() const { return m_bar; }
  CAccLabel* Label() const { return m_label; }

 private:
  CProgressBar* m_bar;
  CAccLabel* m_label;
  int m_barStretch;
  int m_labelStretch;
};
