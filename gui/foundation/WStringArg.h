// Building the main program's texts from numbered arguments and handing
// them to Qt. A window translates its English source text first (through
// its CTranslatable) and then fills "%1", "%2" ... in marker order, one
// WStringArg or FormatArgNumber call per argument.
//
// The filling is the suite's one FormatArg: text inserted by a call is
// final, so a file name holding "%2" is shown as it is instead of
// swallowing the next argument. CFormatText carries that knowledge from
// call to call; it converts to and from std::u16string.
#pragma once

#include <QString>
#include <string>

#include "common/translation/FormatArg.h"

// The format with its first argument inserted: every "%1" not followed by
// a digit becomes `text` (right-aligned in a field of `width` characters
// filled with `fill` when width is 0 or more), higher markers move down by
// one. `base` is ignored for a text.
CFormatText WStringArg(const CFormatText& format, const std::u16string& text, int width = -1, char16_t fill = u' ',
                       int base = 10);

inline std::u16string CopyWString(const std::u16string& source) { return source; }
inline QString WStringToQString(const std::u16string& text) { return QString::fromStdU16String(text); }
// Releases a temporary text early; the string's own destructor would too.
inline void DestroyWString(std::u16string& text) { std::u16string().swap(text); }
