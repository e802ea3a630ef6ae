// The system's text for a Win32 error code, as the program's error boxes
// show it; "Unknown error: <code>" when the system has none.
#pragma once

#include <QString>

#include "win/types.h"

QString Win32ErrorText(DWORD code);

// Why a server refused or failed a request, for the sentence after "could
// not ...": a refusal for want of rights names what it needs (an
// administrator), any other failure the system's text of its code.
QString FailureReasonText(HRESULT result);
