// The trace eraser's object: settings, rights, stored advice and results,
// the white list and statistics properties (see WebBrowserCleaner.h). The
// passes are in TracePasses.cpp.
#include "state/privacy/WebBrowserCleaner.h"

#include "common/access/CallerAccess.h"
#include "common/settings/ProductKey.h"
#include "state/privacy/TraceStatistics.h"
#include "win/com.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

// Keeps the eraser's two masks and decides who may change settings, stop a run or read what it
// produced. The entry points that judge by account take the caller's identity first, in the
// calling thread, and then compare it with the recorded owner under the worker's lock, which also
// guards the masks. The masks are cached in the object and mirrored in the registry, while the
// white list and statistics are fetched anew on each call. Binary records leave as BSTRs through
// ToBstr.
constexpr char16_t kSelectedBrowsersValue[] = u"SelectedBrowsers";
constexpr char16_t kCleaningMethodsValue[] = u"CleaningMethods";

// The blob is stored by byte length, so it may hold zero bytes or have an odd size. Whoever reads
// it must take SysStringByteLen, not look for a terminator. The receiver owns the string and frees
// it.
HRESULT ToBstr(const std::vector<BYTE>& bytes, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bytes.data()), static_cast<UINT>(bytes.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace

TraceCaller TraceCaller::Current() {
  TraceCaller caller;
  win::com::CallerInfo info{};
  // Without a COM caller the call comes from inside the process, and the process's own user stands
  // in.
  const win::UserIdentity identity = win::com::CurrentCaller(&info) ? win::IdentityOfUid(info.uid) : win::CurrentUser();
  caller.uid = identity.uid;
  caller.sid = identity.sid;
  caller.administrator = identity.is_administrator;
  caller.elevated = CallerHoldsAdministratorRights();
  return caller;
}

CNq2WebBrowserCleaner::CNq2WebBrowserCleaner() { LoadSettings(); }

void CNq2WebBrowserCleaner::LoadSettings() {
  // 31 is 1 + 2 + 4 + 8 + 16, the five TraceKind bits together. Both defaults also hold when the
  // key cannot be opened.
  ULONG browsers = 1, methods = 31;
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kProductKey, KEY_READ) == ERROR_SUCCESS) {
    // A value that is missing or of another type keeps its default.
    win::registry::ReadDword(key.Get(), kSelectedBrowsersValue, browsers);
    win::registry::ReadDword(key.Get(), kCleaningMethodsValue, methods);
  }
  // The registry is read before the lock is taken; both masks are then set under one lock, so no
  // reader holding it sees a new one beside an old one.
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  m_selectedBrowsers = browsers;
  m_cleaningMethods = methods;
}

// Takes the lock itself, and a std::mutex is not recursive, so callers must not already hold it.
void CNq2WebBrowserCleaner::BroadcastPhase(LONG type, LONG value) {
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  m_subscribers.BroadcastNotification(type, value);
}

HRESULT CNq2WebBrowserCleaner::Stop(LONG op_priority) {
  const TraceCaller caller = TraceCaller::Current();
  {
    // Another ordinary account may end a run only where its own request
    // would pre-empt it anyway (a stronger priority).
    std::lock_guard<std::mutex> guard(m_worker.Lock());
    // Priority 0 means nothing is running, and the test is passed over. If another account's run
    // has priority 1, Stop(1) is refused and Stop(2) goes on; against a run at priority 2, Stop(2)
    // is refused too.
    if (!caller.administrator && m_worker.RunningPriority() != 0 && m_runCaller && m_runCaller->uid != caller.uid &&
        op_priority <= m_worker.RunningPriority())
      return E_ACCESSDENIED;
  }
  return m_worker.Stop(op_priority);
}

// The owner comes by reference so that the member is read under the lock taken here, not when the
// argument is passed. With no owner recorded, anyone may read.
HRESULT CNq2WebBrowserCleaner::CheckMayRead(const std::optional<unsigned>& owner) {
  const TraceCaller caller = TraceCaller::Current();
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  if (caller.administrator || !owner || *owner == caller.uid) return S_OK;
  return E_ACCESSDENIED;
}

HRESULT CNq2WebBrowserCleaner::GetAdvice(BSTR* serialized_data) {
  // A refused call returns before the out pointer is touched.
  if (HRESULT denied = CheckMayRead(m_adviceOwner); FAILED(denied)) return denied;
  return CToolObject::GetAdvice(serialized_data);
}

HRESULT CNq2WebBrowserCleaner::GetResults(BSTR* serialized_data) {
  if (HRESULT denied = CheckMayRead(m_resultsOwner); FAILED(denied)) return denied;
  return CToolObject::GetResults(serialized_data);
}

HRESULT CNq2WebBrowserCleaner::get_SelectedBrowsers(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  *pVal = m_selectedBrowsers;
  return S_OK;
}

HRESULT CNq2WebBrowserCleaner::get_CleaningMethod(ULONG* pVal) {
  if (!pVal) return E_POINTER;
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  *pVal = m_cleaningMethods;
  return S_OK;
}

HRESULT CNq2WebBrowserCleaner::put_SelectedBrowsers(ULONG newVal) {
  return WriteMask(&m_selectedBrowsers, kSelectedBrowsersValue, newVal);
}

HRESULT CNq2WebBrowserCleaner::put_CleaningMethod(ULONG newVal) {
  return WriteMask(&m_cleaningMethods, kCleaningMethodsValue, newVal);
}

// The field is passed by address so that it is written under the lock here. The lock is held
// through the registry write, so two setters cannot leave the field with one mask and the registry
// with the other's. After a failed write the object works with the new mask, but the next
// LoadSettings brings back what the registry holds.
HRESULT CNq2WebBrowserCleaner::WriteMask(ULONG* field, const char16_t* value_name, ULONG mask) {
  // The masks steer the agent's scheduled cleans of every user.
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  std::lock_guard<std::mutex> guard(m_worker.Lock());
  // Kept even when the registry write fails; any bits are stored.
  *field = mask;
  win::UniqueKey key;
  // Creates the product key if it does not exist yet, so the first setting can be stored.
  LSTATUS status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   KEY_READ | KEY_WRITE, nullptr, key.Put(), nullptr);
  if (status != ERROR_SUCCESS) return HRESULT_FROM_WIN32(status);
  const DWORD data = mask;
  status = RegSetValueExW(key.Get(), value_name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&data), sizeof(data));
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

HRESULT CNq2WebBrowserCleaner::get_CookieWhitelist(BSTR* pVal) {
  CookieWhitelist list;
  if (HRESULT hr = ReadCookieWhitelist(&list); FAILED(hr)) return hr;
  return ToBstr(WriteCookieWhitelistBlob(list), pVal);
}

HRESULT CNq2WebBrowserCleaner::put_CookieWhitelist(BSTR newVal) {
  if (HRESULT denied = CheckCallerMayChangeState(); FAILED(denied)) return denied;
  CookieWhitelist list;
  // The whole blob is parsed before anything is written, so a malformed one leaves the stored list
  // as it was. The length is taken in bytes because the BSTR carries binary data; a null BSTR
  // arrives as length 0.
  if (!ParseCookieWhitelist(reinterpret_cast<const BYTE*>(newVal), SysStringByteLen(newVal), &list))
    return E_INVALIDARG;
  return WriteCookieWhitelist(list);
}

HRESULT CNq2WebBrowserCleaner::GetStatistics(BSTR* serialized_statistics) {
  std::list<TraceStatisticsPoint> points;
  // A database error is returned before any string is allocated, so the caller has nothing to
  // free.
  if (HRESULT hr = QueryTraceStatistics(&points); FAILED(hr)) return hr;
  return ToBstr(WriteTraceStatistics(points), serialized_statistics);
}
