// Bounded mutation of saved tree states through the reader, built with the
// address and undefined-behaviour checkers; scripts/fuzz runs the libFuzzer
// form longer.
#include <gtest/gtest.h>

#include <QString>

#include "gui/foundation/TreeState.h"
#include "gui/foundation/tests/TreeStateFuzzTarget.h"
#include "tests/support/include/MutationRounds.h"

namespace {

mutation::Bytes BytesOf(const QByteArray& bytes) { return mutation::Bytes(bytes.begin(), bytes.end()); }

TEST(TreeStateFuzzTest, MutatedStatesNeverReadOutOfBounds) {
  TreeViewState nested;
  nested.expanded = {
      QString(), {{u"C:"_qs, {{u"Program Files"_qs, {}}, {u"Windows"_qs, {{u"System32"_qs, {}}}}}}, {u"D:"_qs, {}}}};
  nested.current = {u"C:"_qs, {{u"Windows"_qs, {{u"System32"_qs, {}}}}}};
  nested.horizontal = 12;
  nested.vertical = 340;
  const TreeViewState empty;
  mutation::RunMutations({BytesOf(SerializeTreeState(nested)), BytesOf(SerializeTreeState(empty))}, 20000,
                         [](const mutation::Bytes& b) { return FuzzTreeState(b.data(), b.size()); });
}

}  // namespace
