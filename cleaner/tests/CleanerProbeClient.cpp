// A client of the registry cleaner under an ordinary account:
// "--as-nobody rights" activates the cleaner hosted by CleanerTestHost.exe
// and checks that reading is open while every call that changes the
// registry or the cleaner's settings is refused. Exit code 0 when every
// answer was as expected, else the number of the first step that was not.
#include <cstdio>
#include <cstring>

#include "Nq2Cleaner.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"

namespace {

int Rights() {
  win::atl::CComPtr<INQ2RegCleaner> cleaner;
  HRESULT hr = cleaner.CoCreateInstance(CLSID_Nq2Cleaner, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) {
    std::fprintf(stderr, "activation: 0x%08x\n", static_cast<unsigned>(hr));
    return 10;
  }
  win::atl::CComBSTR advice;
  if (cleaner->GetAdvice(&advice) != S_OK) return 11;
  LONG busy = -1;
  if (cleaner->get_BusyStatus(&busy) != S_OK) return 12;
  win::atl::CComBSTR path;
  if (cleaner->get_BackupPath(&path) != S_OK) return 13;
  if (cleaner->Fix(advice, 2) != E_ACCESSDENIED) return 14;
  if (cleaner->AnalyzeAndFix(2) != E_ACCESSDENIED) return 15;
  if (cleaner->RollBack() != E_ACCESSDENIED) return 16;
  if (cleaner->Restore(win::atl::CComBSTR(u"C:\\x.reg")) != E_ACCESSDENIED) return 17;
  if (cleaner->BackUp(win::atl::CComBSTR(u""), win::atl::CComBSTR(u"C:\\x.reg")) != E_ACCESSDENIED) return 18;
  if (cleaner->put_BackupPath(win::atl::CComBSTR(u"C:\\planted.bin")) != E_ACCESSDENIED) return 19;
  if (cleaner->put_CleanOptions(1) != E_ACCESSDENIED) return 20;
  if (cleaner->Stop(100) != E_ACCESSDENIED) return 21;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 || std::strcmp(argv[1], "--as-nobody") != 0 || std::strcmp(argv[2], "rights") != 0) return 254;
  if (TakeAsNobodySwitch(argc, argv) < 0) return 253;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int result = Rights();
  CoUninitialize();
  return result;
}
