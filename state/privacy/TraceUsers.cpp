// The users the trace eraser works on (see TraceUsers.h).
#include "state/privacy/TraceUsers.h"

#include "state/base/UserProfiles.h"

namespace {

// Local system, local service, network service: their keys are loaded but
// they are never cleaned.
const std::set<std::u16string> kServiceAccounts = {u"S-1-5-18", u"S-1-5-19", u"S-1-5-20"};

}  // namespace

std::vector<ProfileFolders> EnumerateTraceUsers() { return EnumerateProfilesLoggedOnLast(kServiceAccounts); }

std::vector<ProfileFolders> EnumerateTraceUsers(const std::function<bool(const std::u16string&)>& may_open) {
  return EnumerateProfilesLoggedOnLast(kServiceAccounts, may_open);
}
