// What a caller of the engine's COM objects may do, decided from the
// identity the platform's COM carries for the call (the peer credentials
// of the caller's connection), never from names the caller sends.
//
// Every account of the machine may read (list drives, fetch maps and
// statistics) and make its own requests (subscribe its own mailslot);
// everything that changes state (starting or stopping runs, changing
// settings, scheduling boot-time passes) needs an administrator. Calls from
// inside the engine process carry no caller and are the engine's own.
#pragma once

#include <string>

#include "win/types.h"

// S_OK for an administrator or a call from inside the engine, else
// E_ACCESSDENIED.
HRESULT CheckCallerMayChangeState();
// S_OK for any account of the machine, else E_ACCESSDENIED.
HRESULT CheckCallerMayRead();
// The calling account's uid: the COM caller's, or this process's own.
unsigned CallerAccount();
// Whether the caller may act on what the account `account` owns (its run,
// its results): an administrator, that account itself, or the account of
// this process (a call from inside it, or a client of the same account,
// whose object it is anyway).
bool CallerMayActFor(unsigned account);
// Whether the calling account holds the administrator's rights: a COM
// caller only when it runs as the administrator, a call from inside this
// process when the process's token is elevated (ProcessRights.h).
bool CallerHoldsAdministratorRights();
// The calling account's SID as text ("S-1-5-21-…").
std::u16string CallerAccountSid();
// True for a call from inside this process (no COM caller).
bool CallFromThisProcess();
