// IObjectSafety for the suite's COM classes: the options a class offers
// ("safe for untrusted callers", "safe for untrusted data") can be set and
// read back; any other bit is refused with E_FAIL. A new object has no
// option set. Classes that reach files, the registry or the network for
// their caller offer no option at all (kNoSafeOptions), so a container
// that asks to script them with untrusted callers or data is refused.
#pragma once

#include <atomic>

#include "win/com.h"

inline constexpr DWORD kAllSafeOptions = INTERFACESAFE_FOR_UNTRUSTED_CALLER | INTERFACESAFE_FOR_UNTRUSTED_DATA;
inline constexpr DWORD kNoSafeOptions = 0;

// T is the object's class (it answers QueryInterface for the interfaces
// asked about); Supported the options it offers.
template <typename T, DWORD Supported = kAllSafeOptions>
class CObjectSafetyImpl : public IObjectSafety {
 public:
  using Interface = IObjectSafety;
  static constexpr DWORD kSupported = Supported;

  HRESULT STDMETHODCALLTYPE GetInterfaceSafetyOptions(REFIID iid, DWORD* supported, DWORD* enabled) override {
    if (!supported || !enabled) return E_POINTER;
    *supported = 0;
    *enabled = 0;
    HRESULT hr = CheckInterface(iid);
    if (FAILED(hr)) return hr;
    *supported = kSupported;
    *enabled = m_options;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE SetInterfaceSafetyOptions(REFIID iid, DWORD mask, DWORD enabled) override {
    if ((mask & ~kSupported) != 0) return E_FAIL;
    HRESULT hr = CheckInterface(iid);
    if (FAILED(hr)) return hr;
    m_options = (m_options & ~mask) | (enabled & mask);
    return S_OK;
  }

 private:
  HRESULT CheckInterface(REFIID iid) {
    IUnknown* unknown = nullptr;
    // The object's own QueryInterface (the outer object's when aggregated).
    HRESULT hr = static_cast<IObjectSafety*>(this)->QueryInterface(iid, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) return hr;
    unknown->Release();
    return S_OK;
  }

  std::atomic<DWORD> m_options{0};
};
