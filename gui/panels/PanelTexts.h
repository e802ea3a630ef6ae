// The panels' texts: the English source text translated in the window's
// context, handed to Qt.
#pragma once

#include <QString>

#include "gui/foundation/Translation.h"

inline QString PanelText(const CTranslatable& window, const char* source) {
  return QString::fromStdU16String(TranslateString(window, source));
}
