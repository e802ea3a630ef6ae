// CKvSMTPMailer: the mailer object (coclass NQ2SMTPMailer, interface
// INQ2SMTPMailer) that sends one plain-text message per Send through an
// SMTP server, with AUTH LOGIN when Authentication is set. The password
// can be set but not read; nothing outlives the object.
//
// Two machine settings (REG_DWORD and REG_SZ under HKLM
// "Software\Ostrel\Calvorix\2.0") govern the connection: a non-zero
// "SmtpAllowPlainAuthentication" lets the password go over a connection
// the server does not offer to encrypt; "SmtpTrustedCertificates" names a
// PEM file of certificates trusted besides the system's.
#pragma once

#include <mutex>
#include <string>

#include "Nq2Utils.h"
#include "common/com/ObjectSafety.h"
#include "win/atl.h"

namespace nq2utils {

inline constexpr char16_t kAllowPlainAuthValue[] = u"SmtpAllowPlainAuthentication";
inline constexpr char16_t kTrustedCertificatesValue[] = u"SmtpTrustedCertificates";

class CKvSMTPMailer : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CKvSMTPMailer, INQ2SMTPMailer>,
                                                      win::atl::ISupportErrorInfoImpl<INQ2SMTPMailer>,
                                                      CObjectSafetyImpl<CKvSMTPMailer, kNoSafeOptions>> {
 public:
  static const CLSID& Clsid() { return CLSID_NQ2SMTPMailer; }

  HRESULT STDMETHODCALLTYPE Send(BSTR from_email, BSTR to_email, BSTR subject, BSTR message, BSTR* status) override;
  HRESULT STDMETHODCALLTYPE get_Server(BSTR* server) override;
  HRESULT STDMETHODCALLTYPE put_Server(BSTR server) override;
  HRESULT STDMETHODCALLTYPE get_Authentication(LONG* authentication) override;
  HRESULT STDMETHODCALLTYPE put_Authentication(LONG authentication) override;
  HRESULT STDMETHODCALLTYPE get_UserName(BSTR* user_name) override;
  HRESULT STDMETHODCALLTYPE put_UserName(BSTR user_name) override;
  HRESULT STDMETHODCALLTYPE put_Password(BSTR password) override;

 private:
  HRESULT SendPlainMessage(const std::u16string& from, const std::u16string& to, const std::u16string& subject,
                           const std::u16string& message, std::u16string* status);

  std::mutex m_lock;
  std::u16string m_server;
  LONG m_authentication = 0;
  std::u16string m_user_name;
  std::u16string m_password;
};

// The non-empty runs of `text` between any of the `delimiters`, in order.
std::vector<std::u16string> SplitList(const std::u16string& text, const std::u16string& delimiters);
bool HasNonAsciiChar(const std::u16string& text);
// The text in a code page; S_OK, or the Windows error of the conversion.
HRESULT ToMultiByte(UINT code_page, const std::u16string& text, std::string* bytes);

}  // namespace nq2utils
