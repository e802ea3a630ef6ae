#include "AccLabel.h"

#include "ProductKey.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

bool IsAccessibilityEnabled() {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) return false;
  DWORD type = REG_NONE;
  DWORD value = 0;
  DWORD size = sizeof value;
  // Only a number counts; the same value as text does not.
  return RegQueryValueExW(key.Get(), u"KvAccessibilityKey", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) ==
             ERROR_SUCCESS &&
         type == REG_DWORD;
}

namespace {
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
