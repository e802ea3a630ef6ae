// The left column's pane while the optimise area is current: an Actions
// button whose menu starts an analysis or one of the optimisation methods
// on the drives chosen on the optimise page, Stop, and Properties for the
// chosen drives' settings. Each is one call of the optimise area's
// controller; the pane keeps no state of the drives, and the column sets
// which buttons are usable. The main window makes it and hands it to the
// column.
#pragma once

#include "gui/panels/ButtonsPaneWidget.h"

class CMainNavSubButton;
class IOptimizeController;
class QAction;

class CButtonsOptimizePaneWidget : public CAreaButtonsPane {
  Q_OBJECT

 public:
  CButtonsOptimizePaneWidget(IController& controller, IOptimizeController& optimize, QWidget* parent = nullptr,
                             Qt::WindowFlags flags = {});
  const CNavFrame& Frame() const { return m_frame; }

 public slots:
  void SkinChanged() override;
  void OnPropertiesButtonClicked();
  void OnStopButtonClicked();
  void OnEntireDriveTriggered();
  void OnMultiFileTriggered();
  void OnOfflineActionTriggered();
  void OnQuickScanTriggered();
  void OnStratifyTriggered();
  void OnConsolidateTriggered();
  void OnDefragOnlyTriggered();
  // Idle (true): Actions and Properties usable, Stop not; running: the
  // reverse. Nothing before the pane is built.
  void EnableInput(bool enable = true) override;

 protected:
  void Build() override;

 private:
  IOptimizeController& m_optimize;
  CNavFrame m_frame;
  CMainNavSubButton* actionsButton = nullptr;
  CMainNavSubButton* stopButton = nullptr;
  CMainNavSubButton* propertiesButton = nullptr;
  QAction* entireDriveAction = nullptr;
  QAction* selectedFilesAction = nullptr;
  QAction* offlineAction = nullptr;
  QAction* analyzeAction = nullptr;
  QAction* stratifyAction = nullptr;
  QAction* consolidateAction = nullptr;
  QAction* defragOnlyAction = nullptr;
};
