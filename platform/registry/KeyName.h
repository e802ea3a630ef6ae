// Registry names: Windows compares key and value names without regard to
// case (by upper-casing each UTF-16 unit) while keeping the case they were
// written with. This file splits key paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/CaseFold.h"
#include "win/types.h"

namespace win::registry {

inline constexpr std::size_t kMaxKeyNameLength = 255;      // UTF-16 units per key name
inline constexpr std::size_t kMaxValueNameLength = 16383;  // UTF-16 units per value name

// Names compare as everywhere in the platform (core's CaseFold.h); subkeys
// enumerate in CompareNoCase order.
using win::core::CompareNoCase;
using win::core::EqualNoCase;
using win::core::UpcaseUnit;

using KeyPath = std::vector<std::u16string>;

// Splits "A\B\C" into components. Empty components (doubled or trailing
// separators) are skipped; a leading "\" is refused with ERROR_BAD_PATHNAME
// as Windows does, and an over-long component with ERROR_INVALID_PARAMETER.
LSTATUS SplitKeyPath(std::u16string_view text, KeyPath* out);
std::u16string JoinKeyPath(const KeyPath& path, std::size_t from = 0);

}  // namespace win::registry
