// The custom actions on the support driver: its service "TrevFS" (create
// or update, start, stop with the driver's unload notice, delete), its file
// in the system's drivers folder and its catalog.
#include <string>

#include "CatalogAdmin.h"
#include "DefragApi.h"
#include "InstallerActions.h"
#include "ServiceControl.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"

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

}  // namespace

// The suite runs without its driver, so a driver service that cannot be
// made does not stop the installation: the user is shown the failure, the
// log keeps it, and self-diagnostics reports the driver's registration and
// offers its repair.
INSTALLER_ACTION InstallTrevFS(MSIHANDLE install) {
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

INSTALLER_ACTION RemoveTrevFS(MSIHANDLE install) {
  CServiceControl services;
  if (DWORD error = services.Open(); error != ERROR_SUCCESS) {
    ShowInstallerMessage(install, u"Error in RemoveTrevFS");
    LogActionFailure(install, u"RemoveTrevFS : Open", error);
    return ERROR_INSTALL_FAILURE;
  }
  if (DWORD error = services.Delete(kDriverService); error != ERROR_SUCCESS)
    LogActionFailure(install, u"RemoveTrevFS : DeleteDriver", error);
  // The boot-time pass's state file goes with the driver.
  if (std::u16string system = SystemDirectory(); !system.empty())
    DeleteFileW((system + u"\\RuDizeState").c_str());
  return kActionSucceeded;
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
