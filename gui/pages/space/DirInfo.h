// The directory-size tree of one space scan: CDirInfo is one folder with the
// bytes of the files lying directly in it, CDirInfoTree is the root that
// owns every node of the scan. ListFiles (with FileListing's JoinPath) is
// the listing helper the scanner and the radial map share.
#pragma once

#include <string>
#include <vector>

#include "gui/panels/FileListing.h"

// One file as a listing gives it: the bare name and the logical size.
struct CFileEntry {
  std::u16string name;
  double size = 0;
};

class CDirInfo {
 public:
  CDirInfo(std::u16string name, CDirInfo* parent, double size)
      : m_name(std::move(name)), m_parent(parent), m_size(size) {}
  virtual ~CDirInfo() = default;
  CDirInfo(const CDirInfo&) = default;
  CDirInfo& operator=(const CDirInfo&) = default;

  // Own size plus the total of every sub-folder.
  double TotalSize() const;
  // The names from the root (the scanned path) down to this folder, joined
  // with JoinPath so that a drive root gives no doubled separator.
  std::u16string Path() const;

  const std::u16string& Name() const { return m_name; }
  CDirInfo* Parent() const { return m_parent; }
  const std::vector<CDirInfo*>& Children() const { return m_children; }
  double Size() const { return m_size; }
  // The files lying directly in this folder as the scan listed them, so
  // that what is drawn later agrees with the sizes that were summed.
  const std::vector<CFileEntry>& Files() const { return m_files; }

 protected:
  friend class CDirInfoTree;
  std::u16string m_name;
  CDirInfo* m_parent = nullptr;
  std::vector<CDirInfo*> m_children;  // not owned: the tree owns every node
  double m_size = 0;
  std::vector<CFileEntry> m_files;
};

class CDirInfoTree : public CDirInfo {
 public:
  CDirInfoTree() : CDirInfo(std::u16string(), nullptr, 0) {}
  ~CDirInfoTree() override { Reset(std::u16string()); }
  CDirInfoTree(const CDirInfoTree&) = delete;
  CDirInfoTree& operator=(const CDirInfoTree&) = delete;

  // A fresh empty root with this name; every node made before is deleted.
  void Reset(const std::u16string& name);
  CDirInfo* Root() { return this; }
  const CDirInfo* Root() const { return this; }
  CDirInfo* AddChild(const std::u16string& name, CDirInfo* parent, double size);
  void AddSize(CDirInfo* node, double bytes) { node->m_size += bytes; }
  // Records one file of the node (its size is added with AddSize).
  void AddFile(CDirInfo* node, CFileEntry file) { node->m_files.push_back(std::move(file)); }
  // The node's CDirInfo::Path.
  std::u16string NodePath(const CDirInfo* node) const { return node->Path(); }

 private:
  std::vector<CDirInfo*> m_owned;
};

// Appends every plain file directly in dir (no sub-folders), in listing
// order; a folder that cannot be listed adds nothing.
void ListFiles(const std::u16string& dir, std::vector<CFileEntry>& files);
