// The registry cleaner's analysis (COM/ActiveX category) on a fresh machine
// of its own, with many class keys under the machine's CLSID key and a drive
// C: of many files, taken the way the main program takes it: the agent
// service hosts the cleaner, and this process asks it through COM to
// analyse, follows its records to the end of the run and fetches the
// advice. Beside it, in the same rounds: the raw work of the pass through
// the platform's own calls (every class key opened, its subkeys enumerated
// and opened, their default values read; and a FindFirstFileW walk of C:),
// and the same analysis in this process, split into its file-name index and
// its rules. Run at half and at full size, so that the growth of the pass
// shows beside the growth of the raw work. The sides run in turns, several
// rounds each; printed: the load, medians, keys per second and the ratios.
//
//   registry_analysis_bench [keys (200000)] [files (100000)] [rounds (3)]
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Nq2Agent.h"
#include "Nq2Cleaner.h"
#include "bench/common/BenchRounds.h"
#include "cleaner/RegistryAnalyzer.h"
#include "common/notify/CleanerNotificationTypes.h"
#include "common/notify/NotificationSlot.h"
#include "common/records/RegCleanerAdvice.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/ProgramMachine.h"
#include "tests/support/include/ServiceControl.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/regfile.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/uniquehandle.h"

namespace {

namespace fs = std::filesystem;
using benchcommon::Median;
using benchcommon::PrintSamples;
using benchcommon::Time;
using win::atl::CComBSTR;
using win::atl::CComPtr;

constexpr int kFilesPerFolder = 100;
constexpr LONG kComActiveXOnly = 1 << kComActiveX;
constexpr DWORD kRunRecordTimeoutMs = 600000;
const std::u16string kClsidKey = u"SOFTWARE\\Classes\\CLSID";
const char16_t* const kAgentService = u"Nq2Agent";

// The bench's classes: {NNNNNNNN-0000-4000-8000-NNNNNNNNNNNN}.
std::string Guid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", n, n);
  return text;
}
bool IsBenchClass(const std::u16string& key_path) { return key_path.find(u"-0000-4000-8000-") != std::u16string::npos; }

std::string FileName(int n) { return "file" + std::to_string(n) + ".dll"; }

// Files on C: in folders of 100.
void MakeFiles(const fs::path& drive_c, int files) {
  for (int n = 0; n < files; ++n) {
    const fs::path folder = drive_c / "Bench" / ("folder" + std::to_string(n / kFilesPerFolder));
    if (n % kFilesPerFolder == 0) fs::create_directories(folder);
    std::ofstream(folder / FileName(n));
  }
}

// Classes `first` .. `first + count - 1`, two keys each (the class and its
// InprocServer32): half of the servers bare names of existing files, a
// quarter full paths of existing files, a quarter missing files.
bool MakeClasses(int first, int count, int files) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (int n = first; n < first + count; ++n) {
    const int file = (n * 7919) % files;
    std::string server;
    switch (n % 4) {
      case 0:
      case 1:
        server = FileName(file);
        break;
      case 2:
        server = "C:\\\\Bench\\\\folder" + std::to_string(file / kFilesPerFolder) + "\\\\" + FileName(file);
        break;
      default:
        server = "C:\\\\Bench\\\\gone\\\\gone" + std::to_string(n) + ".dll";
        break;
    }
    text += "[HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\CLSID\\" + Guid(n) + "\\InprocServer32]\r\n@=\"" + server +
            "\"\r\n\r\n";
  }
  std::string message;
  if (win::registry::ImportRegData(text, &message) != 0) {
    std::fprintf(stderr, "import: %s\n", message.c_str());
    return false;
  }
  return true;
}

// The raw registry work of the rules: every class key opened, its subkeys
// enumerated, each opened and its default value read. Returns the keys seen.
long PlainEnumeration(const std::u16string& path) {
  long keys = 0;
  HKEY top = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &top) != ERROR_SUCCESS) return 0;
  std::vector<WCHAR> name(16384), sub(16384);
  std::vector<BYTE> data(4096);
  for (DWORD i = 0;; ++i) {
    DWORD length = 16384;
    if (RegEnumKeyExW(top, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    HKEY klass = nullptr;
    if (RegOpenKeyExW(top, name.data(), 0, KEY_READ, &klass) != ERROR_SUCCESS) continue;
    ++keys;
    for (DWORD j = 0;; ++j) {
      DWORD sub_length = 16384;
      if (RegEnumKeyExW(klass, j, sub.data(), &sub_length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      HKEY server = nullptr;
      if (RegOpenKeyExW(klass, sub.data(), 0, KEY_READ, &server) != ERROR_SUCCESS) continue;
      ++keys;
      DWORD size = static_cast<DWORD>(data.size());
      RegQueryValueExW(server, nullptr, nullptr, nullptr, data.data(), &size);
      RegCloseKey(server);
    }
    RegCloseKey(klass);
  }
  RegCloseKey(top);
  return keys;
}

long PlainWalk(const std::u16string& folder) {
  long files = 0;
  WIN32_FIND_DATAW entry{};
  win::UniqueFindHandle search(FindFirstFileW((folder + u"\\*.*").c_str(), &entry));
  if (!search) return 0;
  do {
    const std::u16string name = entry.cFileName;
    if (name == u"." || name == u"..") continue;
    if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
      files += PlainWalk(folder + u"\\" + name);
    else
      ++files;
  } while (FindNextFileW(search.Get(), &entry));
  return files;
}

std::size_t BenchIssues(const CRegCleanerAdvice& advice) {
  std::size_t issues = 0;
  for (const RegistryIssue& issue : advice.lists[kComActiveX]) issues += IsBenchClass(issue.key_path);
  return issues;
}

// Notes when the pass leaves its file-name index for its first category.
class CIndexClock : public INotifier {
 public:
  void Notify(std::int32_t code, std::int32_t, const std::u16string&) override {
    if (code == kCategoryStarted) rules_start = benchcommon::Clock::now();
  }
  benchcommon::Clock::time_point rules_start;
};

// The same analysis in this process: (index, rules) seconds; the issues
// of the bench's classes in `issues`.
std::pair<double, double> InProcessPass(std::size_t* issues) {
  CIndexClock clock;
  CRegistryAnalyzer analyzer(&clock, nullptr);
  CRegCleanerAdvice advice;
  const auto start = benchcommon::Clock::now();
  analyzer.Analyze(kComActiveXOnly, advice);
  const auto end = benchcommon::Clock::now();
  *issues = BenchIssues(advice);
  return {benchcommon::Seconds(clock.rules_start - start), benchcommon::Seconds(end - clock.rules_start)};
}

// One analysis through the agent: asked, followed to its finish record,
// its advice fetched and decoded. False when any step failed.
bool ComPass(INQ2RegCleaner* cleaner, CNotificationSlot& slot, std::size_t* issues) {
  if (FAILED(cleaner->Analyze(1))) return false;
  NotificationRecord record;
  do {
    if (!slot.Next(&record)) return false;
  } while (record.type != kRegCleanerFinished);
  CComBSTR bytes;
  CRegCleanerAdvice advice;
  if (FAILED(cleaner->GetAdvice(&bytes)) || FAILED(CRegCleanerAdvice::FromBstr(bytes, advice))) return false;
  *issues = BenchIssues(advice);
  return true;
}

// A machine with the programs' folder as T: (a network drive, so that the
// analysis does not index the build's files), the utilities' log object
// and the cleaner registered, and the agent registered and started as its
// service.
bool MakeMachine() {
  if (win::registry::InitializeMachine() != 0 || win::fs::InitializeDrives() != 0 ||
      win::fs::AttachDrive('T', BuildProgramsDir(), DRIVE_REMOTE) != 0 ||
      win::registry::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0") != 0)
    return false;
  for (const char* library : {"Nq2Utils.dll", "Nq2Cleaner.dll"})
    if (RegisterProgramLibrary(BuildProgramsDir(), library, true) != S_OK) return false;
  return std::system(("'" + BuildProgram("Nq2Agent.exe") + "' /Service").c_str()) == 0 &&
         ControlTestService(kAgentService, true);
}

// The agent's cleaner, reached as the main program reaches it.
HRESULT AgentCleaner(CComPtr<INQ2RegCleaner>& cleaner) {
  CComPtr<INQ2AgentOp> agent;
  HRESULT hr = agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER);
  if (FAILED(hr)) return hr;
  CComPtr<IDispatch> object;
  if (FAILED(hr = agent->get_RegCleaner(&object))) return hr;
  if (!object) return E_NOINTERFACE;
  if (FAILED(hr = object->QueryInterface(IID_INQ2RegCleaner, reinterpret_cast<void**>(&cleaner)))) return hr;
  return CoSetProxyBlanket(cleaner, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// The rounds at one size; false when a side failed or found other issues
// than the classes' missing servers.
bool RunSize(INQ2RegCleaner* cleaner, CNotificationSlot& slot, int classes, int rounds) {
  const long registry_keys = PlainEnumeration(kClsidKey);
  std::vector<double> com, index, rules, plain_keys, plain_files;
  std::size_t com_issues = 0, own_issues = 0;
  long walked = 0;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    com.push_back(Time([&] { failed = !ComPass(cleaner, slot, &com_issues); }));
    const auto [index_seconds, rules_seconds] = InProcessPass(&own_issues);
    index.push_back(index_seconds);
    rules.push_back(rules_seconds);
    plain_keys.push_back(Time([&] { PlainEnumeration(kClsidKey); }));
    plain_files.push_back(Time([&] { walked = PlainWalk(u"C:"); }));
  }
  const std::size_t expected = static_cast<std::size_t>(classes / 4);  // every fourth server is missing
  std::printf(
      "\n%ld keys below CLSID, %ld files on C: (issues found through COM %zu, in this process %zu, "
      "expected %zu)\n",
      registry_keys, walked, com_issues, own_issues, expected);
  if (failed) {
    std::printf("the analysis through the agent failed\n");
    return false;
  }
  std::vector<double> raw;
  for (std::size_t i = 0; i < plain_keys.size(); ++i) raw.push_back(plain_keys[i] + plain_files[i]);
  PrintSamples("analysis through the agent (COM)", com, "s");
  PrintSamples("analysis in this process: index", index, "s");
  PrintSamples("                          rules", rules, "s");
  PrintSamples("plain key enumeration", plain_keys, "s");
  PrintSamples("plain FindFirstFileW walk", plain_files, "s");
  std::printf("through COM beside the plain enumeration and walk: %.0f keys/s beside %.0f, ratio %.2f\n",
              registry_keys / Median(com), registry_keys / Median(raw), Median(com) / Median(raw));
  std::printf(
      "in this process, rules beside the plain enumeration: ratio %.2f; index beside the plain walk: "
      "ratio %.2f\n",
      Median(rules) / Median(plain_keys), Median(index) / Median(plain_files));
  return com_issues == expected && own_issues == expected;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int keys = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (keys < 8 || files < 2 || rounds < 1) {
    std::fprintf(stderr, "usage: registry_analysis_bench [keys] [files] [rounds]\n");
    return 2;
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvx-cleaner-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  setenv("CALVORIX_PREFIX", pattern.c_str(), 1);
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int classes = keys / 2;  // two keys per class
  const int half = classes / 2;
  std::printf("setting up %d registry keys (%d classes, half of them at first) and %d files on C: in %s\n", keys,
              classes, files, pattern.c_str());
  int status = 1;
  {
    CComPtr<INQ2RegCleaner> cleaner;
    CNotificationSlot slot(kRunRecordTimeoutMs);
    bool ready = false;
    const double setup = Time([&] {
      ready = MakeMachine() && SUCCEEDED(AgentCleaner(cleaner)) && slot.IsOpen() &&
              SUCCEEDED(cleaner->Subscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId()))) &&
              SUCCEEDED(cleaner->put_CleanOptions(kComActiveXOnly));
      if (!ready) return;
      MakeFiles(fs::path(pattern) / "drive_c", files);
      ready = MakeClasses(0, half, files);
    });
    if (!ready) {
      std::fprintf(stderr, "could not set up the machine in %s\n", pattern.c_str());
    } else {
      std::printf("set-up took %.1f s\n", setup);
      benchcommon::PrintLoad();
      status = RunSize(cleaner, slot, half, rounds) ? 0 : 1;
      if (!MakeClasses(half, classes - half, files)) status = 1;
      benchcommon::PrintLoad();
      if (!RunSize(cleaner, slot, classes, rounds)) status = 1;
      benchcommon::PrintLoad();
    }
    if (cleaner) cleaner->UnSubscribe(CComBSTR(u""), CComBSTR(slot.ConnectionId()));
  }
  ControlTestService(kAgentService, false);
  CoUninitialize();
  fs::remove_all(pattern);
  return status;
}
