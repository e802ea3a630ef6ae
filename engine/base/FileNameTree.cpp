// The file-name tree (see FileNameTree.h). A pool block starts with two
// pointer-sized words (the next block, the block's first free byte); nodes
// follow, each with its name right behind it.
#include "engine/base/FileNameTree.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "win/strings.h"

namespace {

constexpr size_t kBlockHeader = 2 * sizeof(void*);
// 11 characters up to the brace, 36 of GUID and 2 for the closing brace and backslash.
constexpr size_t kVolumeGuidRootLength = 49;  // "\\?\Volume{" GUID "}\"
constexpr size_t kLetterRootLength = 2;       // "C:"

// Rounds up to a multiple of the node's alignment, so that the next node in the block starts
// aligned: with an alignment of 8, 45 becomes 48.
size_t Align(size_t size) { return (size + alignof(CFileNameNode) - 1) & ~(alignof(CFileNameNode) - 1); }

// The lengths are compared first, so "Dir" does not match "Directory"; the view has no terminating
// NUL, which is why the comparison is bounded.
bool SameName(const WCHAR* a, std::u16string_view b) {
  size_t length = wcslen(a);
  return length == b.size() && _wcsnicmp(a, b.data(), length) == 0;
}

}  // namespace

// Starts with the node's own name and puts each ancestor in front: "b", then "a\b", then "C:\a\b".
std::u16string CFileNameNode::BuildPath() const {
  std::u16string path = m_name ? m_name : u"";
  for (const CFileNameNode* up = m_parent; up; up = up->m_parent) path = std::u16string(up->m_name) + u"\\" + path;
  if (path.size() <= 2) path += u'\\';
  return path;
}

// Takes the next free bytes of the current block, or chains a new block when the node does not
// fit, leaving the old block's rest unused. A name too long for an empty block gives nullptr,
// while running out of memory throws.
CFileNameNode* CFileNameTree::NewNode(std::u16string_view name) {
  const size_t size = Align(sizeof(CFileNameNode) + (name.size() + 1) * sizeof(WCHAR));
  if (kBlockHeader + size > kBlockSize) return nullptr;
  if (!m_currentBlock || m_used + size > kBlockSize) {
    auto* block = static_cast<BYTE*>(std::calloc(1, kBlockSize));
    if (!block) throw std::bad_alloc();
    if (m_currentBlock)
      std::memcpy(m_currentBlock, &block, sizeof block);  // chained behind the current block
    else
      m_firstBlock = block;
    m_currentBlock = block;
    m_used = kBlockHeader;
  }
  BYTE* at = m_currentBlock + m_used;
  m_used += size;
  BYTE* free_byte = m_currentBlock + m_used;
  std::memcpy(m_currentBlock + sizeof(void*), &free_byte, sizeof free_byte);
  auto* node = new (at) CFileNameNode();
  auto* text = reinterpret_cast<WCHAR*>(at + sizeof(CFileNameNode));
  std::memcpy(text, name.data(), name.size() * sizeof(WCHAR));
  text[name.size()] = 0;
  node->SetName(text);
  return node;
}

// A match returns the node with the spelling stored first, so "docs" finds "Docs". A new node goes
// behind the last sibling, which keeps the children in order of arrival.
CFileNameNode* CFileNameTree::FindOrAddChild(CFileNameNode* parent, std::u16string_view name) {
  CFileNameNode* last = nullptr;
  for (CFileNameNode* child = parent->FirstChild(); child; child = child->NextSibling()) {
    if (SameName(child->Name(), name)) return child;
    last = child;
  }
  CFileNameNode* node = NewNode(name);
  if (!node) return nullptr;
  node->SetParent(parent);
  if (last)
    last->SetNextSibling(node);
  else
    parent->SetFirstChild(node);
  return node;
}

CFileNameNode* CFileNameTree::FindPath(const std::u16string& path) {
  if (path.size() > kMaxPath) return nullptr;
  const bool guid_form = path.size() > 2 && path[2] == u'?';
  const size_t root_length = guid_form ? kVolumeGuidRootLength : kLetterRootLength;
  if (path.size() < root_length) return nullptr;
  // The root comes from the first path and is not compared with later ones, so one tree must hold
  // the paths of a single volume.
  if (!m_pathRoot) {
    m_pathRoot = NewNode(std::u16string_view(path).substr(0, root_length));
    if (!m_pathRoot) return nullptr;
    // Detached names made before it stay in front of it.
    CFileNameNode** end = &m_root;
    while (*end) end = &(*end)->m_nextSibling;
    *end = m_pathRoot;
  }
  // The bare root: "C:\" or the whole volume prefix.
  if (path.size() == (guid_form ? kVolumeGuidRootLength : kLetterRootLength + 1)) return m_pathRoot;
  CFileNameNode* current = m_pathRoot;
  CFileNameNode* found = nullptr;
  // Stands on the backslash before the next component. For "C:\a\b" it goes from 2 to 4, taking
  // "a", then to 6, taking "b", and the loop ends.
  size_t at = guid_form ? kVolumeGuidRootLength - 1 : kLetterRootLength;
  while (at < path.size()) {
    size_t start = at + 1;
    size_t end = path.find(u'\\', start);
    if (end == std::u16string::npos) end = path.size();
    // Doubled and trailing backslashes give empty components, which are skipped.
    if (end > start) {
      current = FindOrAddChild(current, std::u16string_view(path).substr(start, end - start));
      if (!current) return nullptr;
      found = current;
    }
    at = end;
  }
  return found;
}

CFileNameNode* CFileNameTree::AddDetachedName(const std::u16string& name) {
  CFileNameNode* node = NewNode(name);
  if (!node) return nullptr;
  node->SetNextSibling(m_root);
  m_root = node;
  return node;
}

void CFileNameTree::Clear() {
  BYTE* block = m_firstBlock;
  while (block) {
    BYTE* next = nullptr;
    // The link lies inside the block, so it is read before the block is freed. Every node pointer
    // handed out earlier is invalid afterwards.
    std::memcpy(&next, block, sizeof next);
    std::free(block);
    block = next;
  }
  m_firstBlock = m_currentBlock = nullptr;
  m_used = 0;
  m_root = m_pathRoot = nullptr;
}
