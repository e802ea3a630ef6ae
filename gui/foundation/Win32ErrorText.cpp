/*
 * Wraps FormatWin32Error for callers that need a QString.
 */
#include "Win32ErrorText.h"

#include "Win32Error.h"

QString Win32ErrorText(DWORD code) {
  std::u16string text;
  FormatWin32Error(code, &text);
  return QString::fromStdU16String(text);
}
