// A client process of the COM runtime's tests.
//   (no arguments)            holds objects of the test server, says
//                             "ready" on its standard output and waits to
//                             be killed
//   [--as-nobody] as USER PASSWORD [unicode|ansi|none]
//                             activates the test server's class on this
//                             computer with that account's credentials
//                             (in that form of the identity)
//   [--as-nobody] elevate MONIKER [COUNT]
//                             binds the moniker (CoGetObject, local server),
//                             COUNT times when given (a flood), reporting
//                             the last
// The last two print "hr=0x… pid=… uid=… caller=…": the result, and for an
// object the server's process, the account it runs as and the caller the
// server sees; then exit 0.
//   [--as-nobody] image PATH [page]
//                             asks the machine's broker for the image file
//                             at PATH (with "page", the volume page file of
//                             that name) and prints "granted" with the
//                             file's first byte ("empty" for none) and
//                             "writable" when the descriptor can write, or
//                             "refused"
//   [--as-nobody] runas PROGRAM PARAMETERS
//                             starts PROGRAM with the administrator's rights
//                             (the shell's "runas"), prints "started" once
//                             it runs, waits on its handle and prints
//                             "ended <exit code>"
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "ComTest.h"
#include "platform/com/ComInternal.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/process.h"
#include "win/text.h"

namespace {

int HoldObjects() {
  std::vector<win::atl::CComPtr<IUnknown>> held;
  for (int i = 0; i < 2; ++i) {
    win::atl::CComPtr<ITestEcho> echo;
    if (FAILED(echo.CoCreateInstance(CLSID_TestEcho, nullptr, CLSCTX_LOCAL_SERVER))) return 1;
    for (int c = 0; c < 2; ++c) {
      win::atl::CComPtr<ITestChild> child;
      if (FAILED(echo->CreateChild(win::atl::CComBSTR(u"held"), &child))) return 1;
      held.emplace_back(child.get());
    }
    held.emplace_back(echo.get());
  }
  std::printf("ready %zu\n", held.size());
  std::fflush(stdout);
  for (;;) ::pause();
}

// The real user id of a process, from /proc.
unsigned AccountOf(long pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("Uid:", 0) == 0) return static_cast<unsigned>(std::stoul(line.substr(4)));
  return 0xFFFFFFFFu;
}

int Report(HRESULT hr, ITestEcho* echo) {
  long pid = 0;
  std::string caller;
  if (echo) {
    LONG server = 0;
    win::atl::CComBSTR name;
    echo->ProcessId(&server);
    echo->CallerName(&name);
    pid = server;
    caller = win::ToUtf8(name.str());
  }
  std::printf("hr=0x%08X pid=%ld uid=%u caller=%s\n", static_cast<unsigned>(hr), pid, echo ? AccountOf(pid) : 0u,
              caller.c_str());
  return 0;
}

// The identity in UTF-16 (flags "unicode"), in single bytes ("ansi"), or
// with no form named ("none").
int ActivateAs(const char* user, const char* password, const std::string& form) {
  std::u16string user16 = win::FromUtf8(user), password16 = win::FromUtf8(password);
  std::string user8 = user, password8 = password;
  const bool unicode = form == "unicode";
  const ULONG flags = unicode ? SEC_WINNT_AUTH_IDENTITY_UNICODE : form == "ansi" ? SEC_WINNT_AUTH_IDENTITY_ANSI : 0;
  auto text = [&](std::u16string& wide, std::string& narrow) {
    return unicode ? reinterpret_cast<USHORT*>(wide.data()) : reinterpret_cast<USHORT*>(narrow.data());
  };
  COAUTHIDENTITY identity{text(user16, user8),         static_cast<ULONG>(user16.size()),     nullptr, 0,
                          text(password16, password8), static_cast<ULONG>(password16.size()), flags};
  COAUTHINFO auth{RPC_C_AUTHN_WINNT,           RPC_C_AUTHZ_NONE, nullptr,  RPC_C_AUTHN_LEVEL_DEFAULT,
                  RPC_C_IMP_LEVEL_IMPERSONATE, &identity,        EOAC_NONE};
  OLECHAR here[] = u".";
  COSERVERINFO server{0, here, &auth, 0};
  MULTI_QI result{&IID_ITestEcho, nullptr, 0};
  HRESULT hr =
      CoCreateInstanceEx(CLSID_TestEcho, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, &server, 1, &result);
  // The call's result and the interface's must agree.
  if (result.hr != hr || (SUCCEEDED(hr) != (result.pItf != nullptr))) hr = E_UNEXPECTED;
  win::atl::CComPtr<ITestEcho> echo;
  if (result.pItf) echo.Attach(static_cast<ITestEcho*>(result.pItf));
  return Report(hr, SUCCEEDED(hr) ? echo.get() : nullptr);
}

int Elevate(const char* moniker, long count) {
  BIND_OPTS3 options{};
  options.cbStruct = sizeof options;
  options.dwClassContext = CLSCTX_LOCAL_SERVER;
  const std::u16string name = win::FromUtf8(moniker);
  HRESULT hr = E_FAIL;
  win::atl::CComPtr<ITestEcho> echo;
  for (long i = 0; i < count; ++i) {
    echo.Release();
    hr = CoGetObject(name.c_str(), &options, IID_ITestEcho, reinterpret_cast<void**>(&echo));
  }
  return Report(hr, echo);
}

int AskForImage(const char* path, bool volume_page) {
  const int fd = win::com::ImageFromBroker(path, volume_page);
  if (fd < 0) {
    std::printf("refused\n");
    return 0;
  }
  unsigned char first = 0;
  const bool read = ::pread(fd, &first, 1, 0) == 1;
  const bool writable = (::fcntl(fd, F_GETFL) & O_ACCMODE) != O_RDONLY;
  ::close(fd);
  std::printf("granted %s%s\n", read ? std::to_string(first).c_str() : "empty", writable ? " writable" : "");
  return 0;
}

int RunElevated(const char* program, const char* parameters) {
  const std::u16string file = win::FromUtf8(program), arguments = win::FromUtf8(parameters);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = u"runas";
  info.lpFile = file.c_str();
  info.lpParameters = arguments.c_str();
  if (!ShellExecuteExW(&info) || !info.hProcess) {
    std::printf("failed %u\n", static_cast<unsigned>(GetLastError()));
    return 0;
  }
  std::printf("started\n");
  std::fflush(stdout);
  WaitForSingleObject(info.hProcess, INFINITE);
  DWORD code = 0;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  std::printf("ended %u\n", static_cast<unsigned>(code));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int first = TakeAsNobodySwitch(argc, argv);
  if (first < 0) return 125;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int left = argc - first;
  if (left == 0) return HoldObjects();
  if ((left == 3 || left == 4) && std::strcmp(argv[first], "as") == 0)
    return ActivateAs(argv[first + 1], argv[first + 2], left == 4 ? argv[first + 3] : "unicode");
  if ((left == 2 || left == 3) && std::strcmp(argv[first], "elevate") == 0)
    return Elevate(argv[first + 1], left == 3 ? std::strtol(argv[first + 2], nullptr, 10) : 1);
  if ((left == 2 || left == 3) && std::strcmp(argv[first], "image") == 0)
    return AskForImage(argv[first + 1], left == 3 && std::strcmp(argv[first + 2], "page") == 0);
  if (left == 3 && std::strcmp(argv[first], "runas") == 0) return RunElevated(argv[first + 1], argv[first + 2]);
  return 254;
}
