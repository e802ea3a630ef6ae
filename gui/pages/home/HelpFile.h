// The help file of the user's language in the program's folder, and its
// display: the platform has no help viewer of its own, so the file goes to
// the desktop's handler for it (never through a shell).
#pragma once

#include <QString>

#include "win/types.h"

// The two-letter code of a language's help file: "CT", "GM", "EN", "SP",
// "FR", "JP", "KR", "SW" by the primary language; "EN" for any other.
QString HelpLanguageCode(LANGID language);
// folder/"Nq2-<code>-Help.chm" for the language; the English file when the
// language's own is missing (that one is not checked).
QString HelpFilePath(const QString& folder, LANGID language);
// Opens the file with the desktop's handler; false when the file is
// missing or nothing could open it.
bool ShowHelpFile(const QString& path);
