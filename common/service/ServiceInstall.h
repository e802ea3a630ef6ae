// Registering a program as a service of the machine, as the engine and the
// agent both do: the AppID values that make COM start the program as the
// service, and the service's entry in the service manager (an own process
// started on demand, depending on the RPC service, never interactive).
#pragma once

#include <string>

#include "win/types.h"

namespace servicesetup {

// Under HKCR\AppID\<app_id>: removes "LocalService"; when `as_service`,
// writes "LocalService" = `service_name` and "ServiceParameters" =
// "-Service".
HRESULT WriteServiceAppIdValues(const char16_t* app_id, const char16_t* service_name, bool as_service);

bool IsServiceInstalled(const char16_t* service_name);
// Creates the service for the program at `path` unless it exists; a failure
// is shown in a message box titled with the service's name.
bool InstallService(const char16_t* service_name, const std::u16string& path);
// Stops (without waiting) and deletes the service when it exists.
bool UninstallService(const char16_t* service_name);

}  // namespace servicesetup
