// COptimizeWidget: the optimise pane, the main window's page for drive
// optimisation. The drive table above, a tab widget below ("Drive Map",
// "Performance", "Statistics") showing the drive model's current drive,
// with a splitter between them whose position the settings keep. The pane
// starts nothing: it turns the views' calls of the application object into
// updates of the table and the tabs.
#pragma once

#include <QFrame>
#include <QSize>

#include "common/translation/Translatable.h"
#include "gui/foundation/View.h"
#include "gui/pages/optimize/OptimizeWidgetParts.h"

class QSplitter;
class CStyledTabWidget;
class COptimizeBitmapWidget;
class COptimizePerformanceWidget;
class CEngineNotice;
class COptimizeSettingsWidget;
class COptimizeStatisticsWidget;

class COptimizeWidget : public QFrame, public IView, public CTranslatable {
  Q_OBJECT

 public:
  enum ETab { TabDriveMap = 0, TabPerformance = 1, TabStatistics = 2 };

  explicit COptimizeWidget(const COptimizeWidgetParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~COptimizeWidget() override;
  QSize sizeHint() const override;

  // IView.
  void UpdateDrive(unsigned flags, const std::u16string& volume) override;
  void UpdateDriveMapBlocks(const std::u16string& volume, uint32_t kind, uint32_t first, uint32_t count) override;
  void OnOptimizeProgress(const std::u16string& volume, double percent) override;
  void OptimizeStarted(const std::u16string& volume) override;
  void OptimizeStopped(const std::u16string& volume) override;
  void OptimizeCompleted(const std::u16string& volume) override;
  void DrivePropertiesClosed() override;
  void RefreshOptimizeView() override;
  void ScheduleChanged() override;
  void SkinChanged(int skin) override;
  void EngineStateChanged() override;

  COptimizeSettingsWidget* DriveTable() const { return m_driveTable; }
  COptimizeBitmapWidget* DriveMapTab() const { return m_driveMap; }
  COptimizeStatisticsWidget* StatisticsTab() const { return m_statistics; }
  CStyledTabWidget* Tabs() const { return m_tabs; }
  QSplitter* Splitter() const { return m_splitter; }
  CEngineNotice* EngineNotice() const { return m_engineNotice; }

 private:
  void OnOptimizeDriveChanged(unsigned flags, const std::u16string& volume);
  void UpdateStatistics(bool force);
  void LoadSplitter();
  void SaveSplitter();

  COptimizeWidgetParts m_parts;
  COptimizeSettingsWidget* m_driveTable;
  COptimizeBitmapWidget* m_driveMap;
  COptimizePerformanceWidget* m_performance;
  COptimizeStatisticsWidget* m_statistics;
  CStyledTabWidget* m_tabs;
  QSplitter* m_splitter;
  CEngineNotice* m_engineNotice;
};
