#include "gui/foundation/StyledFrame.h"

#include "gui/foundation/Skin.h"

CStyledFrame::CStyledFrame(QWidget* parent) : QFrame(parent) {}

void CStyledFrame::paintEvent(QPaintEvent* event) {
  const CSkin& skin = GetSkinColors();
  QPalette palette = this->palette();
  palette.setColor(QPalette::Light, SkinColor(skin, 6));
  palette.setColor(QPalette::Dark, SkinColor(skin, 7));
  setPalette(palette);
  QFrame::paintEvent(event);
}

CStyledFrame* CreateStyledFrame(QWidget* parent, int frame_style) {
  auto* frame = new CStyledFrame(parent);
  frame->setFrameStyle(frame_style);
  return frame;
}
