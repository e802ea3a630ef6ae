// The cluster map's colours and their registry value (BitmapColorTable.h).
#include "gui/pages/optimize/BitmapColorTable.h"

#include "win/uniquehandle.h"

namespace {

struct KindDefault {
  const char* text;
  QRgb color;
};

// Kinds 1..13 in order.
constexpr KindDefault kKinds[] = {
    {"Rarely Modified", qRgb(47, 115, 250)},
    {"Occasionally Modified", qRgb(248, 134, 37)},
    {"Recently Modified", qRgb(29, 217, 19)},
    {"Directory", qRgb(255, 17, 232)},
    {"MFT", qRgb(232, 226, 29)},
    {"MFT Zone", qRgb(182, 139, 47)},
    {"Metadata", qRgb(174, 176, 155)},
    {"Boot", qRgb(172, 126, 209)},
    {"Free Space", qRgb(250, 255, 255)},
    {"Used", qRgb(85, 45, 45)},
    {"Excluded", qRgb(0, 0, 0)},
    {"Unknown", qRgb(32, 32, 32)},
    {"", qRgb(240, 240, 240)},
};

// Loading and saving open the key with the same rights, so a user who may not write to it gets the
// default colours on loading as well.
constexpr REGSAM kKeyAccess = KEY_READ | KEY_WRITE;
const QColor kMissingKindColor(127, 127, 127);

// Guards each kKinds[kind - 1] lookup: kind 1 is element 0 and kind 13 element 12, and other
// numbers would index outside the array.
bool IsKnownKind(int kind) { return kind >= kFirstBlockKind && kind <= kLastBlockKind; }

// Created when missing, as the reader too leaves the key behind.
LSTATUS OpenColorKey(win::UniqueKey& key) {
  return RegCreateKeyExW(HKEY_CURRENT_USER, BitmapColorTable::kKeyPath, 0, nullptr, REG_OPTION_NON_VOLATILE, kKeyAccess,
                         nullptr, key.Put(), nullptr);
}

}  // namespace

const char* BitmapBlockKindText(int kind) { return IsKnownKind(kind) ? kKinds[kind - 1].text : ""; }

BitmapColorTable::BitmapColorTable(bool from_registry) {
  if (from_registry)
    LoadFromRegistry();
  else
    LoadDefaults();
}

QColor BitmapColorTable::DefaultColorOf(int kind) {
  return IsKnownKind(kind) ? QColor(kKinds[kind - 1].color) : kMissingKindColor;
}

// Overwrites kinds 1 to 13 only; an entry that SetColor made under another number stays.
void BitmapColorTable::LoadDefaults() {
  for (int kind = kFirstBlockKind; kind <= kLastBlockKind; ++kind) m_colors[kind] = DefaultColorOf(kind);
}

void BitmapColorTable::LoadFromRegistry() {
  win::UniqueKey key;
  std::vector<std::u16string> strings;
  // The tests run in order and stop at the first failure, so the value is read only through an
  // opened key. The exact count of 13 is what makes strings[kind - 1] valid in the loop below; a
  // shorter or longer list is rejected as a whole.
  if (OpenColorKey(key) != ERROR_SUCCESS ||
      win::registry::ReadMultiString(key.Get(), kValueName, strings) != ERROR_SUCCESS ||
      strings.size() != static_cast<size_t>(kLastBlockKind)) {
    LoadDefaults();
    return;
  }
  for (int kind = kFirstBlockKind; kind <= kLastBlockKind; ++kind) {
    const QColor parsed = QColor::fromString(QString::fromStdU16String(strings[kind - 1]));
    // A text that names no colour would draw as black: the kind's own
    // default is what the user last saw for it.
    m_colors[kind] = parsed.isValid() ? parsed : DefaultColorOf(kind);
  }
}

// The position in the list is the only link between a string and its kind, so the order must match
// LoadFromRegistry. The default of kind 1, (47, 115, 250), becomes "#2f73fa".
std::vector<std::u16string> BitmapColorTable::ToStrings() const {
  std::vector<std::u16string> strings;
  for (int kind = kFirstBlockKind; kind <= kLastBlockKind; ++kind)
    strings.push_back(ColorOf(kind).name(QColor::HexRgb).toLower().toStdU16String());
  return strings;
}

LSTATUS BitmapColorTable::SaveToRegistry() const {
  const std::vector<std::u16string> strings = ToStrings();
  win::UniqueKey key;
  // Nothing is written when the key can't be opened; the caller gets that error code instead of
  // the write's.
  if (const LSTATUS opened = OpenColorKey(key); opened != ERROR_SUCCESS) return opened;
  return WriteMultiStringValue(key.Get(), kValueName, strings);
}

QColor BitmapColorTable::ColorOf(int kind) const {
  // The range is checked before the cast to uint8_t, because 257 would otherwise wrap to 1 and
  // return the colour of kind 1.
  if (kind < 0 || kind > 255) return kMissingKindColor;
  auto found = m_colors.find(static_cast<uint8_t>(kind));
  return found == m_colors.end() ? kMissingKindColor : found->second;
}

void BitmapColorTable::SetColor(int kind, const QColor& color) {
  // Numbers outside 0 to 255 are ignored. 0 and 14 to 255 are kept and ColorOf returns them, but
  // ToStrings leaves them out, so they are not saved.
  if (kind >= 0 && kind <= 255) m_colors[static_cast<uint8_t>(kind)] = color;
}

LSTATUS WriteMultiStringValue(HKEY key, const char16_t* name, const std::vector<std::u16string>& strings) {
  std::u16string buffer;
  for (const std::u16string& text : strings) {
    buffer += text;
    buffer.push_back(u'\0');
  }
  // The extra NUL ends the whole list. Thirteen strings of seven characters take 13 * 8 + 1 = 105
  // units, and the size passed below is in bytes: 210.
  buffer.push_back(u'\0');
  const LSTATUS status = RegSetValueExW(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(buffer.data()),
                                        static_cast<DWORD>(buffer.size() * sizeof(char16_t)));
  if (status == ERROR_SUCCESS) RegFlushKey(key);
  return status;
}
