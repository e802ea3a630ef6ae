// The custom actions on the support driver: its service "TrevFS" (create
// or take over, start, stop with the driver's unload notice, delete, and a
// service of that name from before the installation kept and put back by
// the installation's rollback and by the removal), its file in the
// system's drivers folder and its catalog.
#include <cstdlib>
#include <string>
#include <vector>

#include "engine/volume/defragapi/include/DefragApi.h"
#include "install/actions/CatalogAdmin.h"
#include "install/actions/InstallerActions.h"
#include "install/actions/ServiceControl.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

constexpr const char16_t* kDriverService = u"TrevFS";
constexpr const char16_t* kDriverServiceKey = u"System\\CurrentControlSet\\Services\\TrevFS";
constexpr const char16_t* kCatalogName = u"trevfs.cat";

std::u16string SystemDirectory() {
  WCHAR buffer[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return std::u16string(buffer, length);
}

// The saved configuration of a driver service that was there before the
// installation: "R1" or "R0" (running or not), then one
// "|<name>:<type>:<data>" a value of its key, name and data in hex, so that
// the text passes through properties and the journal unchanged.
constexpr const char16_t* kSavedServiceProperty = u"TREVFSBEFORE";
// The installed service keeps that text in this value of its own key, for
// the removal to put the earlier service back: it lives exactly as long as
// the service the suite took over.
constexpr const char16_t* kSavedServiceValue = u"TrevFSBefore";

std::u16string Hex(const BYTE* bytes, std::size_t size) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  std::u16string text;
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 15]);
  }
  return text;
}

bool Unhex(const std::u16string& text, std::vector<BYTE>* bytes) {
  if (text.size() % 2) return false;
  const auto digit = [](char16_t c) -> int {
    return c >= u'0' && c <= u'9' ? c - u'0' : c >= u'a' && c <= u'f' ? c - u'a' + 10 : -1;
  };
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = digit(text[i]), low = digit(text[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes->push_back(static_cast<BYTE>(high * 16 + low));
  }
  return true;
}

struct SavedValue {
  std::u16string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

// The values of the driver service's key; false when there is no service.
bool ReadServiceValues(std::vector<SavedValue>* values) {
  win::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverServiceKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS) return false;
  for (DWORD i = 0;; ++i) {
    WCHAR name[256];
    DWORD size = 256;
    if (RegEnumValueW(key.Get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    SavedValue value;
    value.name.assign(name, size);
    if (win::registry::ReadRaw(key.Get(), value.name.c_str(), &value.type, &value.data) == ERROR_SUCCESS)
      values->push_back(std::move(value));
  }
  for (const auto& value : *values)
    if (value.name == u"Type") return true;
  return false;
}

bool ServiceRunning(const char16_t* name) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  win::UniqueServiceHandle service(manager.Get() ? OpenServiceW(manager.Get(), name, SERVICE_QUERY_STATUS) : nullptr);
  SERVICE_STATUS status{};
  return service.Get() && QueryServiceStatus(service.Get(), &status) && status.dwCurrentState != SERVICE_STOPPED;
}

bool ParseSaved(const std::u16string& text, bool* running, std::vector<SavedValue>* values) {
  if (text.size() < 2 || text[0] != u'R') return false;
  *running = text[1] == u'1';
  for (std::size_t at = text.find(u'|'); at != std::u16string::npos;) {
    const std::size_t end = text.find(u'|', at + 1);
    const std::u16string entry = text.substr(at + 1, end == std::u16string::npos ? std::u16string::npos : end - at - 1);
    at = end;
    const std::size_t first = entry.find(u':'), second = entry.find(u':', first + 1);
    if (first == std::u16string::npos || second == std::u16string::npos) return false;
    SavedValue value;
    std::vector<BYTE> name;
    if (!Unhex(entry.substr(0, first), &name) || name.size() % 2 || !Unhex(entry.substr(second + 1), &value.data))
      return false;
    value.name.assign(reinterpret_cast<const char16_t*>(name.data()), name.size() / 2);
    value.type = static_cast<DWORD>(
        std::strtoul(std::string(entry.begin() + first + 1, entry.begin() + second).c_str(), nullptr, 10));
    values->push_back(std::move(value));
  }
  return true;
}

// The whole of CustomActionData, however long ("" when there is none).
std::u16string ActionData(MSIHANDLE install) {
  DWORD size = 0;
  WCHAR none[1] = {};
  if (MsiGetPropertyW(install, u"CustomActionData", none, &size) != ERROR_MORE_DATA) return {};
  std::u16string buffer(size + 1, u'\0');
  DWORD room = size + 1;
  if (MsiGetPropertyW(install, u"CustomActionData", buffer.data(), &room) != ERROR_SUCCESS) return {};
  buffer.resize(room);
  return buffer;
}

// The text kept in the installed service's key; empty when it took over
// no earlier service.
std::u16string SavedInServiceKey() {
  win::UniqueKey key;
  std::u16string saved;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverServiceKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS ||
      win::registry::ReadString(key.Get(), kSavedServiceValue, saved) != ERROR_SUCCESS)
    return {};
  return saved;
}

// Whether the service names a driver file other than the suite's: an
// earlier service that a removal cut short had put back already.
bool NamesAnotherDriverFile() {
  std::u16string image;
  win::UniqueKey key;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverServiceKey, 0, KEY_READ, key.Put()) != ERROR_SUCCESS ||
      win::registry::ReadString(key.Get(), u"ImagePath", image) != ERROR_SUCCESS || image.empty())
    return false;
  std::u16string file = image.substr(image.find_last_of(u"\\/") + 1);
  for (char16_t& c : file)
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  return file != u"trevfs.sys";
}

// Puts back the service `saved` describes: stopped first, its key given
// back exactly the values it had (those set before the others go, the
// kept text last, so that a run cut short and made again puts it back
// again), and started again if it ran.
UINT PutBackService(MSIHANDLE install, const std::u16string& action, const std::u16string& saved) {
  bool running = false;
  std::vector<SavedValue> values;
  if (!ParseSaved(saved, &running, &values)) {
    LogActionFailure(install, action + u" : saved service", ERROR_INVALID_DATA);
    return kActionSucceeded;
  }
  CServiceControl services;
  if (DWORD error = services.Open(); error != ERROR_SUCCESS) {
    LogActionFailure(install, action + u" : Open", error);
    return kActionSucceeded;
  }
  services.Stop(kDriverService);
  win::UniqueKey key;
  if (DWORD error = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kDriverServiceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                    key.Put(), nullptr);
      error != ERROR_SUCCESS) {
    LogActionFailure(install, action + u" : Open key", error);
    return kActionSucceeded;
  }
  for (const auto& value : values)
    if (DWORD error = RegSetValueExW(key.Get(), value.name.c_str(), 0, value.type, value.data.data(),
                                     static_cast<DWORD>(value.data.size()));
        error != ERROR_SUCCESS)
      LogActionFailure(install, action + u" : Set " + value.name, error);
  std::vector<SavedValue> now;
  ReadServiceValues(&now);
  const auto was_there = [&values](const std::u16string& name) {
    for (const auto& before : values)
      if (before.name == name) return true;
    return false;
  };
  for (const auto& value : now)
    if (value.name != kSavedServiceValue && !was_there(value.name)) RegDeleteValueW(key.Get(), value.name.c_str());
  if (!was_there(kSavedServiceValue)) RegDeleteValueW(key.Get(), kSavedServiceValue);
  if (running) {
    if (DWORD error = services.Start(kDriverService); error != ERROR_SUCCESS)
      LogActionFailure(install, action + u" : StartService", error);
  }
  return kActionSucceeded;
}

}  // namespace

// The suite runs without its driver, so a driver service that cannot be
// made does not stop the installation: the user is shown the failure, the
// log keeps it, and self-diagnostics reports the driver's registration and
// offers its repair.
//
// A service of that name that was there before (its configuration in
// CustomActionData, from TREVFSBEFORE) is taken over for the suite's
// driver, its configuration kept in its key for the removal to put back.
INSTALLER_ACTION InstallTrevFS(MSIHANDLE install) {
  const std::u16string saved = ActionData(install);
  CServiceControl services;
  if (DWORD error = services.Open(); error != ERROR_SUCCESS) {
    ShowInstallerMessage(install, u"Error in InstallTrevFS");
    LogActionFailure(install, u"InstallTrevFS : Open", error);
    return kActionSucceeded;
  }
  DWORD created = services.CreateDriverService(kDriverService, kDriverService, kDriverServiceKey);
  if (created != ERROR_SUCCESS && created != ERROR_SERVICE_EXISTS) {
    ShowInstallerMessage(install, u"Could not create TrevFS");
    LogActionFailure(install, u"InstallTrevFS : CreateDriver", created);
    return kActionSucceeded;
  }
  if (created == ERROR_SERVICE_EXISTS) {
    if (UINT stopped = StopTrevFS(install); stopped != kActionSucceeded)
      LogActionFailure(install, u"InstallTrevFS : StopTrevFS", stopped);
    if (!saved.empty()) {
      if (LSTATUS error = win::registry::SetString(HKEY_LOCAL_MACHINE, kDriverServiceKey, kSavedServiceValue, saved);
          error != ERROR_SUCCESS)
        LogActionFailure(install, u"InstallTrevFS : SaveService", static_cast<DWORD>(error));
    }
    if (DWORD error =
            services.TakeOverDriverService(kDriverService, kDriverService, kDriverServiceKey, kSavedServiceValue);
        error != ERROR_SUCCESS) {
      ShowInstallerMessage(install, u"Could not create TrevFS");
      LogActionFailure(install, u"InstallTrevFS : TakeOverDriver", error);
      return kActionSucceeded;
    }
  }
  if (DWORD error = services.SetServiceGroup(kDriverService, u"file system"); error != ERROR_SUCCESS) {
    ShowInstallerMessage(install, u"Could not set group type for TrevFS");
    LogActionFailure(install, u"InstallTrevFS : SetGroupType", error);
  }
  if (DWORD error = services.SetStartType(kDriverService, SERVICE_AUTO_START); error != ERROR_SUCCESS) {
    ShowInstallerMessage(install, u"Could not set start type for TrevFS");
    LogActionFailure(install, u"InstallTrevFS : SetStartType", error);
  }
  return kActionSucceeded;
}

INSTALLER_ACTION StartTrevFS(MSIHANDLE install) {
  CServiceControl services;
  if (DWORD error = services.Open(); error != ERROR_SUCCESS) {
    ShowInstallerMessage(install, u"Error in StartTrevFS");
    LogActionFailure(install, u"StartTrevFS : Open", error);
    return ERROR_INSTALL_FAILURE;
  }
  // A driver loaded already (a device of it opened earlier) counts as started.
  if (DWORD error = services.Start(kDriverService); error != ERROR_SUCCESS && error != ERROR_SERVICE_ALREADY_RUNNING)
    LogActionFailure(install, u"StartTrevFS : StartService", error);
  return kActionSucceeded;
}

INSTALLER_ACTION StopTrevFS(MSIHANDLE install) {
  if (DWORD error = DefragUnloadIntent(); error != ERROR_SUCCESS)
    LogActionFailure(install, u"StopTrevFS : DefragUnloadIntent", error);
  CServiceControl services;
  if (DWORD error = services.Open(); error != ERROR_SUCCESS) {
    ShowInstallerMessage(install, u"Error in StopTrevFS");
    LogActionFailure(install, u"StopTrevFS : Open", error);
    return ERROR_INSTALL_FAILURE;
  }
  if (DWORD error = services.Stop(kDriverService); error != ERROR_SUCCESS)
    LogActionFailure(install, u"StopTrevFS : StopService", error);
  return kActionSucceeded;
}

// The service goes, or, where the installation took over an earlier
// service, that service is put back as it was. The boot-time pass's state
// file goes with the suite's driver either way.
INSTALLER_ACTION RemoveTrevFS(MSIHANDLE install) {
  if (std::u16string system = SystemDirectory(); !system.empty()) DeleteFileW((system + u"\\RuDizeState").c_str());
  if (const std::u16string saved = SavedInServiceKey(); !saved.empty())
    return PutBackService(install, u"RemoveTrevFS", saved);
  // Put back already by a removal cut short and made again: it stays.
  if (NamesAnotherDriverFile()) return kActionSucceeded;
  CServiceControl services;
  if (DWORD error = services.Open(); error != ERROR_SUCCESS) {
    ShowInstallerMessage(install, u"Error in RemoveTrevFS");
    LogActionFailure(install, u"RemoveTrevFS : Open", error);
    return ERROR_INSTALL_FAILURE;
  }
  if (DWORD error = services.Delete(kDriverService); error != ERROR_SUCCESS)
    LogActionFailure(install, u"RemoveTrevFS : DeleteDriver", error);
  return kActionSucceeded;
}

// Immediate, before the installation changes the driver service: a service
// of that name that is there already is written to TREVFSBEFORE as it is,
// for the rollback of InstallTrevFS to put back.
INSTALLER_ACTION SaveTrevFS(MSIHANDLE install) {
  std::vector<SavedValue> values;
  if (!ReadServiceValues(&values)) return kActionSucceeded;
  std::u16string saved = ServiceRunning(kDriverService) ? u"R1" : u"R0";
  for (const auto& value : values) {
    const std::string type = std::to_string(value.type);
    saved += u"|" + Hex(reinterpret_cast<const BYTE*>(value.name.data()), value.name.size() * 2) + u":" +
             std::u16string(type.begin(), type.end()) + u":" + Hex(value.data.data(), value.data.size());
  }
  MsiSetPropertyW(install, kSavedServiceProperty, saved.c_str());
  return kActionSucceeded;
}

// The rollback of InstallTrevFS: without saved data the service was new and
// goes as RemoveTrevFS takes it; with the data of a service that was there
// before, that service is put back exactly as it was.
INSTALLER_ACTION RestoreTrevFS(MSIHANDLE install) {
  const std::u16string saved = ActionData(install);
  if (saved.empty()) return RemoveTrevFS(install);
  return PutBackService(install, u"RestoreTrevFS", saved);
}

INSTALLER_ACTION CopyDriverFile(MSIHANDLE install) {
  std::u16string folder;
  if (UINT error = ReadProperty(install, u"CustomActionData", folder); error != ERROR_SUCCESS) {
    LogActionFailure(install, u"CopyDriverFile : MsiGetProperty", error);
    return ERROR_INSTALL_FAILURE;
  }
  const std::u16string source = folder + u"TrevFS\\TrevFS.sys";
  WCHAR buffer[MAX_PATH] = {};
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) {
    LogActionFailure(install, u"CopyDriverFile : GetSystemDirectory", GetLastError());
    return ERROR_INSTALL_FAILURE;
  }
  const std::u16string destination = std::u16string(buffer, length) + u"\\drivers\\TrevFS.sys";
  // A read-only copy from before is replaced all the same.
  SetFileAttributesW(destination.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!CopyFileW(source.c_str(), destination.c_str(), FALSE)) {
    LogActionFailure(install, u"CopyDriverFile : CopyFile from " + source + u" to " + destination, GetLastError());
    return ERROR_INSTALL_FAILURE;
  }
  return kActionSucceeded;
}

INSTALLER_ACTION DriverCatalogReg(MSIHANDLE install) {
  if (IsWindows2000()) return kActionSucceeded;
  std::u16string folder;
  if (UINT error = ReadProperty(install, u"CustomActionData", folder); error != ERROR_SUCCESS) {
    LogActionFailure(install, u"DriverCatalogReg : MsiGetProperty", error);
    return kActionSucceeded;
  }
  const std::u16string catalog = folder + u"TrevFS\\" + kCatalogName;
  CCatalogAdmin admin;
  HCATADMIN context = nullptr;
  if (!admin.Loaded() || !admin.m_acquire(&context, &DRIVER_ACTION_VERIFY, 0)) {
    LogActionFailure(install, u"CryptCATAdminAcquireContext", GetLastError());
    return kActionSucceeded;
  }
  HCATINFO added = admin.m_add(context, catalog.c_str(), kCatalogName, 0);
  if (!added) {
    LogActionFailure(install, u"CryptCATAdminAddCatalog", GetLastError());
    admin.m_releaseContext(context, 0);
    return kActionSucceeded;
  }
  if (!admin.m_releaseCatalog(context, added, 0)) {
    LogActionFailure(install, u"CryptCATAdminReleaseCatalogContext", GetLastError());
    admin.m_releaseContext(context, 0);
    return kActionSucceeded;
  }
  if (!admin.m_releaseContext(context, 0)) {
    LogActionFailure(install, u"CryptCATAdminReleaseContext", GetLastError());
    return kActionSucceeded;
  }
  LogActionValue(install, u"Catalog file for TrevFS driver was registered successfully. Status", TRUE);
  return kActionSucceeded;
}

INSTALLER_ACTION DriverCatalogUnreg(MSIHANDLE install) {
  if (IsWindows2000()) return kActionSucceeded;
  CCatalogAdmin admin;
  HCATADMIN context = nullptr;
  if (!admin.Loaded() || !admin.m_acquire(&context, &DRIVER_ACTION_VERIFY, 0)) {
    LogActionFailure(install, u"CryptCATAdminAcquireContext", GetLastError());
    return kActionSucceeded;
  }
  if (!admin.m_remove(context, kCatalogName, 0)) {
    LogActionFailure(install, u"CryptCATAdminRemoveCatalog", GetLastError());
    admin.m_releaseContext(context, 0);
    return kActionSucceeded;
  }
  if (!admin.m_releaseContext(context, 0)) {
    LogActionFailure(install, u"CryptCATAdminReleaseContext", GetLastError());
    return kActionSucceeded;
  }
  LogActionValue(install, u"Catalog file for TrevFS driver was unregistered successfully. Status", TRUE);
  return kActionSucceeded;
}
