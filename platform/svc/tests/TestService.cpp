// A small service for the service manager's tests: reports its start (with
// its arguments), user control 200 and its stop to the event log.
// "--no-dispatcher" on its command line makes it never reach the manager.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "win/eventlog.h"
#include "win/svc.h"

namespace {

SERVICE_STATUS_HANDLE g_status_handle;
std::mutex g_lock;
std::condition_variable g_wake;
bool g_stop = false;

void Report(WORD type, DWORD id, const std::u16string& text) {
  HANDLE source = RegisterEventSourceW(nullptr, u"CvxTestService");
  LPCWSTR strings[] = {text.c_str()};
  ReportEventW(source, type, 0, id, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

void SetState(DWORD state, DWORD accepted) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, accepted, 0, 0, 0, state == SERVICE_RUNNING ? 0u : 30000u};
  SetServiceStatus(g_status_handle, &status);
}

DWORD Handler(DWORD control, DWORD, LPVOID, LPVOID) {
  switch (control) {
    case SERVICE_CONTROL_STOP: {
      SetState(SERVICE_STOP_PENDING, 0);
      std::lock_guard<std::mutex> lock(g_lock);
      g_stop = true;
      g_wake.notify_all();
      return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE:
      return NO_ERROR;
    case 200:
      Report(EVENTLOG_WARNING_TYPE, 0x40000002, u"control 200");
      return NO_ERROR;
    default:
      return ERROR_CALL_NOT_IMPLEMENTED;
  }
}

void ServiceMain(DWORD argc, LPWSTR* argv) {
  g_status_handle = RegisterServiceCtrlHandlerExW(argv[0], Handler, nullptr);
  SetState(SERVICE_START_PENDING, 0);
  std::u16string text = u"started";
  for (DWORD i = 0; i < argc; ++i) text += u" " + std::u16string(argv[i]);
  Report(EVENTLOG_INFORMATION_TYPE, 0x40000001, text);
  SetState(SERVICE_RUNNING, SERVICE_ACCEPT_STOP);
  std::unique_lock<std::mutex> lock(g_lock);
  g_wake.wait(lock, [] { return g_stop; });
  lock.unlock();
  Report(EVENTLOG_INFORMATION_TYPE, 0x40000003, u"stopped");
  SetState(SERVICE_STOPPED, 0);
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--no-dispatcher") == 0) {
      std::this_thread::sleep_for(std::chrono::seconds(60));
      return 3;
    }
  }
  SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(u"CvxTestService"), ServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) {
    std::printf("not started as a service (error %u)\n", GetLastError());
    return 2;
  }
  return 0;
}
