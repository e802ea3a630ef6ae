// A client of the temporary-file and recycle-bin cleaner in a process of
// its own, reaching the object a test hosts through COM, optionally under
// the ordinary account "nobody":
//   [--as-nobody] fix <advice file> <expected HRESULT> [<expected status>]
//     hands the advice to Fix and checks the answer; when it is S_OK, waits
//     for the pass and checks that every file of the results has the
//     expected status;
//   [--as-nobody] temp-dirs <list> <expected HRESULT>
//     puts the temporary-folder list and checks the answer;
//   [--as-nobody] others <expected HRESULT>
//     puts the drives and the options, stops the run and asks for the
//     advice and the results, and checks that each answers as expected.
// Exit code 0 when every answer was as expected, else the number of the
// first step that was not.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "Nq2State.h"
#include "common/records/StateToolRecords.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/oleauto.h"
#include "win/text.h"

namespace {

using win::atl::CComPtr;

long Number(const char* text) { return static_cast<long>(std::strtoul(text, nullptr, 0)); }

int Fix(ITempRecycleClean* cleaner, const char* advice_file, HRESULT expected, const char* expected_status) {
  std::ifstream in(advice_file, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  BSTR advice = SysAllocStringByteLen(bytes.data(), static_cast<UINT>(bytes.size()));
  const HRESULT hr = cleaner->Fix(advice, 2);
  SysFreeString(advice);
  if (hr != expected) {
    std::fprintf(stderr, "Fix: 0x%08x\n", static_cast<unsigned>(hr));
    return 11;
  }
  if (hr != S_OK) return 0;
  LONG busy = 1;
  for (int i = 0; i < 3000 && busy != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (FAILED(cleaner->get_BusyStatus(&busy))) return 12;
  }
  if (busy != 0) return 13;
  BSTR results = nullptr;
  if (cleaner->GetResults(&results) != S_OK) return 14;
  std::list<TempDriveResult> drives;
  const bool parsed =
      SUCCEEDED(ReadTempDriveResults(reinterpret_cast<const BYTE*>(results), SysStringByteLen(results), drives));
  SysFreeString(results);
  if (!parsed || drives.empty()) return 15;
  const DWORD status = static_cast<DWORD>(Number(expected_status ? expected_status : "0"));
  for (const auto& drive : drives)
    for (const auto& file : drive.deletedFiles)
      if (file.error != status) {
        std::fprintf(stderr, "%s: %u\n", win::ToUtf8(file.path).c_str(), static_cast<unsigned>(file.error));
        return 16;
      }
  return 0;
}

int TempDirs(ITempRecycleClean* cleaner, const char* list, HRESULT expected) {
  BSTR folders = SysAllocString(win::FromUtf8(list).c_str());
  const HRESULT hr = cleaner->put_TempDirectories(folders);
  SysFreeString(folders);
  if (hr != expected) {
    std::fprintf(stderr, "put_TempDirectories: 0x%08x\n", static_cast<unsigned>(hr));
    return 21;
  }
  return 0;
}

int Others(ITempRecycleClean* cleaner, HRESULT expected) {
  BSTR drives = SysAllocString(u"C:\\");
  const HRESULT answers[] = {cleaner->put_Drives(drives), cleaner->put_options(0), cleaner->Stop(2)};
  SysFreeString(drives);
  for (const HRESULT hr : answers)
    if (hr != expected) {
      std::fprintf(stderr, "a setting or the stop: 0x%08x\n", static_cast<unsigned>(hr));
      return 31;
    }
  BSTR report = nullptr;
  const HRESULT results = cleaner->GetResults(&report);
  SysFreeString(report);
  if (results != expected) {
    std::fprintf(stderr, "GetResults: 0x%08x\n", static_cast<unsigned>(results));
    return 32;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int first = TakeAsNobodySwitch(argc, argv);
  if (first < 0) return 253;
  if (argc < first + 2) return 254;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result = 254;
  {
    CComPtr<ITempRecycleClean> cleaner;
    const HRESULT hr = CoCreateInstance(CLSID_TempRecycleClean, nullptr, CLSCTX_LOCAL_SERVER, IID_ITempRecycleClean,
                                        reinterpret_cast<void**>(&cleaner));
    if (FAILED(hr)) {
      std::fprintf(stderr, "activation: 0x%08x\n", static_cast<unsigned>(hr));
      result = 10;
    } else if (std::strcmp(argv[first], "fix") == 0) {
      result = Fix(cleaner, argv[first + 1], static_cast<HRESULT>(Number(argv[first + 2])),
                   argc > first + 3 ? argv[first + 3] : nullptr);
    } else if (std::strcmp(argv[first], "others") == 0) {
      result = Others(cleaner, static_cast<HRESULT>(Number(argv[first + 1])));
    } else if (argc < first + 3) {
      result = 254;
    } else if (std::strcmp(argv[first], "temp-dirs") == 0) {
      result = TempDirs(cleaner, argv[first + 1], static_cast<HRESULT>(Number(argv[first + 2])));
    }
  }
  CoUninitialize();
  return result;
}
