// The simulated machine: one folder, the prefix, named by CALVORIX_PREFIX
// (default ~/.calvorix). Every process of the suite finds its registry,
// drives, sockets and logs there.
#pragma once

#include <filesystem>
#include <string>

#include "win/types.h"

namespace win {

// The prefix folder (not created here).
std::filesystem::path PrefixRoot();
// A folder or file below the prefix: PrefixPath("registry"), PrefixPath("run") ...
std::filesystem::path PrefixPath(const std::string& relative);

// The Windows identity of the calling Linux user. root is the administrator
// and the account services run as (LocalSystem, S-1-5-18); any other user is
// an ordinary account whose SID ends in 1000 + its uid, an administrator of
// the machine when the prefix's file of administrators (root's alone) names
// it: the account a person logs on at the console with.
struct UserIdentity {
  unsigned uid;
  std::u16string sid;   // "S-1-5-18" or "S-1-5-21-…-<rid>"
  std::u16string name;  // "SYSTEM" for root, else the login name
  bool is_administrator;
};
UserIdentity IdentityOfUid(unsigned uid);
// The prefix's list of administrators besides root, a login name a line.
std::filesystem::path AdministratorsFile();
// Names `name` in that list unless it is there already (root only: the
// list counts only as root's file).
DWORD AddAdministrator(const std::string& name);
const UserIdentity& CurrentUser();
// Whether this process holds the administrator's rights (it runs as root).
// An administrator's own processes run with an ordinary account's host
// rights, as a Windows administrator's do until elevated: what needs more
// goes through the machine's elevation broker.
bool CurrentProcessElevated();

}  // namespace win
