// What the service manager and a service's dispatcher share: where a
// service's status, arguments and control socket live under run/services/,
// and the status record every process reads.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/core/HostCalls.h"
#include "win/handles.h"
#include "win/prefix.h"
#include "win/process.h"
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
// Held by every open handle to the service, in whatever process: a service
// marked for delete goes only when no process holds one.
std::unique_ptr<win::host::CLockFile> HoldHandle(const std::u16string& name);
bool NoHandleOpen(const std::u16string& name);

}  // namespace win::svc::internal

namespace win {

// A token of an account that is not the calling process's: what LogonUserW
// and WTSQueryUserToken give. `session` is the session a process started
// with it runs in (kNoSession: the starter's).
inline constexpr DWORD kNoSession = 0xFFFFFFFFu;
class CLogonToken : public KObject {
 public:
  explicit CLogonToken(UserIdentity account, DWORD session = kNoSession)
      : account_(std::move(account)), session_(session) {}
  const char* TypeName() const override { return "Token"; }
  const UserIdentity& Account() const { return account_; }
  DWORD Session() const { return session_; }

 private:
  UserIdentity account_;
  DWORD session_;
};

// The host account of a name; SYSTEM has no password and is no match.
bool AccountOfName(const std::u16string& name, UserIdentity* account);

}  // namespace win

namespace win::process::internal {

// CreateProcessW with `account`'s account and session (CreateProcessAsUserW).
BOOL CreateProcessFor(const LaunchRequest& account, LPCWSTR application_name, LPWSTR command_line,
                      LPSECURITY_ATTRIBUTES process_attributes, LPSECURITY_ATTRIBUTES thread_attributes,
                      BOOL inherit_handles, DWORD creation_flags, LPVOID environment, LPCWSTR current_directory,
                      LPSTARTUPINFOW startup_info, LPPROCESS_INFORMATION information);

}  // namespace win::process::internal
