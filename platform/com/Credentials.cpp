// Explicit credentials of an activation (COAUTHIDENTITY): decoded from the
// caller's structure, carried to the server in its class request, and
// checked with the machine's logon. Every copy of a password made here is
// wiped before it is freed.
#include "platform/com/ComInternal.h"
#include "win/handles.h"
#include "win/logon.h"

namespace win::com {

namespace {

void Wipe(std::u16string& text) {
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

// One text of the identity: `length` characters (no terminator counted),
// UTF-16 or single bytes of the ANSI code page (taken as Latin-1 here).
bool DecodeText(const USHORT* text, ULONG length, bool unicode, std::u16string* out) {
  if (length > kMaxCredentialChars) return false;
  if (length && !text) return false;
  out->clear();
  out->reserve(length);
  if (unicode) {
    for (ULONG i = 0; i < length; ++i) out->push_back(static_cast<char16_t>(text[i]));
  } else {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    for (ULONG i = 0; i < length; ++i) out->push_back(static_cast<char16_t>(bytes[i]));
  }
  return out->find(u'\0') == std::u16string::npos;
}

void PutText(CWireWriter& w, const std::u16string& text) {
  w.Pod(static_cast<uint32_t>(text.size()));
  w.Raw(text.data(), text.size() * sizeof(char16_t));
}

bool GetText(CWireReader& r, std::u16string* text) {
  uint32_t length = 0;
  if (!r.Pod(&length) || length > kMaxCredentialChars) return false;
  text->resize(length);
  return r.Raw(text->data(), length * sizeof(char16_t));
}

}  // namespace

CCredentials::~CCredentials() { Wipe(password); }

HRESULT DecodeIdentity(const COAUTHIDENTITY& identity, CCredentials* credentials) {
  if (identity.Flags != SEC_WINNT_AUTH_IDENTITY_UNICODE && identity.Flags != SEC_WINNT_AUTH_IDENTITY_ANSI)
    return E_INVALIDARG;
  const bool unicode = identity.Flags == SEC_WINNT_AUTH_IDENTITY_UNICODE;
  if (!DecodeText(identity.User, identity.UserLength, unicode, &credentials->user) ||
      !DecodeText(identity.Domain, identity.DomainLength, unicode, &credentials->domain) ||
      !DecodeText(identity.Password, identity.PasswordLength, unicode, &credentials->password)) {
    Wipe(credentials->password);
    return E_INVALIDARG;
  }
  return S_OK;
}

void PutCredentials(CWireWriter& w, const CCredentials& credentials) {
  PutText(w, credentials.user);
  PutText(w, credentials.domain);
  PutText(w, credentials.password);
}

bool GetCredentials(CWireReader& r, CCredentials* credentials) {
  return GetText(r, &credentials->user) && GetText(r, &credentials->domain) && GetText(r, &credentials->password);
}

HRESULT CheckCredentials(const CCredentials& credentials, unsigned caller_uid) {
  // A wrong password counts against the account that sent it, never the
  // server's own: no caller can lock another out.
  win::CLogonCaller caller(caller_uid);
  HANDLE token = nullptr;
  if (!LogonUserW(credentials.user.c_str(), credentials.domain.c_str(), credentials.password.c_str(),
                  LOGON32_LOGON_NETWORK, LOGON32_PROVIDER_DEFAULT, &token))
    return E_ACCESSDENIED;
  CloseHandle(token);
  return S_OK;
}

}  // namespace win::com
