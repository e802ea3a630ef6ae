/*
 * Filters the folder tree by asking the source model about each row, and decides separately which
 * folders look expandable. The row filter uses the model's fragment counts, while the expand mark
 * comes from reading the folder on disk. That answer ignores the filter, so a folder holding only
 * unfragmented files keeps its mark.
 */
#include "gui/pages/drive/FragmentedFilesProxy.h"

#include "gui/pages/drive/FileBrowser.h"
#include "gui/pages/drive/FragDirModel.h"

namespace {

// Whether the folder holds an entry that the shell's default listing shows
// (not hidden, not system; "." and ".." do not count).
bool HasVisibleEntries(const QString& folder) {
  CFileBrowser browser;
  // A search that finds nothing or fails ends at once, giving false.
  for (bool more = browser.FindFirst(folder.toStdU16String()); more; more = browser.FindNext()) {
    WIN32_FIND_DATAW data;
    browser.GetFindData(&data);
    const std::u16string name = browser.GetFileName();
    if (name == u"." || name == u"..") continue;
    if (!(data.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM))) return true;
  }
  return false;
}

}  // namespace

CFragmentedFilesProxy::CFragmentedFilesProxy(CFragDirModel* source, const QString& drive, QObject* parent)
    : QSortFilterProxyModel(parent), m_files(source), m_drive(drive) {
  setSourceModel(source);
}

void CFragmentedFilesProxy::UpdateFileFilter(bool show_all) {
  m_showAll = show_all;
  invalidateFilter();
}

// Forgets the expand answers, which otherwise stay as first read even if the folder changes.
void CFragmentedFilesProxy::Clear() { m_folders.clear(); }

bool CFragmentedFilesProxy::filterAcceptsRow(int source_row, const QModelIndex& source_parent) const {
  const QModelIndex index = m_files->index(source_row, 0, source_parent);
  if (!index.isValid()) return false;
  if (!source_parent.isValid()) return !m_drive.isEmpty() && m_files->FilePath(index) == m_drive;
  if (m_showAll || m_files->IsFolder(index)) return true;
  // Asking also queues the count. A pending file gives -2, which fails the test, so it stays out
  // until its row is filtered again.
  return m_files->GetFragmentCount(index) > 1;
}

bool CFragmentedFilesProxy::hasChildren(const QModelIndex& parent) const {
  if (!parent.isValid()) return QSortFilterProxyModel::hasChildren(parent);
  const QModelIndex source = mapToSource(parent);
  if (!m_files->IsFolder(source)) return false;
  const QString path = m_files->FilePath(source);
  if (const auto known = m_folders.find(path); known != m_folders.end()) return *known;
  const bool answer = HasVisibleEntries(path);
  m_folders.insert(path, answer);
  return answer;
}
