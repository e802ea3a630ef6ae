// What the controller's parts (App*.cpp) and the main window share.
#pragma once

#include <QString>

#include "common/translation/Translatable.h"
#include "win/types.h"

namespace app_shared {

inline QString Tr(const CTranslatable& context, const char* text) {
  return QString::fromStdU16String(context.Translate(text));
}

// The priority of a run the user started himself.
inline constexpr LONG kManualPriority = 2;

}  // namespace app_shared
