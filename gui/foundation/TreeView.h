// The base of the program's tree views: context-menu events go out as a
// signal (no menu of its own), and the user's view of the tree (expanded
// branches, current item, scroll positions) can be saved into bytes and
// restored into a tree whose items have the same texts.
#pragma once

#include <QByteArray>
#include <QTreeView>

#include "gui/foundation/TreeState.h"

class CTreeView : public QTreeView {
  Q_OBJECT

 public:
  explicit CTreeView(QWidget* parent = nullptr);

  QByteArray SaveState();
  // False, and the view unchanged, for an empty or damaged state.
  bool RestoreState(const QByteArray& state);

  const TreeStateNode& ExpandedTree() const { return m_expandedTree; }
  const TreeStateNode& CurrentPath() const { return m_currentPath; }

 signals:
  void contextMenuSignal(QContextMenuEvent* event);

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  void CollectExpanded(const QModelIndex& parent, TreeStateNode* node) const;
  void ExpandFrom(const QModelIndex& parent, const TreeStateNode& node);
  void SelectAlong(const QModelIndex& parent, const TreeStateNode& path);

  TreeStateNode m_expandedTree{QStringLiteral("Root"), {}};
  TreeStateNode m_currentPath;
};
