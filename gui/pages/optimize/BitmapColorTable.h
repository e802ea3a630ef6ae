// The colours of the cluster map's block kinds: BitmapColorTable holds one
// colour per kind 1..13, read from the user's registry value
// "ColorsForBitmap" (REG_MULTI_SZ, 13 strings "#rrggbb") or taken from the
// defaults. Each user (map layout, legend swatch, colour dialog) builds its
// own table; nothing is shared. GUI thread only.
#pragma once

#include <QColor>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/settings/ProductKey.h"
#include "win/registry.h"

// The kind of a map block: the low four bits of a cell value.
enum BitmapBlockKind : uint8_t {
  BlockRarelyModified = 1,
  BlockOccasionallyModified = 2,
  BlockRecentlyModified = 3,
  BlockDirectory = 4,
  BlockMft = 5,
  BlockMftZone = 6,
  BlockMetadata = 7,
  BlockBoot = 8,
  BlockFreeSpace = 9,
  BlockUsed = 10,
  BlockExcluded = 11,
  BlockUnknown = 12,
  BlockNoClusters = 13,
};

inline constexpr int kFirstBlockKind = BlockRarelyModified;
inline constexpr int kLastBlockKind = BlockNoClusters;

// The English text (to be translated) of a kind; empty for 13 and others.
const char* BitmapBlockKindText(int kind);

class BitmapColorTable {
 public:
  // The registry key (under HKEY_CURRENT_USER) and value of the colours.
  static constexpr const char16_t* kKeyPath = kProductKey;
  static constexpr const char16_t* kValueName = u"ColorsForBitmap";

  explicit BitmapColorTable(bool from_registry);

  void LoadDefaults();
  // Never fails: any problem gives the 13 defaults. A string that names no
  // colour gives that kind's default.
  void LoadFromRegistry();
  // A Windows error code, 0 on success.
  LSTATUS SaveToRegistry() const;

  // The kind's colour; grey (127, 127, 127) for a kind not in the table.
  QColor ColorOf(int kind) const;
  void SetColor(int kind, const QColor& color);

  static QColor DefaultColorOf(int kind);
  // The 13 strings as stored: "#rrggbb", lower case, kinds 1..13 in order.
  std::vector<std::u16string> ToStrings() const;

 private:
  std::map<uint8_t, QColor> m_colors;
};

// The list as a REG_MULTI_SZ (each string and its NUL, then one more NUL),
// then the key flushed; the code of the write.
LSTATUS WriteMultiStringValue(HKEY key, const char16_t* name, const std::vector<std::u16string>& strings);
