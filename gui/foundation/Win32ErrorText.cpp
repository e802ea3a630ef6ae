#include "Win32ErrorText.h"

#include "win/core.h"

QString Win32ErrorText(DWORD code) {
  WCHAR buffer[512] = {};
  const DWORD length = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                      buffer, sizeof buffer / sizeof buffer[0], nullptr);
  if (length == 0) return QStringLiteral("Unknown error: %1").arg(static_cast<std::int32_t>(code));
  return QString::fromUtf16(buffer, length).simplified();
}
