// CToolServerModule: the module frame an in-process tool server exports
// through DllGetClassObject, DllCanUnloadNow, DllRegisterServer and
// DllUnregisterServer. It keeps each class object from its first request
// to the module's end, answers unloading from the module's lock count (held
// by every live tool object and by LockServer), and registers the server
// from its description: the AppID and its module key, each class's ProgIDs
// and CLSID key (in-process, "Apartment", AppID, TypeLib) in object-map
// order, then the type library.
#pragma once

#include <mutex>
#include <vector>

#include "common/toolframe/ToolServer.h"
#include "win/com.h"

class CToolServerModule {
 public:
  explicit CToolServerModule(const ToolServerDescription& server);
  ~CToolServerModule();
  CToolServerModule(const CToolServerModule&) = delete;
  CToolServerModule& operator=(const CToolServerModule&) = delete;

  HRESULT GetClassObject(REFCLSID clsid, REFIID iid, void** object);
  HRESULT CanUnloadNow() const;
  HRESULT RegisterServer() const;
  HRESULT UnregisterServer() const;

 private:
  HRESULT Update(bool do_register) const;

  const ToolServerDescription& m_server;
  std::mutex m_lock;  // class objects are made once, under it
  std::vector<IClassFactory*> m_classObjects;
};

// The machine path of the library this frame is linked into.
std::u16string ToolServerModulePath();
// The library's module handle (its load address), for GetModuleFileNameW.
HMODULE ToolServerModuleHandle();
