// The help file of the user's language in the program's folder, and its
// display by the machine's HTML Help control.
#pragma once

#include <string>

#include "win/types.h"

// The two-letter code of a language's help file: "CT", "GM", "EN", "SP",
// "FR", "JP", "KR", "SW" by the primary language; "EN" for any other.
std::u16string HelpLanguageCode(LANGID language);
// folder (a machine path ending in a backslash) + "Nq2-<code>-Help.chm" for
// the language; the English file when the language's own is missing (that
// one is not checked).
std::u16string HelpFilePath(const std::u16string& folder, LANGID language);
// Shows the file in the HTML Help control's window: the control is found
// through its registered class and loaded at the first call. False when
// the control is missing or opens no window (the file missing or not a
// help file).
bool ShowHelpFile(const std::u16string& path);
