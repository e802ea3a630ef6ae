// Locating the prefix and the identity of the calling user.
#include "win/prefix.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "platform/core/HostCalls.h"
#include "win/errors.h"
#include "win/text.h"

namespace win {

// A non-empty CALVORIX_PREFIX is used exactly as given; only the home folder fallbacks get the
// ".calvorix" part. Nothing is cached, so each call sees the environment as it stands then.
std::filesystem::path PrefixRoot() {
  if (const char* env = std::getenv("CALVORIX_PREFIX"); env && *env) return std::filesystem::path(env);
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
  }
  return std::filesystem::path(home ? home : "/tmp") / ".calvorix";
}

// `relative` must not begin with a slash: joining an absolute path replaces the root instead of
// extending it.
std::filesystem::path PrefixPath(const std::string& relative) { return PrefixRoot() / relative; }

// The machine part of ordinary users' SIDs; fixed so that a prefix stays
// valid when it is copied.
static constexpr char kMachineSid[] = "S-1-5-21-1847392017-2847163050-3381920471";

std::filesystem::path AdministratorsFile() { return PrefixRoot() / "administrators"; }

// The machine's administrators besides root are the accounts its
// "administrators" file names, one a line. Only a file of root's that no
// other account may write counts: anyone else could name themselves.
static std::vector<std::string> ListedAdministrators() {
  // O_NOFOLLOW refuses a symbolic link as the last path component, and O_NONBLOCK keeps a FIFO of
  // that name from stalling the open.
  const int fd = host::RetryAfterSignal(
      [] { return ::open(AdministratorsFile().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK); });
  if (fd < 0) return {};
  struct stat st {};
  std::string text;
  // The checks use the open descriptor, so they describe the very file that is read. A file
  // failing one of them, or of 65536 bytes or more, yields an empty list.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH)) &&
      st.st_size < 65536) {
    text.resize(static_cast<std::size_t>(st.st_size));
    text.resize(host::ReadFull(fd, text.data(), text.size()));
  }
  ::close(fd);
  std::vector<std::string> names;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) names.push_back(line);
  }
  return names;
}

static bool ListedAsAdministrator(const std::string& name) {
  const std::vector<std::string> names = ListedAdministrators();
  return std::find(names.begin(), names.end(), name) != names.end();
}

DWORD AddAdministrator(const std::string& name) {
  if (::geteuid() != 0) return ERROR_ACCESS_DENIED;
  if (name.empty() || name.find_first_of("\r\n") != std::string::npos) return ERROR_INVALID_PARAMETER;
  // A file that ListedAdministrators rejects reads as empty here, so the rewrite below does not
  // carry its names over.
  std::vector<std::string> names = ListedAdministrators();
  if (std::find(names.begin(), names.end(), name) != names.end()) return ERROR_SUCCESS;
  names.push_back(name);
  std::string text;
  for (const std::string& listed : names) text += listed + "\n";
  // Mode 0644 leaves out the group and other write bits, which ListedAdministrators would reject.
  return host::ReplaceFileContents(AdministratorsFile(), text, 0644);
}

UserIdentity IdentityOfUid(unsigned uid) {
  UserIdentity id;
  id.uid = uid;
  if (uid == 0) {
    id.sid = u"S-1-5-18";
    id.name = u"SYSTEM";
    id.is_administrator = true;
    return id;
  }
  // Uid 1000 ends in -2000. The offset keeps low uids out of the range below 1000.
  id.sid = FromUtf8(std::string(kMachineSid) + "-" + std::to_string(1000 + uid));
  passwd pw;
  passwd* result = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &result) == 0 && result)
    id.name = FromUtf8(result->pw_name);
  else
    id.name = FromUtf8("user" + std::to_string(uid));
  // An account without a passwd entry is never an administrator, even if its made-up "user<uid>"
  // name is listed.
  id.is_administrator = result && ListedAsAdministrator(result->pw_name);
  return id;
}

const UserIdentity& CurrentUser() {
  // Worked out once per process; a later change of effective uid shows in CurrentProcessElevated
  // but not here.
  static const UserIdentity id = IdentityOfUid(::geteuid());
  return id;
}

bool CurrentProcessElevated() { return ::geteuid() == 0; }

}  // namespace win
