// A process that hosts the registry cleaner as the agent will: it loads
// Nq2Cleaner.dll, publishes the cleaner's class for local activation and
// serves it until the named event given on its command line is set.
//   CleanerTestHost.exe <library> <end event name> [<kill at> <count file>]
// With the last two, the host counts its registry changes and kills itself
// (SIGKILL) at change number <kill at> (never when it is 0); a host that
// ends by itself writes its count into <count file>.
// Exit code 0 after a clean end, else the step that failed.
#include <signal.h>

#include <atomic>
#include <fstream>
#include <string>

#include "Nq2Cleaner.h"
#include "tests/support/include/WriteKill.h"
#include "win/com.h"
#include "win/module.h"
#include "win/sync.h"
#include "win/text.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) return 2;
  static std::atomic<long> writes{0};
  if (argc == 5) {
    static const long kill_at = std::stol(argv[3]);
    WatchRegistryWrites([] {
      if (++writes == kill_at) ::raise(SIGKILL);
    });
  }
  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 3;
  HMODULE library = LoadLibraryW(win::FromUtf8(argv[1]).c_str());
  if (!library) return 4;
  auto get_class_object = reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(library, "DllGetClassObject")));
  IClassFactory* factory = nullptr;
  if (!get_class_object ||
      FAILED(get_class_object(CLSID_Nq2Cleaner, IID_IClassFactory, reinterpret_cast<void**>(&factory))))
    return 5;
  HANDLE end = CreateEventW(nullptr, TRUE, FALSE, win::FromUtf8(argv[2]).c_str());
  if (!end) return 6;
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(CLSID_Nq2Cleaner, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie)))
    return 7;
  WaitForSingleObject(end, INFINITE);
  CoRevokeClassObject(cookie);
  factory->Release();
  CloseHandle(end);
  CoUninitialize();
  if (argc == 5) {
    std::ofstream count(argv[4]);
    count << writes.load() << "\n";
    if (!count) return 8;
  }
  return 0;
}
