// What the running process itself holds: its account's SID and whether it
// runs with the administrator's rights. An administrator's programs run
// without those rights until they are elevated, as on Windows, so the
// account being an administrator says nothing about what the process may
// change.
#pragma once

#include <string>

// True when the process's token is elevated (TokenElevation).
bool ProcessHoldsAdministratorRights();
// The SID of the process's account as text ("S-1-5-21-…"); empty when the
// token cannot be read.
std::u16string ProcessAccountSid();
