// The before/after charts of the cleaning areas: for each of the last
// cleaning runs one point for what was found before it and one for what
// was left after it, plotted against the run's date. The base turns a run
// history into chart data; each subclass reads its own series. The
// registry's error chart (CleanStatsWidget.h) shares the routine with its
// own axis rule.
#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QTabWidget>
#include <QWidget>

#include "gui/clients/ModelValues.h"
#include "gui/core/ModelEraseTraces.h"
#include "gui/foundation/ChartWidget.h"
#include "gui/foundation/Translation.h"

class CModelFreeSpace;

// How the top of the value axis follows the largest "before" value.
enum class EChartTopRule {
  // Up to 40: the next ten strictly above; beyond: the next fifty above.
  Protect,
  // Up to 40: the next ten at or above (never below 10); beyond: as Protect.
  Registry,
};

// The value axis' top for the largest "before" value of a series.
double BeforeAfterChartTop(double largest_before, EChartTopRule rule);

// The points, axis labels and ranges of a run history. `before` and
// `after` are the tooltip formats, %1 the value and %2 the run's local date
// and time. Runs dated at or after kNoDate are damaged records and left
// out; the axis carries one label per day, or per several days when the
// runs span more than kMaxChartAxisLabels days.
inline constexpr int kMaxChartAxisLabels = 100;
CChartData BuildBeforeAfterChart(const QString& before, const QString& after, const HistorySeries& history,
                                 bool size_values, EChartTopRule rule);

class CAbstractProtectStatsWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit CAbstractProtectStatsWidget(QWidget* parent = nullptr);

  virtual void UpdateChart() = 0;
  virtual void UpdateCaption() = 0;

  void DrawChart(const QString& before, const QString& after, const HistorySeries& history, bool size_values);

  CChartWidget* Chart() const { return m_chart; }
  QLabel* Caption() const { return m_caption; }

 protected:
  QString Text(const char* source) const;

 private:
  CChartWidget* m_chart = nullptr;
  QLabel* m_caption = nullptr;
};

// One trace series: its caption, tooltip formats and model member.
class CProtectStatsSeriesWidget : public CAbstractProtectStatsWidget {
  Q_OBJECT

 public:
  struct Series {
    const char* caption;
    const char* before;
    const char* after;
    HistorySeries CModelEraseTraces::*member;
  };

  void UpdateChart() override;
  void UpdateCaption() override;

 protected:
  // No model (a test's plain application): no chart is drawn.
  CProtectStatsSeriesWidget(const Series& series, const CModelEraseTraces* model, QWidget* parent);

 private:
  const Series& m_series;
  const CModelEraseTraces* m_model;
};

class CProtectStatsCompHistoryWidget : public CProtectStatsSeriesWidget {
  Q_OBJECT
 public:
  explicit CProtectStatsCompHistoryWidget(const CModelEraseTraces* model, QWidget* parent = nullptr);
};

class CProtectStatsMRUWidget : public CProtectStatsSeriesWidget {
  Q_OBJECT
 public:
  explicit CProtectStatsMRUWidget(const CModelEraseTraces* model, QWidget* parent = nullptr);
};

class CProtectStatsCacheWidget : public CProtectStatsSeriesWidget {
  Q_OBJECT
 public:
  explicit CProtectStatsCacheWidget(const CModelEraseTraces* model, QWidget* parent = nullptr);
};

class CProtectStatsCookiesWidget : public CProtectStatsSeriesWidget {
  Q_OBJECT
 public:
  explicit CProtectStatsCookiesWidget(const CModelEraseTraces* model, QWidget* parent = nullptr);
};

class CProtectStatsBrowserHistoryWidget : public CProtectStatsSeriesWidget {
  Q_OBJECT
 public:
  explicit CProtectStatsBrowserHistoryWidget(const CModelEraseTraces* model, QWidget* parent = nullptr);
};

// The bytes of recyclable files, in size mode.
class CRecycleStatsWidget : public CAbstractProtectStatsWidget {
  Q_OBJECT

 public:
  CRecycleStatsWidget(const CModelFreeSpace& model, QWidget* parent = nullptr);
  void UpdateChart() override;
  void UpdateCaption() override;

 private:
  // No model: no chart is drawn.
  CRecycleStatsWidget(const CModelFreeSpace* model, QWidget* parent);

  const CModelFreeSpace* m_model;
};

// The five trace charts, one per tab.
class CProtectStatsWidget : public QTabWidget, public CTranslatable {
  Q_OBJECT

 public:
  // The charts read the erase-traces model's run histories.
  explicit CProtectStatsWidget(const CModelEraseTraces& model, QWidget* parent = nullptr);
  void UpdateCharts();
  CAbstractProtectStatsWidget* ChartAt(int tab) const;

 private:
  CProtectStatsWidget(const CModelEraseTraces* model, QWidget* parent);
};
