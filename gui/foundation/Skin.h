// A skin of the program: its style sheet's name, its picture folder in the
// compiled-in resources and the 17 colours that the custom-painted widgets
// read each time they paint. The program holds one current skin; the
// widgets ask for it (GetSkinColors) at every paint, so a skin change shows
// at their next repaint.
#pragma once

#include <QColor>
#include <QMap>
#include <QString>

#include "common/translation/Translatable.h"

class CSkin : public CTranslatable {
 public:
  // Types 0 (Ocean Blue), 1 (Frosted Silver) and 2 (Cool Black) get their
  // display name and colours; any other type has neither.
  CSkin(int type, const QString& style_name, const QString& folder_name);
  CSkin(const CSkin& other);
  CSkin& operator=(const CSkin& other);

  int Type() const { return m_type; }
  const QString& DisplayName() const { return m_displayName; }
  const QString& StyleName() const { return m_styleName; }
  const QString& FolderName() const { return m_folderName; }
  void SetColor(int index, const QColor& color) { m_colors.insert(index, color); }

 private:
  friend QColor SkinColor(const CSkin& skin, int index);
  int m_type;
  QString m_displayName;
  QString m_styleName;
  QString m_folderName;
  QMap<int, QColor> m_colors;
};

// The skin's colour under `index`; an invalid colour when it has none.
QColor SkinColor(const CSkin& skin, int index);

// The skins the program offers, by type: 0 Ocean Blue ("skin-blue",
// "skin_blue"), 1 Frosted Silver ("skin-gray", "skin_gray"), 2 Cool Black
// ("skin-black", "skin_black").
CSkin MakeSkin(int type);

// The current skin: Ocean Blue until the first SetCurrentSkin. GUI thread
// only.
const CSkin& GetSkinColors();
void SetCurrentSkin(const CSkin& skin);

// The text of the style sheet `style_name` (lower-cased) from the compiled-in
// resources ("qss/<name>.qss" there), read as Latin-1; empty when there is
// none, which clears a style sheet it is applied as.
QString StyleSheetText(const QString& style_name);
