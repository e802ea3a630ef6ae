// The left column's pane while the optimise area is current: an Actions
// button whose menu starts an analysis or one of the optimisation methods
// on the drives chosen on the optimise page, Stop, and Properties for the
// chosen drives' settings. Each is one controller call; the pane keeps no
// state of the drives, and the column sets which buttons are usable.
#pragma once

#include "gui/pages/home/ButtonsPaneWidget.h"

class CMainNavSubButton;
class QAction;

class CButtonsOptimizePaneWidget : public CDeferredButtonsPane {
  Q_OBJECT

 public:
  explicit CButtonsOptimizePaneWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  const CNavFrame& Frame() const { return m_frame; }

 public slots:
  void SkinChanged();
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
  void EnableInput(bool enable = true);

 protected:
  void Build() override;

 private:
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
