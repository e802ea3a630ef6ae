// The expression match (see NameExpression.h), run as a set of expression
// positions advanced one name unit at a time, so that a pattern with many
// stars costs expression length × name length, never backtracking.
#include "platform/core/NameExpression.h"

#include <vector>

#include "platform/core/CaseFold.h"

namespace win::core {
namespace {

// Adds the positions reachable without using a name unit, at name position
// `at`: past a star (zero units), past DOS_QM at a dot or the end, past
// DOS_DOT at the end. Forward moves only, so one pass suffices.
void AddEmptyMoves(std::u16string_view expression, std::u16string_view name, std::size_t at,
                   std::vector<char>& positions) {
  const bool at_end = at == name.size();
  const bool at_dot = !at_end && name[at] == u'.';
  for (std::size_t k = 0; k < expression.size(); ++k) {
    if (!positions[k]) continue;
    const char16_t c = expression[k];
    if (c == u'*' || c == kDosStar || (c == kDosQm && (at_end || at_dot)) || (c == kDosDot && at_end))
      positions[k + 1] = 1;
  }
}

}  // namespace

bool HasExpressionWildcards(std::u16string_view expression) {
  return expression.find_first_of(u"*?<>\"") != std::u16string_view::npos;
}

bool IsNameInExpression(std::u16string_view expression, std::u16string_view name) {
  const std::size_t last_dot = name.rfind(u'.');
  std::vector<char> positions(expression.size() + 1, 0), next(expression.size() + 1, 0);
  positions[0] = 1;
  AddEmptyMoves(expression, name, 0, positions);
  for (std::size_t at = 0; at < name.size(); ++at) {
    const char16_t unit = name[at];
    std::fill(next.begin(), next.end(), 0);
    bool any = false;
    for (std::size_t k = 0; k < expression.size(); ++k) {
      if (!positions[k]) continue;
      const char16_t c = expression[k];
      std::size_t to = k + 1;
      bool moves;
      if (c == u'*') {
        moves = true, to = k;
      } else if (c == kDosStar) {
        moves = at != last_dot, to = k;  // the last dot ends the run
      } else if (c == kDosQm) {
        moves = unit != u'.';  // at a dot it matched nothing (AddEmptyMoves)
      } else if (c == kDosDot) {
        moves = unit == u'.';
      } else {
        moves = c == u'?' || c == unit;
      }
      if (moves) next[to] = 1, any = true;
    }
    if (!any) return false;
    AddEmptyMoves(expression, name, at + 1, next);
    positions.swap(next);
  }
  return positions[expression.size()] != 0;
}

std::u16string ExpressionOfPattern(std::u16string_view pattern) {
  if (pattern == u"*.*") return u"*";
  std::u16string out;
  out.reserve(pattern.size());
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char16_t c = pattern[i];
    const char16_t next = i + 1 < pattern.size() ? pattern[i + 1] : 0;
    if (c == u'?')
      out += kDosQm;
    else if (c == u'.' && (next == u'?' || next == u'*' || next == 0))
      out += kDosDot;
    else if (c == u'*' && next == u'.')
      out += kDosStar;
    else
      out += UpcaseUnit(c);
  }
  return out;
}

}  // namespace win::core
