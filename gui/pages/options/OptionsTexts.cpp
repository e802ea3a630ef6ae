#include "gui/pages/options/OptionsTexts.h"

#include "gui/foundation/Win32ErrorText.h"
#include "win/core.h"

QString FailureText(HRESULT result) {
  const DWORD code = HRESULT_FACILITY(result) == FACILITY_WIN32 ? static_cast<DWORD>(HRESULT_CODE(result))
                                                                : static_cast<DWORD>(result);
  return Win32ErrorText(code);
}
