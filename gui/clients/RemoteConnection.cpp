// Activation of the drive manager and the connection's blanket
// (RemoteConnection.h).
#include "gui/clients/RemoteConnection.h"

#include <cstring>
#include <new>

#include "win/logon.h"

namespace {

// A new array of the text's units and a NUL; its length in `length`.
bool CopyText(const std::u16string& text, USHORT** copy, ULONG* length) {
  // One unit more than the text for the NUL, which the length leaves out: "abc" takes 4 units and
  // reports 3. The caller owns the array.
  auto* units = new (std::nothrow) USHORT[text.size() + 1];
  if (!units) return false;
  std::memcpy(units, text.data(), text.size() * sizeof(USHORT));
  units[text.size()] = 0;
  *copy = units;
  *length = static_cast<ULONG>(text.size());
  return true;
}

void Wipe(std::u16string& text) {
  // Overwrites the characters before clearing, because clear() only resets the length and a plain
  // memset could be optimised away.
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace

CRemoteConnection::CRemoteConnection(std::u16string computer, std::u16string domain, std::u16string user,
                                     std::u16string password)
    : m_computer(std::move(computer)),
      m_domain(std::move(domain)),
      m_user(std::move(user)),
      m_password(std::move(password)) {}

CRemoteConnection::~CRemoteConnection() {
  // The proxy goes first because its blanket points into the credential block. Proxies given to
  // ApplySecurity under an account must likewise be released before this object is destroyed.
  m_object.Release();
  Wipe(m_password);
  FreeCredentials();
}

void CRemoteConnection::FreeCredentials() {
  if (!m_credentials) return;
  // PasswordLength counts units, so 8 characters wipe 16 bytes. A block left partly filled by a
  // failed copy can be freed too: it starts zeroed, and delete[] accepts null.
  if (m_credentials->Password)
    SecureZeroMemory(m_credentials->Password, m_credentials->PasswordLength * sizeof(USHORT));
  delete[] m_credentials->User;
  delete[] m_credentials->Domain;
  delete[] m_credentials->Password;
  delete m_credentials;
  m_credentials = nullptr;
}

HRESULT CRemoteConnection::BuildCredentials() {
  // The block is built once; by then m_password is empty, and earlier proxies may still refer to
  // the block.
  if (m_credentials) return S_OK;
  m_credentials = new (std::nothrow) COAUTHIDENTITY{};
  if (!m_credentials) return E_OUTOFMEMORY;
  if (!CopyText(m_user, &m_credentials->User, &m_credentials->UserLength) ||
      !CopyText(m_domain, &m_credentials->Domain, &m_credentials->DomainLength) ||
      !CopyText(m_password, &m_credentials->Password, &m_credentials->PasswordLength))
    return E_OUTOFMEMORY;
  m_credentials->Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
  Wipe(m_password);  // the block holds it from now on
  return S_OK;
}

HRESULT CRemoteConnection::SetBlanket(IUnknown* proxy) {
  // COM keeps the pointer to the credentials instead of copying them, so the member block is
  // passed here, never a local one. Without an account it is null, which means the caller's own
  // identity.
  return CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                           RPC_C_IMP_LEVEL_IMPERSONATE, m_credentials, EOAC_NONE);
}

HRESULT CRemoteConnection::Connect(REFCLSID clsid, DWORD context, REFIID iid) {
  m_object.Release();
  // A local activation ignores the account and sets no blanket. Other success codes are returned
  // as S_OK.
  if (m_computer.empty()) {
    const HRESULT hr = CoCreateInstance(clsid, nullptr, context, iid, reinterpret_cast<void**>(&m_object));
    return FAILED(hr) ? hr : S_OK;
  }
  if (UsesCredentials()) {
    const HRESULT hr = BuildCredentials();
    if (FAILED(hr)) return hr;
  }
  COAUTHIDENTITY identity{};
  COAUTHINFO auth{RPC_C_AUTHN_WINNT,           RPC_C_AUTHZ_NONE, nullptr,  RPC_C_AUTHN_LEVEL_DEFAULT,
                  RPC_C_IMP_LEVEL_IMPERSONATE, nullptr,          EOAC_NONE};
  if (UsesCredentials()) {
    // A shallow copy that shares the block's strings; it serves only the activation call and must
    // not be freed.
    identity = *m_credentials;
    auth.pAuthIdentityData = &identity;
  }
  std::u16string name = m_computer;
  COSERVERINFO server{0, name.data(), UsesCredentials() ? &auth : nullptr, 0};
  MULTI_QI entry{&iid, nullptr, S_OK};
  HRESULT hr = CoCreateInstanceEx(clsid, nullptr, context, &server, 1, &entry);
  if (FAILED(hr)) {
    if (entry.pItf) entry.pItf->Release();
    return hr;
  }
  // The call can succeed as a whole while the requested interface failed, so the entry's own
  // result is tested as well.
  if (FAILED(entry.hr)) {
    if (entry.pItf) entry.pItf->Release();
    return entry.hr;
  }
  // Takes over the reference the activation returned, without adding one.
  m_object.Attach(entry.pItf);
  hr = SetBlanket(m_object);
  if (FAILED(hr)) return hr;
  // A blanket covers one interface proxy only. IUnknown has its own, so it needs the account
  // separately for its remote calls to run under it.
  if (UsesCredentials()) {
    win::atl::CComPtr<IUnknown> unknown;
    hr = m_object->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) return hr;
    hr = SetBlanket(unknown);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT CRemoteConnection::ApplySecurity(IUnknown* proxy) {
  // For proxies obtained later, which do not inherit the manager's blanket; the steps are those at
  // the end of Connect.
  if (!proxy) return E_POINTER;
  HRESULT hr = SetBlanket(proxy);
  if (FAILED(hr)) return hr;
  if (UsesCredentials()) {
    win::atl::CComPtr<IUnknown> unknown;
    hr = proxy->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) return hr;
    hr = SetBlanket(unknown);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}
