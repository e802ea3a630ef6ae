#include "gui/foundation/Win32Error.h"

#include <cstdint>

#include "win/core.h"

bool FormatWin32Error(DWORD code, std::u16string& text) {
  // The system's texts are short; one that does not fit counts as none.
  // Inserts are never expanded: no arguments come with a code.
  WCHAR buffer[256] = {};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                     nullptr, code, 0, buffer, sizeof buffer / sizeof buffer[0], nullptr);
  if (length == 0) {
    const std::string unknown = "Unknown error: " + std::to_string(static_cast<std::int32_t>(code));
    text.assign(unknown.begin(), unknown.end());
    return false;
  }
  text.assign(buffer, length);
  while (!text.empty() && text.back() == u' ') text.pop_back();
  return true;
}

QString Win32ErrorText(DWORD code) {
  std::u16string text;
  FormatWin32Error(code, text);
  return QString::fromStdU16String(text);
}
