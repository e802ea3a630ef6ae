/*
 * Passes each text argument on to the suite's FormatArg unchanged.
 */
#include "gui/foundation/WStringArg.h"

CFormatText WStringArg(const CFormatText& format, const std::u16string& text, int width, char16_t fill, int base) {
  return FormatArg(format, text, width, fill, base);
}
