// services.exe NAME PID: the service manager's watch on the process PID of
// the running service NAME (win::svc::WatchServiceProcess). It sleeps until
// the process ends, takes the service's failure action when the service
// ended without stopping, and ends.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/svc.h"
#include "win/text.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "services: NAME PID\n");
    return 2;
  }
  char* end = nullptr;
  const unsigned long pid = std::strtoul(argv[2], &end, 10);
  if (end == argv[2] || *end != 0 || pid == 0) {
    std::fprintf(stderr, "services: %s is no process id\n", argv[2]);
    return 2;
  }
  const DWORD error = win::svc::WatchServiceProcess(win::FromUtf8(argv[1]), static_cast<DWORD>(pid));
  if (error != 0) std::fprintf(stderr, "services: restarting %s failed (error %u)\n", argv[1], error);
  return error == 0 ? 0 : 1;
}
