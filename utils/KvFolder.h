// CKvFolder: the list object (interface INQ2Folder) that every enumeration
// of the browser returns: (name, kind) pairs in the order they were added.
// Only the browser creates and fills it.
#pragma once

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "Nq2Utils.h"
#include "common/com/ObjectSafety.h"
#include "win/atl.h"

namespace nq2utils {

class CKvFolder : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CKvFolder, INQ2Folder>,
                                                  win::atl::ISupportErrorInfoImpl<INQ2Folder>,
                                                  CObjectSafetyImpl<CKvFolder, kNoSafeOptions>> {
 public:
  HRESULT STDMETHODCALLTYPE GetName(LONG index, BSTR* name) override;
  HRESULT STDMETHODCALLTYPE GetType(LONG index, EFileType* type) override;
  HRESULT STDMETHODCALLTYPE get_count(LONG* count) override;

  // For the browser: one item at the end.
  void AddItem(const std::u16string& name, EFileType type);

 private:
  std::mutex m_lock;
  std::vector<std::pair<std::u16string, EFileType>> m_items;
};

}  // namespace nq2utils
