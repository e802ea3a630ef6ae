// CPrevUpdaterInterface (see PrevUpdaterInterface.h).
#include "autoupdate/server/PrevUpdaterInterface.h"

#include <algorithm>

#include "autoupdate/common/AutoUpdIni.h"
#include "autoupdate/server/PrevUpdaterIniInterface.h"
#include "common/access/CallerAccess.h"
#include "common/translation/FormatArg.h"
#include "win/oleauto.h"
#include "win/strings.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

// Runs one update at a time on a background thread for a COM caller. CheckForUpdate checks the
// caller and the ids, claims m_running, marshals the settings interface into a stream and starts
// UpdateThreadProc. That thread unmarshals the settings, signals m_startEvent so that the caller
// can return, and does the work in RunUpdate, which loads the ini file and passes it to m_worker
// while m_frontEnd shows messages. The object's reference and g_runs are taken before the thread
// starts and given back as its last steps, so both cover the whole run.
constexpr char kUnableToConnect[] =
    "Unable to connect to the update site.  Make sure you have an Internet connection and your firewall/security "
    "software is not preventing PrevUpdater.exe from communicating with the update server.";

std::atomic<int> g_runs{0};  // update threads of the process

}  // namespace

bool UpdateRunUnderWay() { return g_runs > 0; }

// Handed to the update thread, which frees it.
struct CPrevUpdaterInterface::CThreadStart {
  ProcessIds ids = {};
  IStream* settings = nullptr;
  CPrevUpdaterInterface* owner = nullptr;
};

// The event is auto-reset and starts unsignalled, so one SetEvent releases one wait and the next
// run finds it clear. m_worker is given m_frontEnd, which therefore has to stay declared ahead of
// it in the class. If the event cannot be made, CheckForUpdate refuses to start a run.
CPrevUpdaterInterface::CPrevUpdaterInterface()
    : m_startEvent(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
      m_worker(m_frontEnd, "CUpdateWorker", kUnableToConnect) {}

CPrevUpdaterInterface::~CPrevUpdaterInterface() {
  if (m_startEvent) CloseHandle(m_startEvent);
}

HRESULT CPrevUpdaterInterface::ReadProcessIds(const VARIANT& process_ids, ProcessIds& ids) {
  // Cleared before the first check, so a refused array also leaves zeros and not stack contents.
  std::fill(std::begin(ids), std::end(ids), 0);
  // Only 32-bit integers are read as 32-bit integers.
  if (process_ids.vt != (VT_ARRAY | VT_I4) || !process_ids.parray) return E_INVALIDARG;
  SAFEARRAY* array = process_ids.parray;
  VARTYPE element = VT_EMPTY;
  LONG low = 0, high = -1;
  if (SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &element)) || element != VT_I4 ||
      FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high)))
    return E_INVALIDARG;
  // Computed in 64 bits because extreme bounds, such as -2147483648 to 2147483647, would overflow
  // a LONG. An empty array has high = low - 1, which gives 0 and skips the loop.
  const LONGLONG count = static_cast<LONGLONG>(high) - low + 1;
  if (count > CUpdateRun::kMaxProcessIds) return E_INVALIDARG;
  for (LONG index = low; index <= high; ++index) {
    LONG id = 0;
    if (FAILED(SafeArrayGetElement(array, &index, &id))) return E_INVALIDARG;
    // Slots count from zero whatever the lower bound: with bounds 5 to 7, index 6 fills slot 1.
    ids[index - low] = static_cast<DWORD>(id);
  }
  return S_OK;
}

HRESULT CPrevUpdaterInterface::CheckForUpdate(IUnknown* settings, VARIANT process_ids) {
  // A run installs a package and ends the processes it is given, with the
  // server's rights: the server an administrator started answers another
  // account too, which may ask for neither.
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  ProcessIds ids;
  if (HRESULT hr = ReadProcessIds(process_ids, ids); FAILED(hr)) return hr;
  if (!settings || !m_startEvent) return E_INVALIDARG;
  // One worker: a second run while one is under way is refused.
  bool idle = false;
  // The atomic exchange lets just one of two simultaneous callers through. Each failure after this
  // point has to set m_running back to false, or later calls would all be answered busy.
  if (!m_running.compare_exchange_strong(idle, true)) return HRESULT_FROM_WIN32(ERROR_BUSY);

  auto* start = new CThreadStart;
  std::copy(std::begin(ids), std::end(ids), std::begin(start->ids));
  start->owner = this;
  // A COM interface pointer is bound to the apartment it was obtained in, so it travels to the new
  // thread as a stream.
  HRESULT hr = CoMarshalInterThreadInterfaceInStream(IID_INQ2AutoUpdIniInterface, settings, &start->settings);
  if (FAILED(hr)) {
    delete start;
    m_running = false;
    return hr;
  }
  // The run holds the object, and so the server, until it ends.
  static_cast<INQ2AutoUpdInterface*>(this)->AddRef();
  // Counted before CreateThread because the new thread could finish and decrement the count before
  // that call returns.
  ++g_runs;
  HANDLE thread = CreateThread(nullptr, 0, &UpdateThreadProc, start, 0, nullptr);
  if (!thread) {
    start->settings->Release();
    delete start;
    m_running = false;
    --g_runs;
    static_cast<INQ2AutoUpdInterface*>(this)->Release();
    return E_FAIL;
  }
  CloseHandle(thread);
  // The thread sets the event whether or not it obtained the settings, so S_OK says only that the
  // thread got going, not that an update was found or even looked for.
  WaitForSingleObject(m_startEvent, INFINITE);
  return S_OK;
}

DWORD WINAPI CPrevUpdaterInterface::UpdateThreadProc(LPVOID parameter) {
  auto* start = static_cast<CThreadStart*>(parameter);
  CPrevUpdaterInterface* owner = start->owner;
  ProcessIds ids;
  std::copy(std::begin(start->ids), std::end(start->ids), std::begin(ids));
  // COM has to be initialised on this thread before the stream can be unmarshalled.
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  INQ2AutoUpdIniInterface* settings = nullptr;
  const HRESULT hr =
      CoGetInterfaceAndReleaseStream(start->settings, IID_INQ2AutoUpdIniInterface, reinterpret_cast<void**>(&settings));
  delete start;
  // Set on failure too, since the wait in CheckForUpdate has no timeout.
  SetEvent(owner->m_startEvent);
  if (SUCCEEDED(hr) && settings) {
    owner->RunUpdate(settings, ids);
    settings->Release();
  }
  {
    std::lock_guard<std::mutex> guard(owner->m_lastLock);
    owner->m_last.ended = true;
  }
  CoUninitialize();
  owner->m_running = false;
  --g_runs;
  // Must stay last: it may destroy the object along with its mutex and flags.
  static_cast<INQ2AutoUpdInterface*>(owner)->Release();
  return 0;
}

void CPrevUpdaterInterface::RunUpdate(INQ2AutoUpdIniInterface* settings, const ProcessIds& ids) {
  {
    std::lock_guard<std::mutex> guard(m_lastLock);
    std::copy(std::begin(ids), std::end(ids), std::begin(m_last.ids));
    m_last.ended = false;
  }
  LONG protocol = 0;
  if (FAILED(settings->get_Protocol(&protocol))) return;
  // Each mode is read once, so the worker and the front end agree even if a put call changes it
  // meanwhile.
  const bool silent_install = m_silentInstall != 0;
  const bool silent_notify = m_silentNotify != 0;
  m_worker.SetUseHttp(protocol == 1);
  m_worker.SetSilentInstall(silent_install);
  m_worker.SetSilentNotify(silent_notify);
  m_frontEnd.SetModes(silent_install, silent_notify);
  // A settings object of this server holds it for as long as the run does.
  m_frontEnd.SetOwnLocks(dynamic_cast<CPrevUpdaterIniInterface*>(settings) ? 2 : 1);
  const CTranslatable texts("Nq2AutoUpd");

  BSTR location = nullptr;
  if (FAILED(settings->get_IniFileName(&location))) {
    m_frontEnd.ShowMessage(texts.Translate("Cannot get the update ini file name.  Auto update cannot continue."));
    return;
  }
  const std::u16string named = win::TextUpToNul(location);
  SysFreeString(location);
  std::string ansi;
  CAutoUpdIni loaded;
  // Evaluated left to right: Load sees only a name that converted to ANSI and fits kMaxText. A
  // failure of any of the three gives the same message.
  if (!ToAnsiText(named, &ansi) || ansi.size() > CIniFile::kMaxText || !loaded.Load(ansi)) {
    m_frontEnd.ShowMessage(FormatArg(texts.Translate("Failed to open INI file %1."), named).Text());
    return;
  }
  DWORD installed = 0;
  if (!CUpdateRun::ReadCurrentVersion(loaded, &installed)) {
    m_frontEnd.ShowMessage(texts.Translate("Failed to read the current version from the registry."));
    return;
  }
  m_worker.Run(loaded, installed, ids);
  // The progress window outlives the run until its thread ends.
  m_frontEnd.EndRun();
}

// Returns a copy made under the lock, as the update thread may be writing the ids or the flag.
CPrevUpdaterInterface::CLastRun CPrevUpdaterInterface::LastRun() {
  std::lock_guard<std::mutex> guard(m_lastLock);
  return m_last;
}

HRESULT CPrevUpdaterInterface::get_SilentInstall(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = m_silentInstall;
  return S_OK;
}

HRESULT CPrevUpdaterInterface::put_SilentInstall(VARIANT_BOOL value) {
  // The one object of the server decides how every run asks its user.
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  // RunUpdate copies the modes when it begins, so a change made later in a run applies to the next
  // one.
  m_silentInstall = value;
  return S_OK;
}

HRESULT CPrevUpdaterInterface::get_SilentNotify(VARIANT_BOOL* value) {
  if (!value) return E_POINTER;
  *value = m_silentNotify;
  return S_OK;
}

HRESULT CPrevUpdaterInterface::put_SilentNotify(VARIANT_BOOL value) {
  if (HRESULT hr = CheckCallerMayChangeState(); FAILED(hr)) return hr;
  m_silentNotify = value;
  return S_OK;
}

IClassFactory* MakePrevUpdaterInterfaceFactory() {
  return new win::atl::CComClassFactorySingleton<CPrevUpdaterInterface>();
}
