// A client of the trace eraser in a process of its own, as the main
// program is one, optionally under the ordinary account "nobody":
//   [--as-nobody] refusals <advice hex> <own sid>
// checks that an ordinary account may not change the settings or the white
// list, read the advice of an analysis it did not start, or Fix an advice
// naming another user (the advice given), and that its AnalyzeAndFix works
// on its own profile alone (every result carries <own sid>).
//   [--as-nobody] another-accounts-run
// checks, while another account's priority-2 run goes on, that Stop(2) is
// refused with E_ACCESSDENIED and a start of equal priority is busy.
//   clean-all
// runs AnalyzeAndFix(2) and waits for its results.
// Exit code 0 when every answer was as expected, else the number of the
// first step that was not.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "Nq2State.h"
#include "common/records/StateToolRecords.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

std::vector<BYTE> FromHex(const std::string& hex) {
  std::vector<BYTE> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

CComBSTR ByteBstr(const std::vector<BYTE>& bytes) {
  CComBSTR text;
  text.Attach(SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bytes.data()), static_cast<UINT>(bytes.size())));
  return text;
}

bool Expect(const char* what, HRESULT actual, HRESULT expected) {
  if (actual == expected) return true;
  std::fprintf(stderr, "%s: 0x%08x, expected 0x%08x\n", what, static_cast<unsigned>(actual),
               static_cast<unsigned>(expected));
  return false;
}

// The results of the pass just started, once it has stored them.
bool WaitForResults(INq2WebBrowserCleaner* eraser, std::list<TraceResult>* results) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    CComBSTR bytes;
    if (eraser->GetResults(&bytes) == S_OK)
      return SUCCEEDED(
          ReadTraceResults(reinterpret_cast<const BYTE*>(static_cast<BSTR>(bytes)), bytes.ByteLength(), *results));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int Refusals(INq2WebBrowserCleaner* eraser, const std::string& advice_hex, const std::u16string& own_sid) {
  if (!Expect("CleaningMethod", eraser->put_CleaningMethod(8), E_ACCESSDENIED)) return 11;
  if (!Expect("SelectedBrowsers", eraser->put_SelectedBrowsers(15), E_ACCESSDENIED)) return 12;
  if (!Expect("CookieWhitelist", eraser->put_CookieWhitelist(ByteBstr({0, 0, 0, 0})), E_ACCESSDENIED)) return 13;
  CComBSTR advice;
  if (!Expect("GetAdvice", eraser->GetAdvice(&advice), E_ACCESSDENIED)) return 14;
  if (!Expect("Fix", eraser->Fix(ByteBstr(FromHex(advice_hex)), 2), E_ACCESSDENIED)) return 15;
  if (!Expect("AnalyzeAndFix", eraser->AnalyzeAndFix(2), S_OK)) return 16;
  std::list<TraceResult> results;
  if (!WaitForResults(eraser, &results)) return 17;
  if (results.empty()) return 18;
  for (const TraceResult& r : results)
    if (r.user != own_sid) return 19;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int first = TakeAsNobodySwitch(argc, argv);
  if (first < 0) return 253;
  if (argc <= first) return 254;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result = 252;
  {
    CComPtr<INq2WebBrowserCleaner> eraser;
    const HRESULT hr = eraser.CoCreateInstance(CLSID_Nq2WebBrowserCleaner, nullptr, CLSCTX_LOCAL_SERVER);
    if (FAILED(hr)) {
      std::fprintf(stderr, "activation: 0x%08x\n", static_cast<unsigned>(hr));
      result = 10;
    } else if (std::strcmp(argv[first], "refusals") == 0 && argc > first + 2) {
      result = Refusals(eraser, argv[first + 1], win::FromUtf8(argv[first + 2]));
    } else if (std::strcmp(argv[first], "another-accounts-run") == 0) {
      result = !Expect("Stop", eraser->Stop(2), E_ACCESSDENIED)                                       ? 30
               : !Expect("AnalyzeAndFix", eraser->AnalyzeAndFix(2), static_cast<HRESULT>(0x800700AA)) ? 31
                                                                                                      : 0;
    } else if (std::strcmp(argv[first], "clean-all") == 0) {
      std::list<TraceResult> results;
      result = eraser->AnalyzeAndFix(2) == S_OK && WaitForResults(eraser, &results) ? 0 : 20;
    }
  }
  CoUninitialize();
  return result;
}
