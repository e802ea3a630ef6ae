// A client process of the COM runtime's tests: holds objects of the test
// server, says "ready" on its standard output and waits to be killed.
#include <unistd.h>

#include <cstdio>

#include "ComTest.h"
#include "win/atl.h"

int main() {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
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
