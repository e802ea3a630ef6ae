/*
 * Stores paths as chains of nodes linked to their parents, sharing a node where parent and
 * lower-cased name agree. AddPath descends from the root through Child, which finds or creates
 * each step; BuildPath climbs the parent links to restore the text in the spelling first added.
 */
#include "FileNameTree.h"

#include "win/strings.h"

namespace {

std::u16string Lowered(const std::u16string& text) {
  std::u16string copy = text;
  if (!copy.empty()) CharLowerBuffW(copy.data(), static_cast<DWORD>(copy.size()));
  return copy;
}

// The volume name "\\?\Volume{GUID}" without its closing backslash.
constexpr std::size_t kVolumeNameLength = 48;

}  // namespace

void CFileNameNode::BuildPath(std::u16string& text) const {
  text = m_name;
  for (const CFileNameNode* parent = m_parent; parent != nullptr; parent = parent->m_parent) {
    text.insert(0, 1, u'\\');
    text.insert(0, parent->m_name);
  }
  if (text.size() <= 2) text += u'\\';
}

std::size_t CFileNameTree::ChildKeyHash::operator()(const ChildKey& key) const {
  return std::hash<std::u16string>()(key.lowered) ^ (std::hash<const void*>()(key.parent) * 31);
}

CFileNameNode* CFileNameTree::Child(CFileNameNode* parent, const std::u16string& name) {
  ChildKey key{parent, Lowered(name)};
  auto found = m_children.find(key);
  if (found != m_children.end()) return found->second;
  CFileNameNode& node = m_nodes.emplace_back();
  node.m_name = name;
  node.m_parent = parent;
  m_children.emplace(std::move(key), &node);
  return &node;
}

CFileNameNode* CFileNameTree::AddPath(const std::u16string& path) {
  std::size_t at;
  CFileNameNode* node;
  if (path.size() >= kVolumeNameLength && path[2] == u'?') {
    node = Child(nullptr, path.substr(0, kVolumeNameLength));
    at = kVolumeNameLength;
  } else {
    node = Child(nullptr, path.substr(0, std::min<std::size_t>(2, path.size())));
    at = 2;
  }
  while (at < path.size()) {
    std::size_t end = path.find(u'\\', at);
    if (end == std::u16string::npos) end = path.size();
    // Skips empty components: in C:\a the search from 2 finds the backslash right there, and the
    // name starts at 3.
    if (end > at) node = Child(node, path.substr(at, end - at));
    at = end + 1;
  }
  return node;
}

CFileNameNode* CFileNameTree::AddName(const std::u16string& name) {
  CFileNameNode& node = m_nodes.emplace_back();
  node.m_name = name;
  return &node;
}

void CFileNameTree::Reset() {
  // The map points into the deque, so both are emptied together; node pointers held elsewhere
  // become invalid.
  m_children.clear();
  m_nodes.clear();
}
