// The other process of the named-object tests. Every wait is bounded so that
// a helper never outlives a failed test for long.
//
//   hold-mutex <mutex> <ready event>             own the mutex, say so, then stay until killed
//   wait-mutex <mutex> <waiting event> <ms>      wait for the mutex; exit 0, 128 (abandoned), 2 (time-out)
//   wait-event <event> <ready event> <done event> <ms>
//                                                wait for the event; on success set <done>; exit as above
//   create-mutex <mutex>                         create it and exit with GetLastError() (0 or 183)
//   create-mutex-twice <mutex>                   create it, then run create-mutex on it in another
//                                                process of the same account; exit with that one's result
//   [--as-nobody] first: become the unprivileged account before anything
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "tests/support/include/TestSupport.h"

#include "win/errors.h"
#include "win/sync.h"
#include "win/text.h"

namespace {

std::u16string Wide(const char* text) { return win::FromUtf8(text); }

int ExitCodeOf(DWORD wait_result) {
  switch (wait_result) {
    case WAIT_OBJECT_0:
      return 0;
    case WAIT_ABANDONED:
      return 128;
    case WAIT_TIMEOUT:
      return 2;
    default:
      return 3;
  }
}

bool SetNamedEvent(const char* name) {
  HANDLE event = OpenEventW(EVENT_MODIFY_STATE, FALSE, Wide(name).c_str());
  if (!event) return false;
  SetEvent(event);
  CloseHandle(event);
  return true;
}

}  // namespace

extern char** environ;

int main(int argc, char** argv) {
  const int first = TakeAsNobodySwitch(argc, argv);
  if (first < 0) return 14;
  argc -= first - 1;
  argv += first - 1;
  if (argc < 2) return 10;
  const std::string command = argv[1];
  if (command == "create-mutex-twice" && argc == 3) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(argv[2]).c_str());
    if (!mutex || GetLastError() != 0) return 11;
    char self[] = "/proc/self/exe";
    char verb[] = "create-mutex";
    char* child_argv[] = {self, verb, argv[2], nullptr};
    pid_t child = 0;
    int status = 0;
    if (::posix_spawn(&child, self, nullptr, nullptr, child_argv, environ) != 0 ||
        ::waitpid(child, &status, 0) != child || !WIFEXITED(status))
      return 12;
    return WEXITSTATUS(status);
  }
  if (command == "hold-mutex" && argc == 4) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(argv[2]).c_str());
    if (!mutex || WaitForSingleObject(mutex, 10000) != WAIT_OBJECT_0) return 11;
    if (!SetNamedEvent(argv[3])) return 12;
    Sleep(60000);
    return 13;
  }
  if (command == "wait-mutex" && argc == 5) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(argv[2]).c_str());
    if (!mutex || !SetNamedEvent(argv[3])) return 11;
    DWORD result = WaitForSingleObject(mutex, static_cast<DWORD>(std::stoul(argv[4])));
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(mutex);
    return ExitCodeOf(result);
  }
  if (command == "wait-event" && argc == 6) {
    HANDLE event = OpenEventW(EVENT_ALL_ACCESS, FALSE, Wide(argv[2]).c_str());
    if (!event || !SetNamedEvent(argv[3])) return 11;
    DWORD result = WaitForSingleObject(event, static_cast<DWORD>(std::stoul(argv[5])));
    if (result == WAIT_OBJECT_0 && !SetNamedEvent(argv[4])) return 12;
    return ExitCodeOf(result);
  }
  if (command == "create-mutex" && argc == 3) {
    HANDLE mutex = CreateMutexW(nullptr, FALSE, Wide(argv[2]).c_str());
    if (!mutex) return 11;
    return static_cast<int>(GetLastError());
  }
  return 10;
}
