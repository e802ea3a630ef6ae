// The optimise pane's "Statistics" tab: the result of the last run on the
// drive that is current in the drive model, one result widget per kind of
// statistics record, or a panel asking for an analysis first (or to wait
// for the running one). A result widget is built once per drive and record
// kind and kept until the drive, the kind or a forced update asks for
// another; old widgets are deleted only once control is back in the event
// loop.
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <string>

#include "common/translation/Translatable.h"
#include "gui/clients/DefragStatisticsData.h"
#include "gui/pages/optimize/OptimizeWidgetParts.h"

class QPushButton;
class QVBoxLayout;
class CAccLabel;

class COptimizeStatisticsWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  enum StatisticsState : int32_t {
    StateNoStatistics = 0,
    StateAnalyze = 1,
    StateOnline = 2,
    StateOffline = 3,
    StateSelectedFiles = 4,
    StateFTNotExceeded = 5,
    StateInsufficientFreeSpace = 6,
  };
  static constexpr int kStateCount = 7;

  explicit COptimizeStatisticsWidget(const COptimizeWidgetParts& parts, QWidget* parent = nullptr,
                                     Qt::WindowFlags flags = {});
  ~COptimizeStatisticsWidget() override;

  // Brings the tab in line with the drive model's current drive. Without
  // force the shown widget stays when drive and record kind are the same.
  void Update(bool force);
  // Falls back to the no-statistics panel; nothing when already there.
  void Reset();

  static StatisticsState StateOf(const CDefragStatisticsData::CBase* record);

  StatisticsState CurrentState() const { return m_currentState; }
  const std::u16string& LastDrive() const { return m_lastDrive; }
  // The widget on show, or null when none was ever shown.
  QWidget* CurrentWidget() const;

 private:
  void RemoveCurrent();
  void ShowState(StatisticsState state, const CDefragStatisticsData::CBase* record);

  COptimizeWidgetParts m_parts;
  std::array<QWidget*, kStateCount> m_widgets{};
  StatisticsState m_currentState = StateNoStatistics;
  std::u16string m_lastDrive;
  QVBoxLayout* m_layout = nullptr;
};

// The panel shown while the drive has no statistics: analyse first, or wait
// for the running operation.
class CNoStatisticsWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // `optimize` runs the analysis the button asks for.
  CNoStatisticsWidget(IOptimizeController& optimize, bool waiting, QWidget* parent = nullptr,
                      Qt::WindowFlags flags = {});

  CAccLabel* MessageLabel() const { return m_message; }
  QPushButton* AnalyzeButton() const { return m_analyze; }

 public slots:
  void OnAnalyze();

 private:
  IOptimizeController& m_optimize;
  CAccLabel* m_message = nullptr;
  QPushButton* m_analyze = nullptr;
};
