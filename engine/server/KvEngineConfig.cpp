// The engine's configuration object (see KvEngineConfig.h).
#include "engine/server/KvEngineConfig.h"

#include <cstdlib>

#include "common/access/CallerAccess.h"
#include "engine/base/SystemEdition.h"
#include "win/time.h"

namespace {
// Serves the engine's global settings to COM clients from one shared CEngineSettings. A read takes
// the lock, lets RefreshIfIdle reload stored settings that may be stale, then copies the value
// out. A put first checks the caller's rights, changes only the copy in memory and marks it
// unsaved, which holds off reloads until Save has written it. Other clients therefore see a put at
// once, before it is saved.
constexpr DWORD kIdleReloadMs = 1000;

// A null BSTR is an empty text.
using win::TextOf;

// The caller of the getter owns the returned BSTR and frees it. An empty text still gives an
// allocated, zero-length BSTR, so a null return from the allocation can only mean that memory ran
// out.
HRESULT NewBstr(const std::u16string& text, BSTR* out) {
  BSTR copy = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!copy) return E_OUTOFMEMORY;
  *out = copy;
  return S_OK;
}
}  // namespace

HRESULT CKvEngineConfig::InitSettings() {
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  // Makes the load below due: with a tick count of 5000 the difference in RefreshIfIdle becomes
  // 5001, which is past the one-second limit. m_changed must be cleared as well, or the load would
  // be skipped.
  m_lastAccess = 0xFFFFFFFF;
  m_changed = false;
  m_settings.ResetToDefaults();
  return RefreshIfIdle();
}

// Takes no lock itself; its callers hold m_lock.
HRESULT CKvEngineConfig::RefreshIfIdle() {
  const DWORD now = GetTickCount();
  // The unsigned subtraction survives the tick counter's wrap: from 0xFFFFFF00 to 5 it gives 261
  // ms, so nothing is reloaded. A long idle time can turn negative as a signed number, hence the
  // absolute value, taken in 64 bits because the smallest 32-bit value has no positive
  // counterpart.
  const int32_t difference = static_cast<int32_t>(now - m_lastAccess);
  m_lastAccess = now;
  if (std::abs(static_cast<int64_t>(difference)) < kIdleReloadMs) return S_OK;
  if (m_changed) return S_OK;
  return m_settings.LoadSettings();
}

// The getter runs under the lock and after the refresh, so it reads current settings. On a failure
// the caller's variable is left as it was.
template <typename T, typename Getter>
HRESULT CKvEngineConfig::GetValue(T* out, Getter getter) {
  if (!out) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  HRESULT hr = RefreshIfIdle();
  if (FAILED(hr)) return hr;
  *out = static_cast<T>(getter());
  return S_OK;
}

// The rights are checked before the lock is taken, so a refused caller neither waits for it nor
// marks the settings as changed. A put does not refresh first: it changes the values held at that
// moment.
template <typename Setter>
HRESULT CKvEngineConfig::PutValue(Setter setter) {
  // One object serves every client: only an administrator changes it.
  HRESULT allowed = CheckCallerMayChangeState();
  if (FAILED(allowed)) return allowed;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  setter();
  m_changed = true;
  return S_OK;
}

HRESULT CKvEngineConfig::get_EnableDebug(LONG* value) {
  return GetValue(value, [&] { return m_settings.GetEnableDebug(); });
}
HRESULT CKvEngineConfig::put_EnableDebug(LONG value) {
  return PutValue([&] { m_settings.SetEnableDebug(static_cast<DWORD>(value)); });
}
HRESULT CKvEngineConfig::get_KvManageLayoutIni(EManageLayoutIni* value) {
  return GetValue(value, [&] { return m_settings.GetKvManageLayoutIni(); });
}
HRESULT CKvEngineConfig::put_KvManageLayoutIni(EManageLayoutIni value) {
  return PutValue([&] { m_settings.SetKvManageLayoutIni(static_cast<DWORD>(value)); });
}
HRESULT CKvEngineConfig::get_PriorityClass(ULONG* value) {
  return GetValue(value, [&] { return m_settings.GetProcessPriority(); });
}
HRESULT CKvEngineConfig::put_PriorityClass(ULONG value) {
  return PutValue([&] { m_settings.SetProcessPriority(value); });
}
HRESULT CKvEngineConfig::get_IoThrottling(LONG* value) {
  return GetValue(value, [&] { return m_settings.GetIoThrottling(); });
}
HRESULT CKvEngineConfig::put_IoThrottling(LONG value) {
  return PutValue([&] { m_settings.SetIoThrottling(static_cast<DWORD>(value)); });
}
HRESULT CKvEngineConfig::get_FileGroupCount(LONG* count) {
  return GetValue(count, [&] { return m_settings.GetFileGroupCount(); });
}
HRESULT CKvEngineConfig::get_AllowExternalHardDrives(LONG* value) {
  return GetValue(value, [&] { return m_settings.GetAllowExternalHardDrives(); });
}
HRESULT CKvEngineConfig::put_AllowExternalHardDrives(LONG value) {
  return PutValue([&] { m_settings.SetAllowExternalHardDrives(static_cast<DWORD>(value)); });
}
HRESULT CKvEngineConfig::get_AllowFlashDrives(LONG* value) {
  return GetValue(value, [&] { return m_settings.GetAllowFlashDrives(); });
}
HRESULT CKvEngineConfig::put_AllowFlashDrives(LONG value) {
  return PutValue([&] { m_settings.SetAllowFlashDrives(static_cast<DWORD>(value)); });
}
HRESULT CKvEngineConfig::put_VSSMode(EVSSMode value) {
  return PutValue([&] { m_settings.SetVSSMode(static_cast<DWORD>(value)); });
}
HRESULT CKvEngineConfig::put_FileGroupName(LONG index, BSTR name) {
  if (index < 0 || index >= m_settings.GetFileGroupCount()) return S_OK;  // nothing to change, nothing unsaved
  return PutValue([&] { m_settings.SetFileGroupName(index, TextOf(name)); });
}
HRESULT CKvEngineConfig::put_FileGroupMask(LONG index, BSTR mask) {
  if (index < 0 || index >= m_settings.GetFileGroupCount()) return S_OK;  // nothing to change, nothing unsaved
  return PutValue([&] { m_settings.SetFileGroupMask(index, TextOf(mask)); });
}

// Only a plain S_OK turns into S_FALSE; a failure passes through. The value has been written in
// both success cases, so callers should test with SUCCEEDED.
HRESULT CKvEngineConfig::get_VSSMode(EVSSMode* value) {
  HRESULT hr = GetValue(value, [&] { return m_settings.GetVSSMode(); });
  // On Windows 2000 the mode is fixed, which S_FALSE tells the caller.
  return hr == S_OK && IsWindows2000() ? S_FALSE : hr;
}

// Does the steps of GetValue by hand, because copying the text into a BSTR can itself fail and
// that result has to reach the caller.
HRESULT CKvEngineConfig::get_FileGroupName(LONG index, BSTR* name) {
  if (!name) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  HRESULT hr = RefreshIfIdle();
  if (FAILED(hr)) return hr;
  return NewBstr(m_settings.GetFileGroupName(index), name);
}

HRESULT CKvEngineConfig::get_FileGroupMask(LONG index, BSTR* mask) {
  if (!mask) return E_POINTER;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  HRESULT hr = RefreshIfIdle();
  if (FAILED(hr)) return hr;
  return NewBstr(m_settings.GetFileGroupMask(index), mask);
}

HRESULT CKvEngineConfig::Save() {
  HRESULT allowed = CheckCallerMayChangeState();
  if (FAILED(allowed)) return allowed;
  std::lock_guard<std::recursive_mutex> guard(m_lock);
  HRESULT hr = m_settings.SaveSettings();
  // After a failed save the mark stays, so the unsaved values are not overwritten by a reload and
  // Save can be tried again.
  if (SUCCEEDED(hr)) m_changed = false;
  return hr;
}

// Both ProgIDs are built from the same clsid and description, so the versioned and the
// version-independent name lead to one class.
std::u16string CKvEngineConfig::RegistrationScript() {
  const std::u16string clsid = u"{9DB424C9-C06E-4B28-A991-BEEEC6B55782}";
  const std::u16string description = u"KvEngineConfig Class";
  return u"HKCR\n{\n"
         u"  Nq2Engine.KvEngineConfig.1 = s '" +
         description + u"'\n  {\n    CLSID = s '" + clsid +
         u"'\n  }\n"
         u"  Nq2Engine.KvEngineConfig = s '" +
         description + u"'\n  {\n    CLSID = s '" + clsid +
         u"'\n"
         u"    CurVer = s 'Nq2Engine.KvEngineConfig.1'\n  }\n"
         u"  NoRemove CLSID\n  {\n"
         u"    ForceRemove " +
         clsid + u" = s '" + description +
         u"'\n    {\n"
         u"      ProgID = s 'Nq2Engine.KvEngineConfig.1'\n"
         u"      VersionIndependentProgID = s 'Nq2Engine.KvEngineConfig'\n"
         u"      LocalServer32 = s '%MODULE%'\n"
         u"      val AppID = s '{A267D664-5C8A-4368-BC39-B448A82DA9CB}'\n"
         u"      TypeLib = s '{EC67B318-A295-4184-88FF-4330FCD566FA}'\n"
         u"    }\n  }\n}\n";
}
