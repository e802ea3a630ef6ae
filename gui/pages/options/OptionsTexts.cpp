/*
 * Passes a failed call's result on to the shared error text.
 */
#include "gui/pages/options/OptionsTexts.h"

#include "gui/foundation/Win32ErrorText.h"
#include "win/core.h"

QString FailureText(HRESULT result) { return FailureReasonText(result); }
