// The options pages' texts: the English source text translated in the
// window's context, handed to Qt.
#pragma once

#include <QString>

#include "gui/foundation/Translation.h"
#include "win/types.h"

inline QString TranslatedText(const CTranslatable& window, const char* source) {
  return QString::fromStdU16String(TranslateString(window, source));
}

// The system's text for a failed call's result, as the options pages show
// a refusal: a Win32 error carried in an HRESULT reads as that error.
QString FailureText(HRESULT result);
