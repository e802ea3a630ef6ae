// The saved view of a tree (its expanded branches, the path to its current
// item and both scroll positions) and its byte form. All integers are
// little-endian without padding:
//   state     = node list, i32 horizontal scroll value, i32 vertical one
//   node list = u32 count, then that many nodes
//   node      = u32 count of UTF-16 units and the units (the name), node list
// A saved state's list holds two nodes: the expanded tree (its own name is
// "" and is never compared), then the current path.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <cstddef>

class CByteReader;
class CByteWriter;

struct TreeStateNode {
  QString name;
  QList<TreeStateNode> children;

  size_t SerializedSize() const;
  void Write(CByteWriter& writer) const;
  // False for a damaged node (a count or a length beyond the bytes left, or
  // nesting deeper than `depth_left`); the node is then unspecified.
  bool Read(CByteReader& reader, int depth_left);
};

struct TreeViewState {
  TreeStateNode expanded;
  TreeStateNode current;
  int horizontal = 0;
  int vertical = 0;
};

// Deeper branches than a file system's paths can hold; the limit keeps a
// damaged state from exhausting the stack.
inline constexpr int kMaxTreeStateDepth = 512;

QByteArray SerializeTreeState(const TreeViewState& state);
// False, and `state` untouched, for a state that is truncated, holds fewer
// than two nodes or is otherwise damaged. Of more than two nodes the first
// and the last are taken.
bool ParseTreeState(const QByteArray& bytes, TreeViewState* state);
