// COptimizeBitmapWidget: the optimise pane's "Drive Map" tab. From top to
// bottom: a progress bar with the current drive's status line while an
// operation reports on it, the cluster map (CVolumeBitmapWidget) and the
// colour legend (CColorLegendWidget). The map's context menu offers
// "Properties...", which opens the colour dialog.
#pragma once

#include <QPoint>
#include <QWidget>
#include <cstdint>

#include "common/translation/Translatable.h"
#include "gui/foundation/Skin.h"
#include "gui/pages/optimize/OptimizeWidgetParts.h"

class CColorLegendWidget;
class CProgressBar;
class CVolumeBitmapWidget;

class COptimizeBitmapWidget : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  explicit COptimizeBitmapWidget(const COptimizeWidgetParts& parts, QWidget* parent = nullptr,
                                 Qt::WindowFlags flags = {});

  // Updates the tab from the drive model; `flags` are those of
  // IView::UpdateDrive, -1 meaning all: DriveMapChanged reloads the map,
  // DriveStatusChanged the progress bar, DriveMessageChanged its text.
  void Refresh(int flags);
  void SetBlocks(uint32_t kind, uint32_t first, uint32_t count);
  void ShowProgress(bool visible);

  CVolumeBitmapWidget* Map() const { return m_map; }
  CColorLegendWidget* Legend() const { return m_legend; }
  CProgressBar* Progress() const { return m_progress; }

 public slots:
  void LaunchColorDialog();
  void OnSetSkin(int skin);
  void OnProperties(const QPoint& global_position);

 private:
  COptimizeWidgetParts m_parts;
  CProgressBar* m_progress;
  CVolumeBitmapWidget* m_map;
  CColorLegendWidget* m_legend;
  bool m_progressGuard = true;
};
