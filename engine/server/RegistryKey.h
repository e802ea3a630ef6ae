// An open registry key that closes itself: the engine's registry reads and
// writes take the key through several steps with early returns.
#pragma once

#include "win/registry.h"

class CRegistryKey {
 public:
  CRegistryKey() = default;
  ~CRegistryKey() { Close(); }
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  LSTATUS Open(HKEY parent, const char16_t* sub_key, REGSAM access) {
    Close();
    return RegOpenKeyExW(parent, sub_key, 0, access, &m_key);
  }
  void Close() {
    if (m_key) RegCloseKey(m_key);
    m_key = nullptr;
  }
  HKEY get() const { return m_key; }

 private:
  HKEY m_key = nullptr;
};
