// The translation of the main program's windows: every window translates
// in the one context "Calvorix".
#pragma once

#include "Translatable.h"

inline constexpr const char* kProgramTranslationContext = "Calvorix";
