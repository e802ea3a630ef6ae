// CPrevUpdaterInterface: the update server's update object, one per server
// process (a singleton). CheckForUpdate starts one update run (CUpdateRun)
// on a thread of its own with the settings of the caller's settings object
// and returns once that thread holds the object; the run's outcome is not
// reported to the caller.
//
// What a caller hands over is checked before a thread starts: the process
// ids must be a VT_ARRAY | VT_I4 of at most kMaxProcessIds elements (any
// other array, or a longer one, is E_INVALIDARG), and while a run is under
// way a second call answers busy (HRESULT_FROM_WIN32(ERROR_BUSY)): all
// runs share the object's one worker. Starting a run and changing the
// silent modes are for administrators (E_ACCESSDENIED to another account);
// anyone may read the modes.
#pragma once

#include <atomic>
#include <mutex>

#include "Nq2AutoUpd.h"
#include "autoupdate/common/UpdateRun.h"
#include "autoupdate/server/ServerFrontEnd.h"
#include "win/atl.h"

class CPrevUpdaterInterface
    : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<CPrevUpdaterInterface, INQ2AutoUpdInterface>,
                                      win::atl::ISupportErrorInfoImpl<INQ2AutoUpdInterface>> {
 public:
  using ProcessIds = DWORD[CUpdateRun::kMaxProcessIds];

  CPrevUpdaterInterface();
  ~CPrevUpdaterInterface() override;

  HRESULT STDMETHODCALLTYPE CheckForUpdate(IUnknown* settings, VARIANT process_ids) override;
  HRESULT STDMETHODCALLTYPE get_SilentInstall(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_SilentInstall(VARIANT_BOOL value) override;
  HRESULT STDMETHODCALLTYPE get_SilentNotify(VARIANT_BOOL* value) override;
  HRESULT STDMETHODCALLTYPE put_SilentNotify(VARIANT_BOOL value) override;

  // The ids of a VT_ARRAY | VT_I4 in their order, every slot after them
  // zero; E_INVALIDARG for any other type or more than ten elements.
  static HRESULT ReadProcessIds(const VARIANT& process_ids, ProcessIds& ids);

  // What the last run was given and how it ended, for the server's tests.
  struct CLastRun {
    DWORD ids[CUpdateRun::kMaxProcessIds] = {};
    bool ended = false;
  };
  CLastRun LastRun();

 private:
  struct CThreadStart;
  static DWORD WINAPI UpdateThreadProc(LPVOID parameter);
  void RunUpdate(INQ2AutoUpdIniInterface* settings, const ProcessIds& ids);

  std::atomic<VARIANT_BOOL> m_silentInstall{0};
  std::atomic<VARIANT_BOOL> m_silentNotify{0};
  std::atomic<bool> m_running{false};
  HANDLE m_startEvent;
  CServerFrontEnd m_frontEnd;
  CUpdateRun m_worker;
  std::mutex m_lastLock;
  CLastRun m_last;
};

// Whether an update run of this process is under way.
bool UpdateRunUnderWay();

// The singleton class factory of NQ2AutoUpdInterface.
IClassFactory* MakePrevUpdaterInterfaceFactory();
