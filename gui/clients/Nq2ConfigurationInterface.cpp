// The agent's configuration and log settings, one property at a time (see
// Nq2ConfigurationInterface.h).
#include "gui/clients/Nq2ConfigurationInterface.h"

#include "common/text/StringSplit.h"
#include "gui/clients/AgentAccess.h"
#include "win/atl.h"
#include "win/logon.h"
#include "win/oleauto.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

using Getter = HRESULT (INQ2Configuration::*)(LONG*);
using Putter = HRESULT (INQ2Configuration::*)(LONG);
using BoolGetter = HRESULT (INQ2Configuration::*)(VARIANT_BOOL*);
using BoolPutter = HRESULT (INQ2Configuration::*)(VARIANT_BOOL);
using TextGetter = HRESULT (INQ2Configuration::*)(BSTR*);
using TextPutter = HRESULT (INQ2Configuration::*)(BSTR);

// The way to the agent for all the configuration accessors below: it fetches the configuration
// object, runs `call` on it and lets it go on return. `call` must not keep the raw pointer, which
// the smart pointer here releases. When the agent can't be reached, `call` never runs and that
// error is returned.
template <typename Call>
HRESULT WithConfiguration(Call call) {
  CComPtr<INQ2Configuration> configuration;
  if (HRESULT hr = GetAgentConfiguration(&configuration); FAILED(hr)) return hr;
  return call(configuration.get());
}

HRESULT GetLong(Getter get, long& value) {
  return WithConfiguration([&](INQ2Configuration* configuration) {
    // Read into a local first, so a failing property can't disturb the caller's value.
    LONG read = 0;
    const HRESULT hr = (configuration->*get)(&read);
    if (SUCCEEDED(hr)) value = read;
    return hr;
  });
}

HRESULT PutLong(Putter put, long value) {
  return WithConfiguration(
      [&](INQ2Configuration* configuration) { return (configuration->*put)(static_cast<LONG>(value)); });
}

// `is_true` decides which stored values count as true.
HRESULT GetBool(BoolGetter get, bool& value, bool (*is_true)(VARIANT_BOOL)) {
  // The rule for truth comes from the caller because the properties differ: some accept only -1,
  // others any non-zero value.
  return WithConfiguration([&](INQ2Configuration* configuration) {
    VARIANT_BOOL read = VARIANT_FALSE;
    const HRESULT hr = (configuration->*get)(&read);
    if (SUCCEEDED(hr)) value = is_true(read);
    return hr;
  });
}

// VARIANT_TRUE is -1, so a stored 1 is false by this test and true by AnyNonZero.
bool OnlyMinusOne(VARIANT_BOOL value) { return value == VARIANT_TRUE; }
bool AnyNonZero(VARIANT_BOOL value) { return value != 0; }

HRESULT PutBool(BoolPutter put, bool value) {
  // Writes -1 for true, not 1, so that a getter using OnlyMinusOne reads it back as true.
  return WithConfiguration(
      [&](INQ2Configuration* configuration) { return (configuration->*put)(value ? VARIANT_TRUE : VARIANT_FALSE); });
}

HRESULT GetText(TextGetter get, std::u16string& value) {
  return WithConfiguration([&](INQ2Configuration* configuration) {
    // Owns the string the agent allocated and frees it at the end of the lambda; the text has been
    // copied into `value` by then.
    CComBSTR read;
    const HRESULT hr = (configuration->*get)(&read);
    if (SUCCEEDED(hr)) value = read.str();
    return hr;
  });
}

HRESULT PutText(TextPutter put, const std::u16string& value) {
  return WithConfiguration([&](INQ2Configuration* configuration) {
    // The property takes a BSTR, which has its length stored in front, so the text is copied into
    // one that lives until the call is over.
    CComBSTR text(value);
    return (configuration->*put)(text);
  });
}

HRESULT GetBit(Getter get, LONG bit, bool& set) {
  long flags = 0;
  const HRESULT hr = GetLong(get, flags);
  // Tests one bit and ignores the others: flags of 0x3 with bit 0x2 give true, flags of 0x1 give
  // false.
  if (SUCCEEDED(hr)) set = (flags & bit) != 0;
  return hr;
}

// Read, change one bit, write back: two calls, nothing held between them.
HRESULT PutBit(Getter get, Putter put, LONG bit, bool set) {
  return WithConfiguration([&](INQ2Configuration* configuration) {
    LONG flags = 0;
    // A failed read must end here; otherwise the zero in `flags` would be written back and clear
    // every other setting in the property.
    if (HRESULT hr = (configuration->*get)(&flags); FAILED(hr)) return hr;
    // The other bits keep their values: setting 0x2 in 0x1 gives 0x3, and clearing 0x1 in 0x3
    // gives 0x2.
    flags = set ? (flags | bit) : (flags & ~bit);
    return (configuration->*put)(flags);
  });
}

}  // namespace

HRESULT CNq2ConfigurationInterface::GetAutoUpdateConfirmInstall(bool& confirm) {
  return GetBool(&INQ2Configuration::get_AutoUpdateConfirmInstall, confirm, OnlyMinusOne);
}
HRESULT CNq2ConfigurationInterface::SetAutoUpdateConfirmInstall(bool confirm) {
  return PutBool(&INQ2Configuration::put_AutoUpdateConfirmInstall, confirm);
}
HRESULT CNq2ConfigurationInterface::GetPriorityClass(long& priority) {
  return GetLong(&INQ2Configuration::get_PriorityClass, priority);
}
HRESULT CNq2ConfigurationInterface::SetPriorityClass(long priority) {
  // No range check is made here; the number goes to the agent as given.
  return PutLong(&INQ2Configuration::put_PriorityClass, priority);
}
HRESULT CNq2ConfigurationInterface::GetIoThrottling(bool& throttling) {
  // A failed read thus leaves false, not whatever the caller had in the variable.
  throttling = false;
  return GetBool(&INQ2Configuration::get_IoThrottling, throttling, OnlyMinusOne);
}
HRESULT CNq2ConfigurationInterface::SetIoThrottling(bool throttling) {
  return PutBool(&INQ2Configuration::put_IoThrottling, throttling);
}
HRESULT CNq2ConfigurationInterface::GetPowerManagementFlag1(bool& set) {
  // Shares its property with GetPowerManagementFlag2: a stored 0x2 is false here and true there.
  return GetBit(&INQ2Configuration::get_PowerManagementFlag, kStopOnBattery, set);
}
HRESULT CNq2ConfigurationInterface::SetPowerManagementFlag1(bool set) {
  // Getter and putter must name the same property, since the bits read are the ones written back.
  // That is how the second flag survives a change to the first.
  return PutBit(&INQ2Configuration::get_PowerManagementFlag, &INQ2Configuration::put_PowerManagementFlag,
                kStopOnBattery, set);
}
HRESULT CNq2ConfigurationInterface::GetPowerManagementFlag2(bool& set) {
  return GetBit(&INQ2Configuration::get_PowerManagementFlag, kDoNotStartOnBattery, set);
}
HRESULT CNq2ConfigurationInterface::SetPowerManagementFlag2(bool set) {
  return PutBit(&INQ2Configuration::get_PowerManagementFlag, &INQ2Configuration::put_PowerManagementFlag,
                kDoNotStartOnBattery, set);
}
HRESULT CNq2ConfigurationInterface::GetRunMissedSchedules(bool& set) {
  // This bit has the same number as kStopOnBattery but lives in another property, so each constant
  // must stay paired with its own getter.
  return GetBit(&INQ2Configuration::get_SchedulesFlag, kRunMissedSchedules, set);
}
HRESULT CNq2ConfigurationInterface::SetRunMissedSchedules(bool set) {
  return PutBit(&INQ2Configuration::get_SchedulesFlag, &INQ2Configuration::put_SchedulesFlag, kRunMissedSchedules, set);
}
HRESULT CNq2ConfigurationInterface::GetWakeForSchedules(bool& set) {
  return GetBit(&INQ2Configuration::get_SchedulesFlag, kWakeForSchedules, set);
}
HRESULT CNq2ConfigurationInterface::SetWakeForSchedules(bool set) {
  return PutBit(&INQ2Configuration::get_SchedulesFlag, &INQ2Configuration::put_SchedulesFlag, kWakeForSchedules, set);
}
HRESULT CNq2ConfigurationInterface::GetAllowExternalHardDrives(bool& allow) {
  // Cleared first as in GetIoThrottling, but any non-zero value is then true, so a stored 1
  // counts.
  allow = false;
  return GetBool(&INQ2Configuration::get_AllowExternalHardDrives, allow, AnyNonZero);
}
HRESULT CNq2ConfigurationInterface::SetAllowExternalHardDrives(bool allow) {
  return PutBool(&INQ2Configuration::put_AllowExternalHardDrives, allow);
}
HRESULT CNq2ConfigurationInterface::GetAllowFlashDrives(bool& allow) {
  allow = false;
  return GetBool(&INQ2Configuration::get_AllowFlashDrives, allow, AnyNonZero);
}
HRESULT CNq2ConfigurationInterface::SetAllowFlashDrives(bool allow) {
  return PutBool(&INQ2Configuration::put_AllowFlashDrives, allow);
}
HRESULT CNq2ConfigurationInterface::GetFileGroupCount(long& count) {
  return GetLong(&INQ2Configuration::get_FileGroupCount, count);
}
HRESULT CNq2ConfigurationInterface::GetFileGroupName(long index, std::u16string& name) {
  // The index is an extra argument that GetText's member pointer has no room for, so the property
  // is called directly.
  return WithConfiguration([&](INQ2Configuration* configuration) {
    CComBSTR read;
    const HRESULT hr = configuration->get_FileGroupName(index, &read);
    if (SUCCEEDED(hr)) name = read.str();
    return hr;
  });
}
HRESULT CNq2ConfigurationInterface::SetFileGroupName(long index, const std::u16string& name) {
  return WithConfiguration([&](INQ2Configuration* configuration) {
    CComBSTR text(name);
    return configuration->put_FileGroupName(index, text);
  });
}
HRESULT CNq2ConfigurationInterface::GetFileGroupMasks(long index, std::vector<std::u16string>& masks) {
  return WithConfiguration([&](INQ2Configuration* configuration) {
    CComBSTR read;
    const HRESULT hr = configuration->get_FileGroupMask(index, &read);
    // "*.doc;*.txt" gives two masks. The split runs only on success, so a failed read leaves the
    // caller's list alone.
    if (SUCCEEDED(hr)) StringSplit(read.str(), masks, u";");
    return hr;
  });
}
HRESULT CNq2ConfigurationInterface::SetFileGroupMasks(long index, const std::vector<std::u16string>& masks) {
  std::u16string joined;
  // The separator goes before each mask but the first: "*.doc" and "*.txt" become "*.doc;*.txt",
  // and an empty list becomes an empty text. A mask that itself holds a ";" would be read back as
  // two.
  for (std::size_t i = 0; i < masks.size(); ++i) joined += (i ? u";" : u"") + masks[i];
  return WithConfiguration([&](INQ2Configuration* configuration) {
    CComBSTR text(joined);
    return configuration->put_FileGroupMask(index, text);
  });
}
HRESULT CNq2ConfigurationInterface::GetAutoUpdateInstallFlag(long& flag) {
  return GetLong(&INQ2Configuration::get_AutoUpdateInstallFlag, flag);
}
HRESULT CNq2ConfigurationInterface::SetAutoUpdateInstallFlag(long flag) {
  return PutLong(&INQ2Configuration::put_AutoUpdateInstallFlag, flag);
}
HRESULT CNq2ConfigurationInterface::GetAutoUpdateUrl(std::u16string& url) {
  return GetText(&INQ2Configuration::get_AutoUpdateUrl, url);
}
HRESULT CNq2ConfigurationInterface::SetAutoUpdateUrl(const std::u16string& url) {
  return PutText(&INQ2Configuration::put_AutoUpdateUrl, url);
}
HRESULT CNq2ConfigurationInterface::GetProxyServerName(std::u16string& name) {
  return GetText(&INQ2Configuration::get_ProxyServerName, name);
}
HRESULT CNq2ConfigurationInterface::SetProxyServerName(const std::u16string& name) {
  return PutText(&INQ2Configuration::put_ProxyServerName, name);
}
HRESULT CNq2ConfigurationInterface::GetProxyUserName(std::u16string& name) {
  return GetText(&INQ2Configuration::get_ProxyUserName, name);
}
HRESULT CNq2ConfigurationInterface::SetProxyUserName(const std::u16string& name) {
  return PutText(&INQ2Configuration::put_ProxyUserName, name);
}
HRESULT CNq2ConfigurationInterface::GetProxyPassword(std::u16string& password) {
  // Not done through GetText, which would free the agent's string without wiping it.
  return WithConfiguration([&](INQ2Configuration* configuration) {
    CComBSTR read;
    const HRESULT hr = configuration->get_ProxyPassword(&read);
    if (SUCCEEDED(hr)) password = read.str();
    // Must follow the copy into `password` and come before the wrapper frees the string. The size
    // is in bytes, two for each character, so 8 characters wipe 16 bytes. SecureZeroMemory is used
    // because an ordinary memset just before a free may be optimized away. An empty string is
    // skipped, and the caller's copy is the caller's to wipe.
    if (read.Length()) SecureZeroMemory(static_cast<BSTR>(read), read.ByteLength());
    return hr;
  });
}
HRESULT CNq2ConfigurationInterface::SetProxyPassword(const std::u16string& password) {
  return WithConfiguration([&](INQ2Configuration* configuration) {
    CComBSTR text(password);
    const HRESULT hr = configuration->put_ProxyPassword(text);
    // Wiped whether or not the agent took the password, but only after the call that reads it. The
    // caller's own string is const and stays as it is.
    if (text.Length()) SecureZeroMemory(static_cast<BSTR>(text), text.ByteLength());
    return hr;
  });
}
HRESULT CNq2ConfigurationInterface::GetVSSMode(long& mode) { return GetLong(&INQ2Configuration::get_VSSMode, mode); }
HRESULT CNq2ConfigurationInterface::SetVSSMode(long mode) { return PutLong(&INQ2Configuration::put_VSSMode, mode); }
HRESULT CNq2ConfigurationInterface::GetWizardOnStart(bool& show) {
  // The property is a LONG although it means yes or no, so GetBool doesn't fit.
  LONG read = 0;
  const HRESULT hr =
      WithConfiguration([&](INQ2Configuration* configuration) { return configuration->get_WizardOnStart(&read); });
  // A stored 2 shows as true; a failure shows as false whatever `show` held before.
  show = SUCCEEDED(hr) && read != 0;
  return hr;
}
HRESULT CNq2ConfigurationInterface::SetWizardOnStart(bool show) {
  return PutLong(&INQ2Configuration::put_WizardOnStart, show ? 1 : 0);
}

HRESULT CNq2ConfigurationInterface::GetLogDestination(long& destination) {
  CComPtr<INQ2Log> log;
  if (HRESULT hr = GetAgentLog(&log); FAILED(hr)) return hr;
  // The settings are loaded before the destination is asked for. A failed load ends the call with
  // `destination` untouched.
  if (HRESULT hr = log->LoadSettings(); FAILED(hr)) return hr;
  LONG read = 0;
  const HRESULT hr = log->get_Destination(&read);
  if (SUCCEEDED(hr)) destination = read;
  return hr;
}

HRESULT CNq2ConfigurationInterface::SetLogDestination(long destination) {
  CComPtr<INQ2Log> log;
  if (HRESULT hr = GetAgentLog(&log); FAILED(hr)) return hr;
  // Load, change, save, in this order. Each failure returns at once, so a refused destination is
  // never followed by a save.
  if (HRESULT hr = log->LoadSettings(); FAILED(hr)) return hr;
  // Replaces the whole set of bits, unlike PutBit: to log to the local database and the log file,
  // the caller passes 1 + 4 = 5.
  if (HRESULT hr = log->put_Destination(static_cast<LONG>(destination)); FAILED(hr)) return hr;
  // The result of the save is the result of the call, so success means that the change was both
  // taken and saved.
  return log->SaveSettings();
}
