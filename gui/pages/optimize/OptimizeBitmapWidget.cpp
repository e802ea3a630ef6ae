// The optimise pane's drive map tab (OptimizeBitmapWidget.h).
#include "gui/pages/optimize/OptimizeBitmapWidget.h"

#include <QAction>
#include <QHBoxLayout>
#include <QMenu>
#include <QVBoxLayout>
#include <cmath>

#include "gui/core/ModelSet.h"
#include "gui/foundation/ProgressBar.h"
#include "gui/foundation/Translation.h"
#include "gui/foundation/View.h"
#include "gui/foundation/WStringArg.h"
#include "gui/foundation/WindowPlacement.h"
#include "gui/pages/optimize/ColorLegendWidget.h"
#include "gui/pages/optimize/LegendColorDlg.h"
#include "gui/pages/optimize/VolumeBitmapWidget.h"

namespace {
constexpr int kMapChanged = DriveMapChanged;
constexpr int kStatusChanged = DriveStatusChanged;
constexpr int kMessageChanged = DriveMessageChanged;
// The other rows have a stretch of 0, so extra height goes to the map.
constexpr int kMapStretch = 9;
}  // namespace

COptimizeBitmapWidget::COptimizeBitmapWidget(const COptimizeWidgetParts& parts, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags), CTranslatable(kProgramTranslationContext), m_parts(parts) {
  auto* column = new QVBoxLayout;
  m_map = new CVolumeBitmapWidget(m_parts, this);
  m_progress = new CProgressBar(this);
  m_legend = new CColorLegendWidget(m_parts, this);
  auto* progress_row = new QHBoxLayout;
  progress_row->addWidget(m_progress, 0);
  column->addLayout(progress_row, 0);
  column->addWidget(m_map, kMapStretch);
  column->addWidget(m_legend, 0);
  connect(m_map, &CVolumeBitmapWidget::OnProperties, this, &COptimizeBitmapWidget::OnProperties);
  setLayout(column);
  // The map takes its data now; its first resize draws it.
  m_map->Refresh();
  // -1 has every bit set, so all three parts are updated. The map and the progress bar must exist
  // by now.
  Refresh(-1);
}

void COptimizeBitmapWidget::Refresh(int flags) {
  if (flags & kMapChanged) m_map->Refresh();
  const CModelDefrager* model = m_parts.models.Defrager();
  // Null without a model, without a current drive, or when the model does not find that drive.
  const DriveEntry* entry = model && model->currentDrive ? model->FindDrive(*model->currentDrive) : nullptr;
  if (flags & kStatusChanged) {
    // Nothing is skipped by leaving early, as the message step below needs an entry too.
    if (!entry) return;
    const bool present = entry->statusText.IsPresent();
    // ShowProgress calls Refresh again. It clears the guard around that call, so the inner pass
    // sets the bar's value without calling back, and the recursion ends after one level.
    if (m_progressGuard) ShowProgress(present);
    // The percentage is cut, not rounded: 99.7 shows as 99, so the bar reaches 100 only when the
    // value does.
    if (present)
      m_progress->setValue(static_cast<int>(std::trunc(entry->statusText.Percent())), entry->statusText.Text());
  }
  if ((flags & kMessageChanged) && entry && m_progress->isVisibleTo(this) && entry->statusText.IsPresent())
    m_progress->setValue(entry->statusText.Text());
}

void COptimizeBitmapWidget::ShowProgress(bool visible) {
  m_progress->setVisible(visible);
  m_progressGuard = false;
  // All bits except the map's: the bar and its text are brought up to date without reloading the
  // map.
  Refresh(~kMapChanged);
  m_progressGuard = true;
}

void COptimizeBitmapWidget::SetBlocks(uint32_t kind, uint32_t first, uint32_t count) {
  m_map->SetBlocks(kind, first, count);
}

// The skin number is not used; the map is reloaded and then repainted whichever skin was set.
void COptimizeBitmapWidget::OnSetSkin(int) {
  m_map->Refresh();
  m_map->update();
}

void COptimizeBitmapWidget::OnProperties(const QPoint& global_position) {
  // Action and menu can live on the stack because exec blocks until the menu closes. The menu is
  // declared later and so is destroyed before the action it shows.
  QAction properties(WStringToQString(TranslateString(*this, "Properties...")), nullptr);
  connect(&properties, &QAction::triggered, this, &COptimizeBitmapWidget::LaunchColorDialog);
  QMenu menu;
  menu.addAction(&properties);
  menu.exec(global_position);
}

void COptimizeBitmapWidget::LaunchColorDialog() {
  {
    // The inner scope destroys the dialog before the legend is rebuilt.
    CLegendColorDlg dialog(m_parts, PlacementMainWindow());
    dialog.exec();
  }
  // Runs whatever the dialog returned. Save has the map refreshed itself, while the legend's
  // swatches are renewed here.
  m_legend->BuildSwatches();
}
