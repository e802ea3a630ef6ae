// Locating the prefix and the identity of the calling user.
#include "win/prefix.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "win/text.h"

namespace win {

std::filesystem::path PrefixRoot() {
  if (const char* env = std::getenv("CALVORIX_PREFIX"); env && *env) return std::filesystem::path(env);
  const char* home = std::getenv("HOME");
  if (!home || !*home) {
    if (const passwd* pw = ::getpwuid(::getuid())) home = pw->pw_dir;
  }
  return std::filesystem::path(home ? home : "/tmp") / ".calvorix";
}

std::filesystem::path PrefixPath(const std::string& relative) { return PrefixRoot() / relative; }

// The machine part of ordinary users' SIDs; fixed so that a prefix stays
// valid when it is copied.
static constexpr char kMachineSid[] = "S-1-5-21-1847392017-2847163050-3381920471";

UserIdentity IdentityOfUid(unsigned uid) {
  UserIdentity id;
  id.uid = uid;
  if (uid == 0) {
    id.sid = u"S-1-5-18";
    id.name = u"SYSTEM";
    id.is_administrator = true;
    return id;
  }
  id.sid = FromUtf8(std::string(kMachineSid) + "-" + std::to_string(1000 + uid));
  passwd pw;
  passwd* result = nullptr;
  char buffer[4096];
  if (::getpwuid_r(uid, &pw, buffer, sizeof buffer, &result) == 0 && result)
    id.name = FromUtf8(result->pw_name);
  else
    id.name = FromUtf8("user" + std::to_string(uid));
  id.is_administrator = false;
  return id;
}

const UserIdentity& CurrentUser() {
  static const UserIdentity id = IdentityOfUid(::geteuid());
  return id;
}

}  // namespace win
