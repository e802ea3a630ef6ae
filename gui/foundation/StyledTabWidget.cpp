#include "gui/foundation/StyledTabWidget.h"

#include "gui/foundation/Skin.h"

CStyledTabWidget::CStyledTabWidget(QWidget* parent) : QTabWidget(parent) {}

void CStyledTabWidget::paintEvent(QPaintEvent* event) {
  const CSkin& skin = GetSkinColors();
  QPalette palette = this->palette();
  palette.setColor(QPalette::Shadow, SkinColor(skin, 2));
  palette.setColor(QPalette::Button, SkinColor(skin, 3));
  palette.setColor(QPalette::Dark, SkinColor(skin, 4));
  palette.setColor(QPalette::Light, SkinColor(skin, 5));
  setPalette(palette);
  QTabWidget::paintEvent(event);
}
