// CKvConfiguration: the six update properties, handed to the update
// server's settings object (see KvConfiguration.h), and the cracking of an
// update address into the settings' FTP and HTTP parts.
#include <vector>

#include "Nq2AutoUpd.h"
#include "agent/service/KvConfiguration.h"
#include "common/access/AgentAccess.h"
#include "common/settings/ProductKey.h"
#include "common/text/ProxyLogin.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// Serves each property call with a settings object of its own: it is created, loaded, read or
// changed by one lambda and, for a put, saved, so no update setting is kept here between calls.
// The properties hold m_lock throughout, and the puts check the caller before that object is
// created. An address put in is cracked into protocol, server and folder for FTP or stored whole
// for HTTP, and the protocol number decides which of the two a later get returns. The install flag
// and the confirm flag are two views of one stored install option.
const std::u16string kUpdateSettingsLocation = u"HKLM\\" + std::u16string(kUpdateSettingsKey) + u"\\";
constexpr DWORD kAddressBuffer = INTERNET_MAX_URL_LENGTH;  // 2084, with room for the terminator

// The update settings object for one call, loaded from the agent's update
// settings; `use` reads or changes it; a put ends with its Save.
template <typename Use>
HRESULT WithUpdateSettings(bool save, Use use) {
  // Lives for this one call, so changes made before a failure go away with the object instead of
  // reaching the next caller.
  win::atl::CComPtr<INQ2AutoUpdIniInterface> settings;
  HRESULT hr = OpenUpdateSettings(settings);
  if (FAILED(hr)) return hr;
  hr = use(settings.get());
  // A failed `use` returns before Save, which is how a put that breaks off between two setters
  // leaves the stored settings as they were.
  if (FAILED(hr) || !save) return hr;
  // The result of Save is the result of the put: setters that succeeded do not count if saving
  // fails.
  return settings->Save();
}

}  // namespace

// Creates the object in its own server process, then loads it from kUpdateSettingsLocation. COM
// must be initialized on the calling thread. On a failure after creation `settings` holds an
// object that was not loaded, so callers must go by the result and not by the pointer.
HRESULT OpenUpdateSettings(win::atl::CComPtr<INQ2AutoUpdIniInterface>& settings) {
  HRESULT hr = settings.CoCreateInstance(CLSID_NQ2AutoUpdIniInterface, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) return hr;
  {
    win::UniqueKey product;
    // Nothing is read from this key: opening it only tests that it exists and is readable, and
    // E_FAIL stands for whatever registry error came back.
    if (product.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) != ERROR_SUCCESS) return E_FAIL;
  }
  return settings->Load(win::atl::CComBSTR(kUpdateSettingsLocation));
}

DWORD CrackUpdateAddress(const std::u16string& address, int* scheme, std::u16string* host, std::u16string* path,
                         INTERNET_PORT* port) {
  *scheme = INTERNET_SCHEME_UNKNOWN;
  host->clear();
  path->clear();
  *port = 0;
  if (address.empty()) return ERROR_INVALID_DATA;

  std::vector<WCHAR> canonical(kAddressBuffer + 1);
  DWORD length = kAddressBuffer;
  if (!InternetCanonicalizeUrlW(address.c_str(), canonical.data(), &length, ICU_BROWSER_MODE)) {
    // Read at once, before another call can replace the thread's last error.
    const DWORD error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER) return error;
    try {
      // The failed call left in `length` the size it needs, and the second call is told that same
      // size, so the buffer must hold at least that many characters.
      canonical.assign(length + 1, u'\0');
    } catch (const std::bad_alloc&) {
      return ERROR_OUTOFMEMORY;
    }
    if (!InternetCanonicalizeUrlW(address.c_str(), canonical.data(), &length, ICU_BROWSER_MODE)) return GetLastError();
  }

  std::vector<WCHAR> host_buffer(kAddressBuffer + 1);
  std::vector<WCHAR> path_buffer(kAddressBuffer + 1);
  // Zeroed so that the parts not asked for, such as a user name or password in the address, have a
  // null pointer and zero length and are not returned.
  URL_COMPONENTSW parts{};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host_buffer.data();
  parts.dwHostNameLength = kAddressBuffer + 1;
  parts.lpszUrlPath = path_buffer.data();
  parts.dwUrlPathLength = kAddressBuffer + 1;
  // A length of 0 makes the call read up to the terminator. On success the two length fields
  // change from buffer sizes to the characters written, without terminator, which the assigns
  // below rely on.
  if (!InternetCrackUrlW(canonical.data(), 0, 0, &parts)) return GetLastError();
  *scheme = parts.nScheme;
  *port = parts.nPort;
  host->assign(host_buffer.data(), parts.dwHostNameLength);
  path->assign(path_buffer.data(), parts.dwUrlPathLength);
  return ERROR_SUCCESS;
}

HRESULT CKvConfiguration::get_AutoUpdateUrl(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return WithUpdateSettings(false, [&](INQ2AutoUpdIniInterface* settings) {
    LONG protocol = 0;
    HRESULT hr = settings->get_Protocol(&protocol);
    if (FAILED(hr)) return hr;
    // put_AutoUpdateUrl writes 0 for FTP and 1 for HTTP; any other nonzero number is read as HTTP
    // too.
    if (protocol != 0) return settings->get_HttpUrl(value);
    win::atl::CComBSTR server, folder;
    if (FAILED(hr = settings->get_FtpServer(&server))) return hr;
    if (FAILED(hr = settings->get_UpdateRootDir(&folder))) return hr;
    // Joined as stored: no separator added or removed.
    const std::u16string address =
        u"ftp://" + std::u16string(win::WideView(server)) + std::u16string(win::WideView(folder));
    *value = SysAllocStringLen(address.data(), static_cast<UINT>(address.size()));
    return *value ? S_OK : E_OUTOFMEMORY;
  });
}

// Cracks the address before opening the settings, so a malformed one costs no server call. An
// empty address comes back as ERROR_INVALID_DATA (13), that is 0x8007000D. Only the fields of the
// chosen protocol are written; those of the other keep their old values.
HRESULT CKvConfiguration::put_AutoUpdateUrl(BSTR value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  const std::u16string address(win::WideView(value));
  int scheme = 0;
  std::u16string host, path;
  INTERNET_PORT port = 0;
  if (DWORD error = CrackUpdateAddress(address, &scheme, &host, &path, &port)) return HRESULT_FROM_WIN32(error);
  return WithUpdateSettings(true, [&](INQ2AutoUpdIniInterface* settings) {
    HRESULT hr;
    if (scheme != INTERNET_SCHEME_FTP && scheme != INTERNET_SCHEME_HTTP) return E_INVALIDARG;  // nothing saved
    if (scheme == INTERNET_SCHEME_FTP) {
      if (FAILED(hr = settings->put_Protocol(0))) return hr;
      if (FAILED(hr = settings->put_FtpServer(win::atl::CComBSTR(host)))) return hr;
      return settings->put_UpdateRootDir(win::atl::CComBSTR(path));
    }
    // HTTP keeps the address as given, port and query included.
    if (FAILED(hr = settings->put_Protocol(1))) return hr;
    return settings->put_HttpUrl(win::atl::CComBSTR(address));
  });
}

// Builds the number from two stored options: 1 for the automatic check, plus 2 when installing is
// on or 4 when it is off. Exactly one of 2 and 4 is set on success, so the answer is 2, 3, 4 or 5,
// and 0 is left only by a failure.
HRESULT CKvConfiguration::get_AutoUpdateInstallFlag(LONG* value) {
  if (!value) return E_POINTER;
  *value = 0;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return WithUpdateSettings(false, [&](INQ2AutoUpdIniInterface* settings) {
    VARIANT_BOOL check = 0, install = 0;
    HRESULT hr;
    if (FAILED(hr = settings->get_AutoCheck(&check))) return hr;
    if (FAILED(hr = settings->get_InstallOption(&install))) return hr;
    *value = (check ? 1 : 0) | (install ? 2 : 4);
    return S_OK;
  });
}

HRESULT CKvConfiguration::put_AutoUpdateInstallFlag(LONG value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return WithUpdateSettings(true, [&](INQ2AutoUpdIniInterface* settings) {
    // Installing is turned on by 2 without 4; 4 wins when both are set, and neither means off. So
    // 3 is read back as 3, but 1 as 5 and 6 as 4.
    HRESULT hr = settings->put_InstallOption((value & 2) && !(value & 4) ? 1 : 0);
    if (FAILED(hr)) return hr;
    return settings->put_AutoCheck((value & 1) ? 1 : 0);
  });
}

HRESULT CKvConfiguration::get_AutoUpdateConfirmInstall(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  return WithUpdateSettings(false, [&](INQ2AutoUpdIniInterface* settings) {
    VARIANT_BOOL install = 0;
    HRESULT hr = settings->get_InstallOption(&install);
    // Confirming is the opposite of the install option: an update installed by itself asks nobody.
    // `*value` is left unwritten when the read fails.
    if (SUCCEEDED(hr)) *value = install ? VARIANT_FALSE : VARIANT_TRUE;
    return hr;
  });
}

HRESULT CKvConfiguration::put_AutoUpdateConfirmInstall(VARIANT_BOOL value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return WithUpdateSettings(true, [&](INQ2AutoUpdIniInterface* settings) {
    // This changes the same option as bits 2 and 4 of the install flag, so the later of the two
    // puts decides both.
    return settings->put_InstallOption(value == VARIANT_FALSE ? 1 : 0);
  });
}

namespace {

using UpdateTextGetter = HRESULT (STDMETHODCALLTYPE INQ2AutoUpdIniInterface::*)(BSTR*);
using UpdateTextSetter = HRESULT (STDMETHODCALLTYPE INQ2AutoUpdIniInterface::*)(BSTR);

// The getter writes straight into the caller's `value`, and the string is then the caller's to
// free.
HRESULT GetUpdateText(UpdateTextGetter getter, BSTR* value) {
  return WithUpdateSettings(false, [&](INQ2AutoUpdIniInterface* settings) { return (settings->*getter)(value); });
}

HRESULT PutUpdateText(UpdateTextSetter setter, BSTR value) {
  return WithUpdateSettings(true, [&](INQ2AutoUpdIniInterface* settings) { return (settings->*setter)(value); });
}

}  // namespace

// The agent reads the update settings with its own rights, which see the
// proxy's login: an ordinary account's answer leaves it out, as the update
// server's own answer to that account does.
HRESULT CKvConfiguration::get_ProxyServerName(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Failing this check is no error here: it only selects the shortened text below.
  const bool administrator = SUCCEEDED(CheckCallerMayChangeState());
  win::atl::CComBSTR proxy;
  HRESULT hr = GetUpdateText(&INQ2AutoUpdIniInterface::get_ProxyServer, &proxy);
  if (FAILED(hr)) return hr;
  const std::u16string text = administrator ? proxy.str() : ProxyWithoutLogin(proxy.str());
  *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  return *value ? S_OK : E_OUTOFMEMORY;
}

HRESULT CKvConfiguration::put_ProxyServerName(BSTR value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return PutUpdateText(&INQ2AutoUpdIniInterface::put_ProxyServer, value);
}

// The proxy's login name is the administrators' to see, like its password.
HRESULT CKvConfiguration::get_ProxyUserName(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Answers with an allocated empty string and success, without opening the settings, so the
  // caller cannot tell a withheld name from one that is not set.
  if (FAILED(CheckCallerMayChangeState())) {
    *value = SysAllocStringLen(u"", 0);
    return *value ? S_OK : E_OUTOFMEMORY;
  }
  return GetUpdateText(&INQ2AutoUpdIniInterface::get_UserName, value);
}

HRESULT CKvConfiguration::put_ProxyUserName(BSTR value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  if (HRESULT hr = CheckAgentCallerMayChangeState(); FAILED(hr)) return hr;
  return PutUpdateText(&INQ2AutoUpdIniInterface::put_UserName, value);
}

// The password is an administrator's to read and set.
HRESULT CKvConfiguration::get_ProxyPassword(BSTR* value) {
  if (!value) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Unlike the user name, a refused password is an error, and `*value` is not written.
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  return GetUpdateText(&INQ2AutoUpdIniInterface::get_Password, value);
}

HRESULT CKvConfiguration::put_ProxyPassword(BSTR value) {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Uses the check of the password's getter, not the CheckAgentCallerMayChangeState of the other
  // puts; keep the pair alike.
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  return PutUpdateText(&INQ2AutoUpdIniInterface::put_Password, value);
}
