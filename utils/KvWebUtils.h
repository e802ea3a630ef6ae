// CKvWebUtils: URL coding (coclass NQ2WebUtils, interface INQ2WebUtils).
// Both directions work on UTF-16 units one by one, without UTF-8: a unit
// from 128 to 255 is "%xx", a unit from 256 on passes unchanged.
#pragma once

#include <mutex>
#include <string>

#include "Nq2Utils.h"
#include "common/com/ObjectSafety.h"
#include "win/atl.h"

namespace nq2utils {

class CKvWebUtils
    : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CKvWebUtils, INQ2WebUtils>,
                                      win::atl::ISupportErrorInfoImpl<INQ2WebUtils>, CObjectSafetyImpl<CKvWebUtils>> {
 public:
  static const CLSID& Clsid() { return CLSID_NQ2WebUtils; }

  HRESULT STDMETHODCALLTYPE UrlEncode(BSTR str_to_encode, BSTR* encoded_str) override;
  HRESULT STDMETHODCALLTYPE UrlDecode(BSTR str_to_decode, BSTR* decoded_str) override;

 private:
  std::mutex m_lock;
};

std::u16string UrlEncodeText(std::u16string_view text);
// Decodes up to the first zero unit the decoding produces.
std::u16string UrlDecodeText(std::u16string_view text);

}  // namespace nq2utils
