// A convenience beside ExpandEnvironmentStringsW (win/core.h), not Windows
// API: expanding a whole text in one call. Implemented by the `core` module.
#pragma once

#include <string>

namespace win {
// The text with its %variables% expanded, or unchanged when it cannot be.
std::u16string ExpandEnvironmentText(const std::u16string& text);
}  // namespace win
