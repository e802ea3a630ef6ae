// The browser's client in another process, for the tests of acting for the
// caller. Usage:
//   utils_browser_client [--as-nobody] <operation> <argument> <expected HRESULT, hex>
// operations: enum-files <folder>, read-file <file>, create-folder <path>,
//             create-null-share <share>, verify-path <path> (the expected
//             value is then the status).
// The browser is the class NQ2Browser that the test process serves as a
// local server. Exits 0 when the result is the expected one, 1 when not
// (printing what came), 2 and more when the browser cannot be reached.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "Nq2Utils.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/text.h"

int main(int argc, char** argv) {
  const int first = TakeAsNobodySwitch(argc, argv);
  if (first < 0) return 10;
  if (argc - first != 3) return 11;
  const std::string operation = argv[first];
  const win::atl::CComBSTR argument(win::FromUtf8(argv[first + 1]));
  const long expected = static_cast<long>(std::strtoul(argv[first + 2], nullptr, 16));

  if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) return 12;
  long result = 0;
  {
    win::atl::CComPtr<INQ2Browser> browser;
    HRESULT hr = CoCreateInstance(CLSID_NQ2Browser, nullptr, CLSCTX_LOCAL_SERVER, IID_INQ2Browser,
                                  reinterpret_cast<void**>(&browser));
    if (FAILED(hr)) {
      std::fprintf(stderr, "no browser: 0x%08x\n", static_cast<unsigned>(hr));
      return 13;
    }
    if (operation == "enum-files") {
      win::atl::CComPtr<INQ2Folder> folder;
      result = browser->EnumFiles(argument, &folder);
    } else if (operation == "read-file") {
      win::atl::CComBSTR content;
      result = browser->ReadFileContent(argument, &content);
    } else if (operation == "create-folder") {
      result = browser->CreateFolder(argument);
    } else if (operation == "create-null-share") {
      result = browser->CreateNullSessionShare(nullptr, argument);
    } else if (operation == "verify-path") {
      LONG status = 0;
      if (FAILED(browser->VerifyFilePath(argument, &status))) return 14;
      result = status;
    } else {
      return 15;
    }
  }
  CoUninitialize();
  if (static_cast<uint32_t>(result) == static_cast<uint32_t>(expected)) return 0;
  std::fprintf(stderr, "%s %s: 0x%08lx, expected 0x%08lx\n", operation.c_str(), argv[first + 1],
               static_cast<unsigned long>(result) & 0xFFFFFFFFul, static_cast<unsigned long>(expected) & 0xFFFFFFFFul);
  return 1;
}
