#include "Win32Error.h"

#include <QString>

#include "win/core.h"

bool FormatWin32Error(DWORD id, std::u16string* text) {
  WCHAR buffer[257] = {};
  // The width mask folds the message's line breaks into blanks.
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                                      nullptr, id, 0, buffer, 256, nullptr);
  if (length == 0) {
    *text = QStringLiteral("Unknown error: %1").arg(static_cast<std::int32_t>(id)).toStdU16String();
    return false;
  }
  *text = QString::fromUtf16(buffer, static_cast<qsizetype>(length)).simplified().toStdU16String();
  return true;
}
