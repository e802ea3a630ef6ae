// Names against file-system expressions, the one matcher of the platform:
// FindFirstFileW, the I/O manager's folder listings and the kernel's
// FsRtlIsNameInExpression all call it, so a pattern finds the same names
// whichever way it is asked.
//
// An expression holds '*' (any run of units), '?' (exactly one unit) and
// the DOS forms a Win32 pattern is rewritten to: '<' (DOS_STAR: any run,
// but never past the name's last dot), '>' (DOS_QM: one unit, or none at a
// dot or at the end of the name) and '"' (DOS_DOT: a dot, or nothing at the
// end of the name). Every other unit stands for itself.
#pragma once

#include <string>
#include <string_view>

namespace win::core {

inline constexpr char16_t kDosStar = u'<';
inline constexpr char16_t kDosQm = u'>';
inline constexpr char16_t kDosDot = u'"';

// Whether the expression has one of * ? < > ".
bool HasExpressionWildcards(std::u16string_view expression);

// Whether `name` matches `expression`, unit by unit as given: callers that
// ignore case upcase both first (CaseFold.h).
bool IsNameInExpression(std::u16string_view expression, std::u16string_view name);

// A Win32 search pattern rewritten, as FindFirstFileW hands it to the file
// system, into an upcased expression: "*.*" becomes "*"; '?' becomes DOS_QM;
// '.' before '?', before '*' or at the end becomes DOS_DOT; '*' before '.'
// becomes DOS_STAR. So "*.*" lists every name, "*." only names without an
// extension and "A?C" names of three units.
std::u16string ExpressionOfPattern(std::u16string_view pattern);

}  // namespace win::core
