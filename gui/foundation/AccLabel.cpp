/*
 * Reads the machine's accessibility setting from the registry and, when it is present, makes a
 * label's text selectable as the label is constructed.
 */
#include "gui/foundation/AccLabel.h"

#include "common/settings/ProductKey.h"
#include "gui/foundation/RegistryValues.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

bool IsAccessibilityEnabled() {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) return false;
  // Only a number counts, whatever it is; the same value as text does not.
  DWORD value = 0;
  return ReadDwordValue(key.Get(), u"KvAccessibilityKey", value);
}

namespace {
// Both constructors end here. The flags replace the label's earlier ones; without the setting Qt's
// defaults stay, and a change in the registry does not reach labels already made.
void ApplyAccessibility(QLabel* label) {
  if (IsAccessibilityEnabled())
    label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse |
                                   Qt::LinksAccessibleByKeyboard);
}
}  // namespace

CAccLabel::CAccLabel(QWidget* parent, Qt::WindowFlags flags) : QLabel(parent, flags) { ApplyAccessibility(this); }

CAccLabel::CAccLabel(const QString& text, QWidget* parent, Qt::WindowFlags flags) : QLabel(text, parent, flags) {
  ApplyAccessibility(this);
}
