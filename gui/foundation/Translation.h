// The translation of the main program's windows: every window translates
// in the one context "Calvorix".
#pragma once

#include "common/translation/ProgramContext.h"
#include "common/translation/Translatable.h"

#include <QString>
#include <string_view>

// The translation of an English source text in `object`'s context, as a Qt
// string.
inline QString TranslatedQString(const CTranslatable& object, std::string_view source) {
  return QString::fromStdU16String(object.Translate(source));
}
