/*
 * Walks a folder with one search handle and one current record, which the calls share under the
 * browser's lock; callers start with FindFirst and go on with FindNext until it returns false.
 */
#include "gui/pages/drive/FileBrowser.h"

CFileBrowser::CFileBrowser() = default;

CFileBrowser::~CFileBrowser() { Close(); }

bool CFileBrowser::FindFirst(const std::u16string& directory) {
  CScopedLock lock(*this);
  // Ends an earlier search first, so GetFileName is empty after a refused directory.
  m_search.Reset();
  if (directory.empty()) return false;
  const std::u16string pattern = directory + (directory.back() == u'\\' ? u"*" : u"\\*");
  m_search.Reset(FindFirstFileW(pattern.c_str(), &m_current));
  return m_search.Valid();
}

bool CFileBrowser::FindNext() {
  CScopedLock lock(*this);
  return m_search.Valid() && FindNextFileW(m_search.Get(), &m_current);
}

std::u16string CFileBrowser::GetFileName() {
  CScopedLock lock(*this);
  if (!m_search.Valid()) return {};
  return std::u16string(m_current.cFileName);
}

bool CFileBrowser::GetFindData(WIN32_FIND_DATAW* data) {
  CScopedLock lock(*this);
  if (!data) return false;
  *data = m_current;
  return true;
}

void CFileBrowser::Close() {
  CScopedLock lock(*this);
  m_search.Reset();
}
