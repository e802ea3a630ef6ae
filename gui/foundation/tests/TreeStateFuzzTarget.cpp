/*
 * Parses the input and, if it is accepted, writes the state out, parses that again and compares
 * the two. Rejected input is a normal result and returns 0; a failed second parse or a difference
 * aborts, which a fuzzer reports as a crash.
 */
#include "gui/foundation/tests/TreeStateFuzzTarget.h"

#include <cstdlib>

#include "gui/foundation/TreeState.h"

namespace {

// Children are compared in order, so the same names in another order differ.
bool SameNode(const TreeStateNode& a, const TreeStateNode& b) {
  if (a.name != b.name || a.children.size() != b.children.size()) return false;
  for (qsizetype i = 0; i < a.children.size(); ++i)
    if (!SameNode(a.children[i], b.children[i])) return false;
  return true;
}

}  // namespace

int FuzzTreeState(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that the address checker sees
  // any read past it.
  const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  TreeViewState state;
  if (!ParseTreeState(bytes, &state)) return 0;
  TreeViewState again;
  if (!ParseTreeState(SerializeTreeState(state), &again) || !SameNode(state.expanded, again.expanded) ||
      !SameNode(state.current, again.current) || state.horizontal != again.horizontal ||
      state.vertical != again.vertical)
    std::abort();
  return 0;
}
