// The users the trace eraser works on (see TraceUsers.h).
#include "state/privacy/TraceUsers.h"

#include "state/base/UserProfiles.h"

std::vector<ProfileFolders> EnumerateTraceUsers() {
  // Local system, local service, network service: their keys are loaded but
  // they are never cleaned.
  return EnumerateProfilesLoggedOnLast({u"S-1-5-18", u"S-1-5-19", u"S-1-5-20"});
}
