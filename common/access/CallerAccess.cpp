// Caller rights of the engine's COM calls (see CallerAccess.h).
#include "common/access/CallerAccess.h"

#include "common/access/ProcessRights.h"
#include "win/com.h"
#include "win/prefix.h"

HRESULT CheckCallerMayChangeState() {
  win::com::CallerInfo caller{};
  if (!win::com::CurrentCaller(&caller)) return S_OK;
  return win::IdentityOfUid(caller.uid).is_administrator ? S_OK : E_ACCESSDENIED;
}

HRESULT CheckCallerMayRead() {
  win::com::CallerInfo caller{};
  if (!win::com::CurrentCaller(&caller)) return S_OK;
  return win::IdentityOfUid(caller.uid).sid.empty() ? E_ACCESSDENIED : S_OK;
}

unsigned CallerAccount() {
  win::com::CallerInfo caller{};
  return win::com::CurrentCaller(&caller) ? caller.uid : win::CurrentUser().uid;
}

bool CallerMayActFor(unsigned account) {
  const unsigned caller = CallerAccount();
  return caller == account || caller == win::CurrentUser().uid || win::IdentityOfUid(caller).is_administrator;
}

bool CallerHoldsAdministratorRights() {
  win::com::CallerInfo caller{};
  if (!win::com::CurrentCaller(&caller)) return ProcessHoldsAdministratorRights();
  // Only a process running as the administrator holds the rights; an
  // administrator's other processes are told apart by nothing else.
  return caller.uid == 0;
}

std::u16string CallerAccountSid() {
  win::com::CallerInfo caller{};
  return win::com::CurrentCaller(&caller) ? win::IdentityOfUid(caller.uid).sid : ProcessAccountSid();
}

bool CallFromThisProcess() {
  win::com::CallerInfo caller{};
  return !win::com::CurrentCaller(&caller);
}
