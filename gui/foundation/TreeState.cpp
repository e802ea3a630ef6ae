/*
 * Turns a tree view's saved state into bytes and back. Nodes write and read themselves
 * recursively, name first, then the child count, then the children, so the reading order must stay
 * that of the writing. Reading treats the bytes as possibly damaged: each count and text is
 * checked, the depth is limited, and the caller's state is replaced only after everything was
 * read.
 */
#include "gui/foundation/TreeState.h"

#include <vector>

#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"

namespace {

// The smallest node: an empty name's count and an empty list's count.
constexpr size_t kMinimumNodeSize = 2 * kStreamU32Size;

// The view points into `text`, which must outlive it unchanged.
std::u16string_view Units(const QString& text) {
  return std::u16string_view(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<size_t>(text.size()));
}

}  // namespace

// Must count what Write emits: a node "ab" without children takes 4 + 4 + 4 = 12 bytes.
size_t TreeStateNode::SerializedSize() const {
  size_t size = StreamTextSize(Units(name)) + kStreamU32Size;
  for (const TreeStateNode& child : children) size += child.SerializedSize();
  return size;
}

void TreeStateNode::Write(CByteWriter& writer) const {
  writer.Text(Units(name));
  writer.U32(static_cast<uint32_t>(children.size()));
  for (const TreeStateNode& child : children) child.Write(writer);
}

bool TreeStateNode::Read(CByteReader& reader, int depth_left) {
  if (depth_left <= 0) return false;
  std::u16string text;
  uint32_t count = 0;
  // Passing the smallest node's size makes an impossible count fail here, before the reserve below
  // could ask for a huge allocation.
  if (!reader.Text(&text) || !reader.Count(&count, kMinimumNodeSize)) return false;
  name = QString::fromStdU16String(text);
  children.clear();
  children.reserve(static_cast<qsizetype>(count));
  for (uint32_t i = 0; i < count; ++i) {
    TreeStateNode child;
    if (!child.Read(reader, depth_left - 1)) return false;
    children.append(std::move(child));
  }
  return true;
}

QByteArray SerializeTreeState(const TreeViewState& state) {
  std::vector<BYTE> bytes;
  bytes.reserve(kStreamU32Size + state.expanded.SerializedSize() + state.current.SerializedSize() + 2 * kStreamU32Size);
  CByteWriter writer(bytes);
  // The count of the node list: the expanded tree and the current path follow as its two nodes.
  writer.U32(2);
  state.expanded.Write(writer);
  state.current.Write(writer);
  writer.I32(state.horizontal);
  writer.I32(state.vertical);
  return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

bool ParseTreeState(const QByteArray& bytes, TreeViewState* state) {
  CByteReader reader(reinterpret_cast<const BYTE*>(bytes.constData()), static_cast<size_t>(bytes.size()));
  uint32_t count = 0;
  if (!reader.Count(&count, kMinimumNodeSize) || count < 2) return false;
  TreeViewState read;
  // Nodes in between must still be read to reach the scroll values: of three, node 0 and node 2
  // are kept and node 1 is dropped.
  for (uint32_t i = 0; i < count; ++i) {
    TreeStateNode node;
    if (!node.Read(reader, kMaxTreeStateDepth)) return false;
    if (i == 0)
      read.expanded = std::move(node);
    else if (i == count - 1)
      read.current = std::move(node);
  }
  int32_t horizontal = 0, vertical = 0;
  if (!reader.I32(&horizontal) || !reader.I32(&vertical)) return false;
  read.horizontal = horizontal;
  read.vertical = vertical;
  *state = std::move(read);
  return true;
}
