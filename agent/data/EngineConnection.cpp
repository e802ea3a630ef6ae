/*
 * Creates and secures the proxy in a local pointer and hands it over only after both steps
 * succeed, so a failure leaves the caller's pointer empty.
 */
#include "EngineConnection.h"

#include "win/com.h"

HRESULT ConnectDriveManager(win::atl::CComPtr<IDriveManager>& manager) {
  manager.Release();
  win::atl::CComPtr<IDriveManager> connected;
  HRESULT hr = connected.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) return hr;
  hr = CoSetProxyBlanket(connected, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) return hr;
  manager = connected;
  return S_OK;
}
