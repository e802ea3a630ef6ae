// The machine's elevation broker (win::com::ServeElevationRequests): a
// service of the administrator. Started by the service manager it runs
// until it is stopped; started by hand it serves as a plain program. Either
// way it ends when its machine is removed.
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "win/com.h"
#include "win/prefix.h"
#include "win/svc.h"

namespace {

SERVICE_STATUS_HANDLE g_status_handle = nullptr;
std::mutex g_lock;
std::condition_variable g_wake;
bool g_stop = false;

void SetState(DWORD state, DWORD exit_code = 0) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS,
                        state,
                        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0u,
                        exit_code,
                        0,
                        0,
                        state == SERVICE_RUNNING ? 0u : 30000u};
  if (g_status_handle) SetServiceStatus(g_status_handle, &status);
}

DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  if (control == SERVICE_CONTROL_INTERROGATE) return NO_ERROR;
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return ERROR_CALL_NOT_IMPLEMENTED;
  SetState(SERVICE_STOP_PENDING);
  std::lock_guard<std::mutex> guard(g_lock);
  g_stop = true;
  g_wake.notify_all();
  return NO_ERROR;
}

// Serves until told to stop or until the machine's folder is gone.
int Serve() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  if (FAILED(win::com::ServeElevationRequests())) return 2;
  SetState(SERVICE_RUNNING);
  const std::filesystem::path machine = win::PrefixRoot();
  std::unique_lock<std::mutex> lock(g_lock);
  while (!g_stop) {
    std::error_code ec;
    if (!std::filesystem::exists(machine, ec)) break;
    g_wake.wait_for(lock, std::chrono::seconds(1));
  }
  win::com::StopServingElevationRequests();
  return 0;
}

void ServiceMain(DWORD, LPWSTR* argv) {
  g_status_handle = RegisterServiceCtrlHandlerExW(argv[0], Handler, nullptr);
  SetState(SERVICE_START_PENDING);
  const int result = Serve();
  SetState(SERVICE_STOPPED, result == 0 ? 0u : ERROR_ACCESS_DENIED);
}

}  // namespace

int main() {
  const SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(win::com::kElevationBrokerService), ServiceMain},
                                        {nullptr, nullptr}};
  if (StartServiceCtrlDispatcherW(table)) return 0;
  return Serve();
}
