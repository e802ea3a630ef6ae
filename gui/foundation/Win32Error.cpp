/*
 * Turns Win32 codes and HRESULTs into texts for the user. FailureReasonText picks out refusals for
 * want of rights and leaves other codes to the system's message, with a numbered text as the
 * fallback.
 */
#include "gui/foundation/Win32Error.h"

#include <cstdint>

#include "gui/foundation/Translation.h"
#include "win/core.h"
#include "win/errors.h"

bool FormatWin32Error(DWORD code, std::u16string& text) {
  // The system's texts are short; one that does not fit counts as none.
  // Inserts are never expanded: no arguments come with a code.
  WCHAR buffer[256] = {};
  // The width mask drops the message's own line breaks, which keeps it on one line but can leave
  // blanks at its end; they are trimmed below.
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
  // The result can be ignored, as the text is filled in either way.
  FormatWin32Error(code, text);
  return QString::fromStdU16String(text);
}

QString FailureReasonText(HRESULT result) {
  // A wrapped Win32 code is unpacked: 0x80070005 has facility 7 and gives 5, access denied. Other
  // results are looked up whole.
  const DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? static_cast<DWORD>(HRESULT_CODE(result))
                                                                : static_cast<DWORD>(result);
  if (result == E_ACCESSDENIED || code == ERROR_ACCESS_DENIED || code == ERROR_PRIVILEGE_NOT_HELD)
    return TranslatedQString(CTranslatable(kProgramTranslationContext),
                             "This needs the rights of an administrator of this computer: log on as an "
                             "administrator to do it.");
  return Win32ErrorText(code);
}
