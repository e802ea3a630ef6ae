// The temporary-file and recycle-bin cleaner as the main program reaches
// it: the agent's object, asked by whichever account starts this program
// (the person at the screen), or, with "--in-process", one made in this
// process from the library the machine registers.
//   ConsoleTempCleanProbe [--in-process] DRIVE
// Prints the default temporary folders ("folder <path>"), then runs an
// analysis and clean of DRIVE's recycle bin and temporary files and prints
// every file of the results ("file <status> <path>") and the recycle bin's
// outcome ("bin <HRESULT> <files removed>"). Exit code 0 when the run
// ended, else the number of the step that failed.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <list>
#include <string>
#include <thread>

#include "Nq2Agent.h"
#include "Nq2State.h"
#include "common/records/StateToolRecords.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/oleauto.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

// The recycle bin and the temporary files.
constexpr LONG kBinAndTempFiles = 3;

int Run(ITempRecycleClean* cleaner, const char* drive) {
  BSTR folders = nullptr;
  if (cleaner->get_TempDirectories(&folders) != S_OK) return 2;
  const std::u16string joined(folders, SysStringLen(folders));
  SysFreeString(folders);
  for (std::size_t start = 0; start < joined.size();) {
    const std::size_t end = std::min(joined.find(u'|', start), joined.size());
    std::printf("folder %s\n", win::ToUtf8(joined.substr(start, end - start)).c_str());
    start = end + 1;
  }
  if (cleaner->put_Drives(CComBSTR(win::FromUtf8(drive))) != S_OK) return 3;
  if (cleaner->put_options(kBinAndTempFiles) != S_OK) return 4;
  if (cleaner->AnalyzeAndFix(2) != S_OK) return 5;
  // The pass runs on the object's own thread.
  LONG busy = 1;
  for (int i = 0; i < 12000 && busy != 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (FAILED(cleaner->get_BusyStatus(&busy))) return 6;
  }
  if (busy != 0) return 7;
  BSTR report = nullptr;
  if (cleaner->GetResults(&report) != S_OK) return 8;
  std::list<TempDriveResult> results;
  const HRESULT read = ReadTempDriveResults(reinterpret_cast<const BYTE*>(report), SysStringByteLen(report), results);
  SysFreeString(report);
  if (FAILED(read)) return 9;
  for (const TempDriveResult& result : results) {
    for (const TempDeleteResult& file : result.deletedFiles)
      std::printf("file %u %s\n", static_cast<unsigned>(file.error), win::ToUtf8(file.path).c_str());
    std::printf("bin 0x%08x %llu\n", static_cast<unsigned>(result.recycleBinResult),
                static_cast<unsigned long long>(result.recycleBinFilesRemoved));
  }
  return 0;
}

// The agent's cleaner, as the main program's client takes it.
HRESULT AgentsCleaner(ITempRecycleClean** cleaner) {
  CComPtr<INQ2AgentOp> agent;
  HRESULT hr =
      CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER, IID_INQ2AgentOp, reinterpret_cast<void**>(&agent));
  if (FAILED(hr)) return hr;
  CComPtr<IDispatch> tool;
  hr = agent->get_FreeSpace(&tool);
  if (FAILED(hr)) return hr;
  return tool->QueryInterface(IID_ITempRecycleClean, reinterpret_cast<void**>(cleaner));
}

}  // namespace

int main(int argc, char** argv) {
  const bool in_process = argc == 3 && std::string(argv[1]) == "--in-process";
  if (argc != 2 && !in_process) return 1;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  int result = 10;
  {
    CComPtr<ITempRecycleClean> cleaner;
    const HRESULT hr = in_process ? CoCreateInstance(CLSID_TempRecycleClean, nullptr, CLSCTX_INPROC_SERVER,
                                                     IID_ITempRecycleClean, reinterpret_cast<void**>(&cleaner))
                                  : AgentsCleaner(&cleaner);
    if (SUCCEEDED(hr))
      result = Run(cleaner, argv[argc - 1]);
    else
      std::fprintf(stderr, "the cleaner: 0x%08x\n", static_cast<unsigned>(hr));
  }
  CoUninitialize();
  return result;
}
