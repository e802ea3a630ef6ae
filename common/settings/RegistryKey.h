// CRegistryKey: an open registry key that closes itself, so a function with
// many exits closes each key once.
#pragma once

#include "win/registry.h"

class CRegistryKey {
 public:
  CRegistryKey() = default;
  ~CRegistryKey() { Close(); }
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  // RegOpenKeyExW; the Win32 error code.
  LSTATUS Open(HKEY root, const WCHAR* path, REGSAM access) {
    Close();
    return RegOpenKeyExW(root, path, 0, access, &m_key);
  }
  void Close() {
    if (m_key) RegCloseKey(m_key);
    m_key = nullptr;
  }
  HKEY Get() const { return m_key; }
  explicit operator bool() const { return m_key != nullptr; }

 private:
  HKEY m_key = nullptr;
};
