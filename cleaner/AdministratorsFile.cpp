// Ownership checks of the cleaner's own files (see AdministratorsFile.h).
// The platform's file API carries no owners for folder drives, so the
// checks look at the host file behind the Windows path, without following
// a link at the last step.
#include "cleaner/AdministratorsFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>

#include "win/errors.h"
#include "win/fs.h"
#include "win/prefix.h"

namespace {

bool IsAdministrator(uid_t uid) { return win::IdentityOfUid(uid).is_administrator; }

}  // namespace

DWORD CheckAdministratorsFile(const std::u16string& path) {
  std::filesystem::path host;
  DWORD error = win::fs::HostPathOf(path, &host);
  if (error != ERROR_SUCCESS) return error;
  struct stat st {};
  if (::lstat(host.c_str(), &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (!IsAdministrator(st.st_uid) || (st.st_mode & (S_IWGRP | S_IWOTH))) return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

DWORD SecureFolderOf(const std::u16string& path) {
  std::filesystem::path host;
  DWORD error = win::fs::HostPathOf(path, &host);
  if (error != ERROR_SUCCESS) return error;
  const std::filesystem::path folder = host.parent_path();
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED;
  if (!S_ISDIR(st.st_mode) || !IsAdministrator(st.st_uid)) return ERROR_ACCESS_DENIED;
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) && ::chmod(folder.c_str(), (st.st_mode & 07777) & ~(S_IWGRP | S_IWOTH)) != 0)
    return ERROR_ACCESS_DENIED;
  return ERROR_SUCCESS;
}

bool IsAcceptablePath(const std::u16string& path) {
  return !path.empty() && path.size() < 32768 && path.find(u'"') == std::u16string::npos &&
         path.find(u'\0') == std::u16string::npos;
}
