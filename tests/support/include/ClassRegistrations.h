// COM class objects a test registers in its own process, as the engine's
// program registers its classes, so that CoCreateInstance of a local server
// reaches them without starting one; revoked again when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "win/com.h"

class ClassRegistrations {
 public:
  ClassRegistrations() = default;
  ~ClassRegistrations() { RevokeAll(); }
  ClassRegistrations(const ClassRegistrations&) = delete;
  ClassRegistrations& operator=(const ClassRegistrations&) = delete;

  // Registers `factory` for `clsid` (local server, many uses) and takes over
  // the caller's reference to it.
  void Register(const CLSID& clsid, IClassFactory* factory) {
    DWORD cookie = 0;
    ASSERT_EQ(CoRegisterClassObject(clsid, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
    factory->Release();
    m_cookies.push_back(cookie);
  }
  // Before CoUninitialize.
  void RevokeAll() {
    for (DWORD cookie : m_cookies) CoRevokeClassObject(cookie);
    m_cookies.clear();
  }

 private:
  std::vector<DWORD> m_cookies;
};
