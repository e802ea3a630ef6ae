// Case-blind names, the one way every module of the platform compares them:
// file names, registry key and value names, the object namespace, pipe and
// mailslot names, COM registration and the kernel layer's Rtl calls. Each
// UTF-16 unit is upper-cased through the simple case table (CaseMapTable.h),
// never through the host's locale, so a name matches the same way wherever
// it is looked up.
#pragma once

#include <string>
#include <string_view>

namespace win::core {

// Upper and lower case of one UTF-16 unit; units without a mapping (and
// surrogates) are returned unchanged.
char16_t UpcaseUnit(char16_t c);
char16_t DowncaseUnit(char16_t c);
std::u16string Upcase(std::u16string_view text);
// Equal when every unit upper-cases alike.
bool EqualNoCase(std::u16string_view a, std::u16string_view b);
// One spelling for every case of a name (each unit upper-cased, then
// lower-cased): two names EqualNoCase gives alike have the same key. For
// names that become host file names; plain ASCII names keep their
// lower-case look.
std::u16string CaseKey(std::u16string_view text);
// Orders by upper-cased units, then by length: <0, 0 or >0.
int CompareNoCase(std::u16string_view a, std::u16string_view b);

}  // namespace win::core
