// Name matching inside volumes and the object namespace: without regard to
// case, as Windows does, and splitting of '\'-separated paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/CaseFold.h"

namespace win::io {

// Names compare as everywhere in the platform (core's CaseFold.h).
using win::core::EqualNoCase;
using win::core::Upcase;
using win::core::UpcaseUnit;
// Components of a '\'-separated path; empty components (doubled '\') dropped.
std::vector<std::u16string> SplitPath(std::u16string_view path);

}  // namespace win::io
