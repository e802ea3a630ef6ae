/*
 * Builds and measures the folder tree of a space scan. Nodes point up to their parent and down to
 * their children, while the tree alone holds and deletes them; TotalSize walks down these links
 * and Path walks up. ListFiles reads one folder from disk and touches no tree.
 */
#include "gui/pages/space/DirInfo.h"

#include <algorithm>

#include "win/fs.h"
#include "win/uniquehandle.h"

double CDirInfo::TotalSize() const {
  double total = m_size;
  for (const CDirInfo* child : m_children) total += child->TotalSize();
  return total;
}

void CDirInfoTree::Reset(const std::u16string& name) {
  m_name = name;
  m_parent = nullptr;
  m_children.clear();
  m_files.clear();
  m_size = 0;
  // m_owned holds just the nodes made by AddChild, not the root itself; pointers kept from an
  // earlier scan are invalid after this.
  for (CDirInfo* node : m_owned) delete node;
  m_owned.clear();
}

CDirInfo* CDirInfoTree::AddChild(const std::u16string& name, CDirInfo* parent, double size) {
  auto* node = new CDirInfo(name, parent, size);
  m_owned.push_back(node);
  parent->m_children.push_back(node);
  return node;
}

std::u16string CDirInfo::Path() const {
  std::vector<const CDirInfo*> chain;
  for (const CDirInfo* at = this; at != nullptr; at = at->m_parent) chain.push_back(at);
  std::u16string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) path = JoinPath(path, (*it)->m_name);
  return path;
}

void ListFiles(const std::u16string& dir, std::vector<CFileEntry>& files) {
  WIN32_FIND_DATAW data{};
  const std::u16string pattern = JoinPath(dir, u"*.*");
  win::UniqueFindHandle find(FindFirstFileW(pattern.c_str(), &data));
  if (!find) return;
  do {
    // This also drops the "." and ".." entries.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    files.push_back({std::u16string(data.cFileName), FindDataSize(data.nFileSizeHigh, data.nFileSizeLow)});
  } while (FindNextFileW(find.Get(), &data));
}
