// The browser's list object (see KvFolder.h).
#include "utils/KvFolder.h"

#include "utils/BstrText.h"

namespace nq2utils {

// Holds a growing list that clients read by zero-based position, with one mutex held through each
// read or append so the two can overlap on different threads.
HRESULT CKvFolder::GetName(LONG index, BSTR* name) {
  if (!name) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  // With three items, 0 to 2 pass, while 3 or -1 fails and leaves the output unwritten.
  if (index < 0 || static_cast<std::size_t>(index) >= m_items.size()) return E_INVALIDARG;
  return CopyToBstr(m_items[static_cast<std::size_t>(index)].first, name);
}

HRESULT CKvFolder::GetType(LONG index, EFileType* type) {
  if (!type) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  if (index < 0 || static_cast<std::size_t>(index) >= m_items.size()) return E_INVALIDARG;
  *type = m_items[static_cast<std::size_t>(index)].second;
  return S_OK;
}

HRESULT CKvFolder::get_count(LONG* count) {
  if (!count) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_lock);
  *count = static_cast<LONG>(m_items.size());
  return S_OK;
}

// Nothing removes or reorders items, so an index once valid keeps its item; duplicate names stay
// separate.
void CKvFolder::AddItem(const std::u16string& name, EFileType type) {
  std::lock_guard<std::mutex> guard(m_lock);
  m_items.emplace_back(name, type);
}

}  // namespace nq2utils
