// CFileNameTree: the names of a volume model's records as a tree of path
// components, so that a million paths cost one node per distinct component
// rather than one full text each. Nodes never move while the tree lives.
#pragma once

#include <deque>
#include <string>
#include <unordered_map>

class CFileNameNode {
 public:
  const char16_t* GetName() const { return m_name.c_str(); }
  CFileNameNode* GetParent() const { return m_parent; }
  // The node's own name with every parent and a backslash put in front; a
  // bare drive ("C:") gets its backslash.
  void BuildPath(std::u16string& text) const;

 private:
  friend class CFileNameTree;
  std::u16string m_name;
  CFileNameNode* m_parent = nullptr;
};

class CFileNameTree {
 public:
  CFileNameTree() = default;
  CFileNameTree(const CFileNameTree&) = delete;
  CFileNameTree& operator=(const CFileNameTree&) = delete;

  // The node of a full path, made with every missing component. The root is
  // the drive ("X:") or, for a volume GUID path, the volume's name.
  // Components are compared without regard to case.
  CFileNameNode* AddPath(const std::u16string& path);
  // A lone node holding `name` (the name of an NTFS stream or index).
  CFileNameNode* AddName(const std::u16string& name);
  void Reset();
  std::size_t GetCount() const { return m_nodes.size(); }

 private:
  struct ChildKey {
    const CFileNameNode* parent;
    std::u16string lowered;
    bool operator==(const ChildKey&) const = default;
  };
  struct ChildKeyHash {
    std::size_t operator()(const ChildKey& key) const;
  };
  CFileNameNode* Child(CFileNameNode* parent, const std::u16string& name);

  std::deque<CFileNameNode> m_nodes;
  std::unordered_map<ChildKey, CFileNameNode*, ChildKeyHash> m_children;
};
