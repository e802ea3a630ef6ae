/*
 * Builds the three skins from fixed tables, holds the one in use and reads style sheets from the
 * program's resources. MakeSkin picks the style and folder names for a type, and the CSkin
 * constructor adds the display name and the indexed colours. SetCurrentSkin assigns into the
 * single object behind CurrentSkin, so a reference obtained from GetSkinColors shows the new skin
 * afterwards.
 */
#include "gui/foundation/Skin.h"

#include <QFile>
#include <array>

#include "gui/foundation/Translation.h"
#include "gui/foundation/WStringArg.h"

namespace {

constexpr int kColorCount = 17;
using Rgb = std::array<int, 3>;

// Colours by index, per skin type.
constexpr std::array<std::array<Rgb, kColorCount>, 3> kSkinColors = {{
    // Ocean Blue
    {{{179, 231, 252},
      {79, 203, 254},
      {33, 145, 255},
      {193, 254, 255},
      {193, 254, 255},
      {33, 145, 255},
      {9, 65, 165},
      {153, 187, 223},
      {213, 229, 254},
      {94, 185, 255},
      {149, 255, 255},
      {94, 185, 255},
      {193, 241, 255},
      {83, 153, 215},
      {0, 0, 0},
      {193, 244, 255},
      {0, 0, 0}}},
    // Frosted Silver
    {{{200, 201, 203},
      {150, 153, 163},
      {65, 69, 76},
      {232, 232, 234},
      {65, 69, 76},
      {90, 94, 101},
      {232, 232, 234},
      {175, 189, 200},
      {255, 255, 255},
      {0, 0, 0},
      {151, 154, 163},
      {181, 184, 190},
      {232, 232, 234},
      {181, 184, 191},
      {0, 0, 0},
      {232, 232, 234},
      {0, 0, 0}}},
    // Cool Black
    {{{200, 201, 203},
      {150, 153, 163},
      {65, 69, 76},
      {61, 65, 72},
      {65, 69, 76},
      {90, 94, 101},
      {188, 188, 188},
      {90, 94, 101},
      {189, 199, 211},
      {110, 204, 255},
      {176, 183, 190},
      {32, 34, 38},
      {61, 65, 72},
      {33, 37, 40},
      {180, 187, 200},
      {61, 65, 72},
      {0, 0, 0}}},
}};

// Indexed by the same type as kSkinColors; the constructor checks the type against that table's
// size only, so both need equal length and order.
constexpr std::array<const char*, 3> kDisplayNames = {"Ocean Blue", "Frosted Silver", "Cool Black"};

}  // namespace

CSkin::CSkin(int type, const QString& style_name, const QString& folder_name)
    : CTranslatable(kProgramTranslationContext), m_type(type), m_styleName(style_name), m_folderName(folder_name) {
  // A type outside 0 to 2 keeps its names but gets no display name and no colours.
  if (type < 0 || type >= static_cast<int>(kSkinColors.size())) return;
  m_displayName = WStringToQString(TranslateString(*this, kDisplayNames[type]));
  for (int index = 0; index < kColorCount; ++index) {
    const Rgb& rgb = kSkinColors[type][index];
    m_colors.insert(index, QColor(rgb[0], rgb[1], rgb[2]));
  }
}

// The base is copied here because operator= leaves it alone.
CSkin::CSkin(const CSkin& other) : CTranslatable(other) { *this = other; }

// The translation context is the same in every skin; the rest is copied.
CSkin& CSkin::operator=(const CSkin& other) {
  m_type = other.m_type;
  m_displayName = other.m_displayName;
  m_colors = other.m_colors;
  m_styleName = other.m_styleName;
  m_folderName = other.m_folderName;
  return *this;
}

// An index the skin lacks, such as 17, gives an invalid QColor and adds nothing to the map.
QColor SkinColor(const CSkin& skin, int index) { return skin.m_colors.value(index, QColor()); }

CSkin MakeSkin(int type) {
  switch (type) {
    case 1:
      return CSkin(1, QStringLiteral("skin-gray"), QStringLiteral("skin_gray"));
    case 2:
      return CSkin(2, QStringLiteral("skin-black"), QStringLiteral("skin_black"));
    // Any other number, negative ones included, falls back to type 0.
    default:
      return CSkin(0, QStringLiteral("skin-blue"), QStringLiteral("skin_blue"));
  }
}

namespace {
CSkin& CurrentSkin() {
  // Built on the first call; type 0 stays current until SetCurrentSkin replaces it.
  static CSkin skin = MakeSkin(0);
  return skin;
}
}  // namespace

const CSkin& GetSkinColors() { return CurrentSkin(); }
void SetCurrentSkin(const CSkin& skin) { CurrentSkin() = skin; }

QString StyleSheetText(const QString& style_name) {
  // "skin-gray" becomes ":/qss/skin-gray.qss"; lowering the case matters because resource paths
  // are case-sensitive.
  QFile sheet(u":/qss/"_qs + style_name.toLower() + u".qss"_qs);
  if (!sheet.open(QIODevice::ReadOnly)) return {};
  // Latin-1 makes each byte one character, so a sheet with multi-byte UTF-8 text would come out
  // garbled.
  return QString::fromLatin1(sheet.readAll());
}
