// Skins: the style sheet, the picture folder and the colours, switched at
// once for the whole program.
#include "gui/core/App.h"
#include "gui/foundation/Skin.h"

void CApp::LoadStyleSheet(const QString& name) { setStyleSheet(StyleSheetText(name)); }

void CApp::SetSkin(uint32_t skin) {
  if (skin <= 2) {
    const CSkin chosen = MakeSkin(static_cast<int>(skin));
    LoadStyleSheet(chosen.StyleName());
    m_modelSet.Skin() = chosen;
    // The kit's widgets read the skin they paint with from here.
    SetCurrentSkin(chosen);
  }
  // An unknown index changes nothing, but everyone repaints.
  Broadcast(&IView::SkinChanged, static_cast<int>(skin));
  emit SkinChanged();
}
