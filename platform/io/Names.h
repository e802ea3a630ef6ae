// Name matching inside volumes and the object namespace: without regard to
// case, as Windows does, and splitting of '\'-separated paths.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace win::io {

// Upper case of one UTF-16 unit for the scripts file names use most (Latin,
// Greek, Cyrillic); other units are returned unchanged.
char16_t UpcaseUnit(char16_t c);
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
std::u16string Upcase(std::u16string_view text);
// Components of a '\'-separated path; empty components (doubled '\') dropped.
std::vector<std::u16string> SplitPath(std::u16string_view path);

}  // namespace win::io
