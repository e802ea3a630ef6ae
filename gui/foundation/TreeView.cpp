/*
 * Saves and restores the user's view of a tree by the items' display texts, since model indexes do
 * not outlast the model. Saving gathers the expanded branches and the path to the current item
 * into a TreeViewState and serializes it; restoring parses the bytes, expands, selects, lays out
 * and scrolls, in that order. Only column 0 is searched for branches and matches.
 */
#include "gui/foundation/TreeView.h"

#include <QContextMenuEvent>
#include <QMap>
#include <QScrollBar>
#include <QSignalBlocker>
#include <algorithm>

namespace {

QString TextOf(const QModelIndex& index) { return index.data(Qt::DisplayRole).toString(); }

}  // namespace

CTreeView::CTreeView(QWidget* parent) : QTreeView(parent) {}

// The base class is not called. The event belongs to Qt and lives only for this call, so a
// receiver must use it directly, not through a queued connection.
void CTreeView::contextMenuEvent(QContextMenuEvent* event) { emit contextMenuSignal(event); }

// Descends only into expanded items, so a branch left open inside a collapsed one is not recorded.
// The children are sorted by the same QString order as the QMap in ExpandFrom, whose merge depends
// on it.
void CTreeView::CollectExpanded(const QModelIndex& parent, TreeStateNode* node) const {
  const QAbstractItemModel* items = model();
  if (items == nullptr || items->rowCount(parent) == 0) return;
  for (int row = 0; row < items->rowCount(parent); ++row) {
    const QModelIndex item = items->index(row, 0, parent);
    if (!isExpanded(item)) continue;
    TreeStateNode child{TextOf(item), {}};
    CollectExpanded(item, &child);
    node->children.append(std::move(child));
  }
  std::stable_sort(node->children.begin(), node->children.end(),
                   [](const TreeStateNode& a, const TreeStateNode& b) { return a.name < b.name; });
}

QByteArray CTreeView::SaveState() {
  const QSignalBlocker blocker(this);
  TreeViewState state;
  CollectExpanded(rootIndex(), &state.expanded);

  QModelIndex index = currentIndex();
  // Built from the item upwards, each parent wrapping the path so far: C under B under A grows
  // from C to B{C} to A{B{C}}. With no current item it is one node with an empty name.
  TreeStateNode path{TextOf(index), {}};
  while (index.parent().isValid()) {
    index = index.parent();
    path = TreeStateNode{TextOf(index), {std::move(path)}};
  }
  m_currentPath = path;
  state.current = m_currentPath;
  state.horizontal = horizontalScrollBar()->value();
  state.vertical = verticalScrollBar()->value();
  return SerializeTreeState(state);
}

// Walks the model's items (ascending by text, the first row of a text
// winning) together with the stored children (ascending by name) and
// expands where they meet. A stored name the model no longer has is
// stepped over, so it leaves its later siblings expanded as saved.
void CTreeView::ExpandFrom(const QModelIndex& parent, const TreeStateNode& node) {
  const QAbstractItemModel* items = model();
  if (items == nullptr || items->rowCount(parent) == 0) return;
  QMap<QString, QModelIndex> by_text;
  for (int row = 0; row < items->rowCount(parent); ++row) {
    const QModelIndex item = items->index(row, 0, parent);
    const QString text = TextOf(item);
    if (!by_text.contains(text)) by_text.insert(text, item);
  }
  // With model texts A, B, D and stored names B, C, D, A is passed, B expands, C is passed and D
  // expands. Branches that are already open are not collapsed.
  auto entry = by_text.constBegin();
  auto child = node.children.constBegin();
  while (entry != by_text.constEnd() && child != node.children.constEnd()) {
    if (entry.key() < child->name) {
      ++entry;
    } else if (child->name < entry.key()) {
      ++child;
    } else {
      expand(entry.value());
      ExpandFrom(entry.value(), *child);
      ++entry;
      ++child;
    }
  }
}

// Follows the first child of each path node, taking the first row with its text. If a level has no
// match, the current item stays as it was.
void CTreeView::SelectAlong(const QModelIndex& parent, const TreeStateNode& path) {
  const QAbstractItemModel* items = model();
  QModelIndex under = parent;
  const TreeStateNode* node = &path;
  while (items != nullptr) {
    QModelIndex match;
    for (int row = 0; row < items->rowCount(under) && !match.isValid(); ++row) {
      const QModelIndex item = items->index(row, 0, under);
      if (TextOf(item) == node->name) match = item;
    }
    if (!match.isValid()) return;
    if (node->children.isEmpty()) {
      setCurrentIndex(match);
      return;
    }
    under = match;
    node = &node->children.first();
  }
}

bool CTreeView::RestoreState(const QByteArray& state) {
  if (state.isEmpty()) return false;
  TreeViewState read;
  if (!ParseTreeState(state, &read)) return false;

  // Silences the view's own signals, such as expanded, during the restore; the selection model is
  // a separate object and still reports the new current item.
  const QSignalBlocker blocker(this);
  m_expandedTree = read.expanded;
  m_currentPath = read.current;
  ExpandFrom(rootIndex(), m_expandedTree);
  SelectAlong(rootIndex(), m_currentPath);
  // The scroll bars get their ranges from the layout that the expansions
  // have only scheduled.
  executeDelayedItemsLayout();
  // Set last, because making an item current can scroll the view; the bars clamp values beyond
  // their range.
  horizontalScrollBar()->setValue(read.horizontal);
  verticalScrollBar()->setValue(read.vertical);
  return true;
}
