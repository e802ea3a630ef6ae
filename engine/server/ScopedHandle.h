// CScopedHandle: a kernel object handle that closes itself, so a function
// with many exits closes each handle once. Both null and
// INVALID_HANDLE_VALUE mean "no handle".
#pragma once

#include "win/handles.h"

class CScopedHandle {
 public:
  CScopedHandle() = default;
  explicit CScopedHandle(HANDLE handle) : m_handle(handle) {}
  ~CScopedHandle() { Close(); }
  CScopedHandle(const CScopedHandle&) = delete;
  CScopedHandle& operator=(const CScopedHandle&) = delete;

  void Reset(HANDLE handle = nullptr) {
    Close();
    m_handle = handle;
  }
  void Close() {
    if (Valid()) CloseHandle(m_handle);
    m_handle = nullptr;
  }
  HANDLE Get() const { return m_handle; }
  HANDLE* Receive() {
    Close();
    return &m_handle;
  }
  bool Valid() const { return m_handle && m_handle != INVALID_HANDLE_VALUE; }

 private:
  HANDLE m_handle = nullptr;
};
