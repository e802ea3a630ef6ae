// CFileNameTree and CFileNameNode: the compact tree of path components in
// which the volume model and the file-list run keep file names. Each
// component is stored once, in pooled 4-KB blocks that are freed only as a
// whole; children are found by a linear, case-insensitive search.
#pragma once

#include <utility>

#include <string>

#include "win/types.h"

class CFileNameNode {
 public:
  CFileNameNode* Parent() const { return m_parent; }
  CFileNameNode* FirstChild() const { return m_firstChild; }
  CFileNameNode* NextSibling() const { return m_nextSibling; }
  const WCHAR* Name() const { return m_name; }
  void SetParent(CFileNameNode* node) { m_parent = node; }
  void SetFirstChild(CFileNameNode* node) { m_firstChild = node; }
  void SetNextSibling(CFileNameNode* node) { m_nextSibling = node; }
  void SetName(WCHAR* name) { m_name = name; }

  // The node's full path: the ancestors' names joined by backslashes; a
  // bare drive ("C:") gets its backslash.
  std::u16string BuildPath() const;

 private:
  friend class CFileNameTree;
  CFileNameNode* m_parent = nullptr;
  CFileNameNode* m_firstChild = nullptr;
  CFileNameNode* m_nextSibling = nullptr;
  WCHAR* m_name = nullptr;  // right behind the node, NUL-terminated
};

class CFileNameTree {
 public:
  static constexpr size_t kBlockSize = 4096;
  // Paths are limited to this many characters; longer ones are refused.
  static constexpr size_t kMaxPath = 512;

  CFileNameTree() = default;
  ~CFileNameTree() { Clear(); }
  CFileNameTree(const CFileNameTree&) = delete;
  CFileNameTree& operator=(const CFileNameTree&) = delete;

  // The node of a path ("C:\a\b" or "\\?\Volume{…}\a\b"), creating the
  // missing ones; the root for the bare root; nullptr for a path that is
  // too long, has no root or has a component too long for a block.
  CFileNameNode* FindPath(const std::u16string& path);
  // A node without parent, put in front of the root's sibling chain and
  // made the new head of that chain (for names that belong to no
  // directory); later paths still go below the volume's root.
  CFileNameNode* AddDetachedName(const std::u16string& name);
  void Clear();
  CFileNameNode* Root() const { return m_root; }
  // Exchanges the whole trees; every node keeps its address.
  void Swap(CFileNameTree& other) noexcept {
    std::swap(m_root, other.m_root);
    std::swap(m_pathRoot, other.m_pathRoot);
    std::swap(m_firstBlock, other.m_firstBlock);
    std::swap(m_currentBlock, other.m_currentBlock);
    std::swap(m_used, other.m_used);
  }

 private:
  CFileNameNode* NewNode(std::u16string_view name);
  CFileNameNode* FindOrAddChild(CFileNameNode* parent, std::u16string_view name);

  // The head of the root chain (the newest detached name, or the path
  // root), and the path root itself: paths always hang below the volume's
  // root, also after detached names were put in front of it.
  CFileNameNode* m_root = nullptr;
  CFileNameNode* m_pathRoot = nullptr;
  BYTE* m_firstBlock = nullptr;
  BYTE* m_currentBlock = nullptr;
  size_t m_used = 0;  // bytes used in the current block
};
