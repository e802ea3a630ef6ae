// CFileGroupList: the file groups (name and mask text) that the engine's
// configuration holds, in configuration order. The volume model hands the
// list to the statistics record, which keeps figures per group.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "win/errors.h"
#include "win/oleauto.h"
#include "win/types.h"

struct FileGroup {
  std::u16string name;
  std::u16string mask;
};

class CFileGroupList {
 public:
  // Reads the groups from an engine configuration object (the properties
  // FileGroupCount, FileGroupName(i) and FileGroupMask(i) of
  // IKvEngineConfig). The list is emptied first; the first failing call ends
  // the load with its HRESULT and the groups read before it stay.
  template <typename TConfig>
  HRESULT LoadFrom(TConfig* config);

  const std::vector<FileGroup>& Groups() const { return m_groups; }
  std::size_t Count() const { return m_groups.size(); }
  void Clear() { m_groups.clear(); }
  void Add(std::u16string name, std::u16string mask) { m_groups.push_back({std::move(name), std::move(mask)}); }

 private:
  std::vector<FileGroup> m_groups;
};

namespace detail {
// Takes a BSTR's text and frees it.
inline std::u16string TakeBstr(BSTR text) {
  std::u16string value = win::TextOf(text);
  SysFreeString(text);
  return value;
}
}  // namespace detail

template <typename TConfig>
HRESULT CFileGroupList::LoadFrom(TConfig* config) {
  m_groups.clear();
  if (config == nullptr) return E_POINTER;
  LONG count = 0;
  HRESULT hr = config->get_FileGroupCount(&count);
  if (FAILED(hr)) return hr;
  for (LONG i = 0; i < count; ++i) {
    BSTR name = nullptr;
    hr = config->get_FileGroupName(i, &name);
    if (FAILED(hr)) return hr;
    BSTR mask = nullptr;
    hr = config->get_FileGroupMask(i, &mask);
    if (FAILED(hr)) {
      SysFreeString(name);
      return hr;
    }
    Add(detail::TakeBstr(name), detail::TakeBstr(mask));
  }
  return S_OK;
}
