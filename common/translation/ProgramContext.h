// The one translation context of the main program's windows, which its
// elevation worker shares for the repairs' texts.
#pragma once

inline constexpr const char* kProgramTranslationContext = "Calvorix";
