// One creation of the agent object (see AgentConnection.h).
#include "AgentConnection.h"

#include <cstring>
#include <new>

#include "win/logon.h"

namespace {

// A heap copy with its terminator, as the identity block holds it.
USHORT* CopyText(const std::u16string& text) {
  // One unit more than the text for the terminator: "abc" takes four units, while the length
  // fields set in BuildIdentity say 3.
  auto* copy = new (std::nothrow) USHORT[text.size() + 1];
  if (!copy) return nullptr;
  for (std::size_t i = 0; i < text.size(); ++i) copy[i] = text[i];
  copy[text.size()] = 0;
  return copy;
}

void WipeText(std::u16string& text) {
  // Must come before clear(), which only resets the length and leaves the characters in memory.
  // SecureZeroMemory is used because a plain memset of a dying buffer may be optimised away.
  if (!text.empty()) SecureZeroMemory(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

}  // namespace

AgentConnection::AgentConnection(std::u16string computer, std::u16string domain, std::u16string user,
                                 std::u16string password)
    : m_computer(std::move(computer)),
      m_domain(std::move(domain)),
      m_user(std::move(user)),
      m_password(std::move(password)) {}

AgentConnection::~AgentConnection() {
  FreeIdentity();
  // Matters for a record that never built the identity block, such as one for this computer, where
  // the password is still held.
  WipeText(m_password);
  m_agent.Release();
}

void AgentConnection::FreeIdentity() {
  if (!m_identity) return;
  if (m_identity->Password) SecureZeroMemory(m_identity->Password, m_identity->PasswordLength * sizeof(USHORT));
  delete[] m_identity->User;
  delete[] m_identity->Domain;
  delete[] m_identity->Password;
  delete m_identity;
  m_identity = nullptr;
}

HRESULT AgentConnection::BuildIdentity() {
  // The braces null every pointer, so FreeIdentity can take a block whose copies were only partly
  // made: delete[] ignores null.
  auto* identity = new (std::nothrow) COAUTHIDENTITY{};
  if (!identity) return E_OUTOFMEMORY;
  m_identity = identity;
  identity->User = CopyText(m_user);
  identity->Domain = CopyText(m_domain);
  identity->Password = CopyText(m_password);
  if (!identity->User || !identity->Domain || !identity->Password) {
    FreeIdentity();
    return E_OUTOFMEMORY;
  }
  identity->UserLength = static_cast<ULONG>(m_user.size());
  identity->DomainLength = static_cast<ULONG>(m_domain.size());
  identity->PasswordLength = static_cast<ULONG>(m_password.size());
  identity->Flags = SEC_WINNT_AUTH_IDENTITY_UNICODE;
  // The block is the one copy the creation and the blankets need.
  WipeText(m_password);
  return S_OK;
}

// A null m_identity makes COM use the caller's own logon; otherwise the block's user is presented.
HRESULT AgentConnection::SetBlanket(IUnknown* proxy) {
  return CoSetProxyBlanket(proxy, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                           RPC_C_IMP_LEVEL_IMPERSONATE, m_identity, EOAC_NONE);
}

HRESULT AgentConnection::CreateAgent(REFCLSID clsid, DWORD context) {
  // Drops the object of an earlier call, so a failed creation leaves no agent behind.
  m_agent.Release();
  if (m_computer.empty()) {
    const HRESULT hr = m_agent.CoCreateInstance(clsid, nullptr, context);
    return FAILED(hr) ? hr : S_OK;
  }
  const bool credentials = UsesCredentials();
  // Built once and then reused: BuildIdentity empties m_password, so a second build would carry an
  // empty password.
  if (credentials && !m_identity)
    if (HRESULT hr = BuildIdentity(); FAILED(hr)) return hr;

  COAUTHINFO authentication{RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                            RPC_C_IMP_LEVEL_IMPERSONATE, m_identity, EOAC_NONE};
  COSERVERINFO server{0, m_computer.data(), credentials ? &authentication : nullptr, 0};
  MULTI_QI query{&IID_INQ2AgentOp, nullptr, S_OK};
  HRESULT hr = CoCreateInstanceEx(clsid, nullptr, context, &server, 1, &query);
  if (FAILED(hr)) return hr;
  // The creation and the interface query report separately, and pItf is usable only when both
  // succeeded.
  if (FAILED(query.hr)) return query.hr;
  // Attach takes over the reference the query returned, without adding another. If a blanket step
  // below fails, m_agent stays filled, so callers must go by the HRESULT.
  m_agent.Attach(static_cast<INQ2AgentOp*>(query.pItf));
  if (FAILED(hr = SetBlanket(m_agent.get()))) return hr;
  // COM keeps a blanket per interface proxy, and IUnknown has its own. Without this step, calls
  // made through IUnknown would not carry the explicit user.
  if (credentials) {
    win::atl::CComPtr<IUnknown> unknown;
    if (FAILED(hr = m_agent.QueryInterface(&unknown))) return hr;
    if (FAILED(hr = SetBlanket(unknown.get()))) return hr;
  }
  return S_OK;
}

HRESULT AgentConnection::SecureProxy(IUnknown* proxy) {
  HRESULT hr = SetBlanket(proxy);
  if (FAILED(hr)) return hr;
  if (UsesCredentials()) {
    win::atl::CComPtr<IUnknown> unknown;
    if (!proxy) return E_POINTER;
    if (FAILED(hr = proxy->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)))) return hr;
    if (FAILED(hr = SetBlanket(unknown.get()))) return hr;
  }
  return S_OK;
}
