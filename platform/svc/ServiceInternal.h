// What the service manager and a service's dispatcher share: where a
// service's status, arguments and control socket live under run/services/,
// and the status record every process reads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "HostCalls.h"
#include "win/svc.h"

namespace win::svc::internal {

inline const std::u16string kServicesKey = u"SYSTEM\\CurrentControlSet\\Services";

// The status file: the service's SERVICE_STATUS_PROCESS and whether its
// dispatcher is listening.
struct StatusRecord {
  DWORD magic;  // kStatusMagic
  DWORD dispatcher_ready;
  SERVICE_STATUS_PROCESS status;
};
inline constexpr DWORD kStatusMagic = 0x53565343;  // "CSVS"

std::filesystem::path ServiceFolder();
std::filesystem::path StatusFile(const std::u16string& name);
std::filesystem::path SocketFile(const std::u16string& name);
std::filesystem::path ArgumentsFile(const std::u16string& name);

// False when there is no readable record.
bool ReadStatusRecord(const std::u16string& name, StatusRecord* record);
// Written whole (temporary file and rename) so readers never see half.
bool WriteStatusRecord(const std::u16string& name, const StatusRecord& record);

using win::host::ProcessAlive;
// The service is marked for delete and stopped: remove its key and files.
void RemoveIfMarked(const std::u16string& name);

}  // namespace win::svc::internal
