// The abstract-data tree (see AbstractDataTree.h); the blob is in
// AbstractDataBlob.cpp.
#include "utils/AbstractDataTree.h"

namespace nq2utils {

namespace {

// The path's pieces, or false when the path cannot name a node. The text
// counts only up to its first NUL, as the path of a BSTR does.
bool SplitPath(const std::u16string& path, std::vector<std::u16string>* pieces) {
  // Without a NUL, find gives npos and substr keeps the whole text.
  std::u16string text = path.substr(0, path.find(u'\0'));
  if (text.empty() || text[0] != u'/') return false;
  std::size_t position = 0;
  while (position < text.size()) {
    // For "/a//b/" the pieces end at 0, 2, 3 and 5; those at 0 and 3 are empty and dropped,
    // leaving "a" and "b". A lone "/" yields no pieces, which callers take as the root.
    std::size_t end = text.find(u'/', position);
    if (end == std::u16string::npos) end = text.size();
    if (end > position) pieces->push_back(text.substr(position, end - position));
    position = end + 1;
  }
  return true;
}

AbstractDataNode* ChildNamed(AbstractDataNode* node, const std::u16string& name) {
  auto found = node->ChildByName.find(name);
  return found == node->ChildByName.end() ? nullptr : found->second;
}

}  // namespace

CAbstractDataTree::CAbstractDataTree() { m_root.Name = u"/"; }

AbstractDataNode* CAbstractDataTree::FindNode(const std::u16string& path) {
  std::vector<std::u16string> pieces;
  if (!SplitPath(path, &pieces)) return nullptr;
  AbstractDataNode* node = &m_root;
  for (const std::u16string& piece : pieces) {
    node = ChildNamed(node, piece);
    if (!node) return nullptr;
  }
  return node;
}

// The path is checked before anything is created, so a rejected one leaves the tree unchanged.
AbstractDataNode* CAbstractDataTree::FindOrCreateNode(const std::u16string& path) {
  std::vector<std::u16string> pieces;
  if (!SplitPath(path, &pieces)) return nullptr;
  AbstractDataNode* node = &m_root;
  for (const std::u16string& piece : pieces) {
    AbstractDataNode* child = ChildNamed(node, piece);
    node = child ? child : CreateNode(piece, node);
  }
  return node;
}

// The parent must be a live node of this tree. The node is owned through a pointer in m_nodes, so
// its address stays valid as that vector grows.
AbstractDataNode* CAbstractDataTree::CreateNode(const std::u16string& name, AbstractDataNode* parent) {
  auto node = std::make_unique<AbstractDataNode>();
  node->Name = name;
  node->Parent = parent;
  AbstractDataNode* raw = node.get();
  m_nodes.push_back(std::move(node));
  parent->Children.push_back(raw);
  // emplace keeps an existing entry, so with two siblings of one name, path look-ups find the
  // first while Children holds both.
  parent->ChildByName.emplace(name, raw);
  return raw;
}

// Frees every node but the root, so pointers callers hold to them become invalid. The root's child
// lists must be emptied too, as they point at the freed nodes.
void CAbstractDataTree::ClearTree() {
  m_nodes.clear();
  m_root.Name = u"/";
  m_root.Parent = nullptr;
  m_root.Children.clear();
  m_root.ChildByName.clear();
  m_root.Values.clear();
}

std::u16string CAbstractDataTree::NodePath(const AbstractDataNode* node) {
  // A null Parent is what marks the root.
  if (!node->Parent) return u"/";
  std::vector<const AbstractDataNode*> chain;
  for (const AbstractDataNode* n = node; n->Parent; n = n->Parent) chain.push_back(n);
  std::u16string path = u"/";
  // The chain runs from the node upwards, so it is read backwards: "b", "a" becomes "/a/b/".
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path += (*it)->Name + u"/";
  return path;
}

}  // namespace nq2utils
