// The analysis pass of the registry cleaner (COM/ActiveX category) on a
// fresh machine of its own with a registry of many class keys and a drive
// C: of many files: the time of a whole pass (file-name index and rules)
// beside its raw operations measured in the same run: a plain enumeration
// of the same keys through the registry API (every class key opened, its
// subkeys enumerated and opened, their default values read) and a plain
// FindFirstFileW walk of the same drive. Run at half and at full size, so
// that the growth of the pass shows beside the growth of the raw work. The
// sides run in turns, several rounds each; printed: medians, keys per
// second and the ratios.
//
//   registry_analysis_bench [keys (200000)] [files (100000)] [rounds (3)]
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "BenchRounds.h"
#include "CategoryScanners.h"
#include "RegistryAnalyzer.h"
#include "win/fs.h"
#include "win/regfile.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

namespace {

namespace fs = std::filesystem;
using benchcommon::Median;
using benchcommon::PrintSamples;
using benchcommon::Time;

constexpr int kFilesPerFolder = 100;

std::string ClassesKey(int set) { return "SOFTWARE\\Classes\\CLSID\\Bench" + std::to_string(set); }

std::string Guid(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-0000-4000-8000-%012X}", n, n);
  return text;
}

std::string FileName(int n) { return "file" + std::to_string(n) + ".dll"; }

// Files on C: in folders of 100.
void MakeFiles(const fs::path& drive_c, int files) {
  for (int n = 0; n < files; ++n) {
    const fs::path folder = drive_c / "Bench" / ("folder" + std::to_string(n / kFilesPerFolder));
    if (n % kFilesPerFolder == 0) fs::create_directories(folder);
    std::ofstream(folder / FileName(n));
  }
}

// Class keys of two keys each (the class and its InprocServer32), under one
// key per set so that a run can be pointed at half or all of them: half of
// the servers bare names of existing files, a quarter full paths of
// existing files, a quarter missing files.
bool MakeKeys(int set, int classes, int files) {
  std::string text = "Windows Registry Editor Version 5.00\r\n\r\n";
  for (int n = 0; n < classes; ++n) {
    const int file = (n * 7919) % files;
    std::string server;
    switch (n % 4) {
      case 0:
      case 1: server = FileName(file); break;
      case 2:
        server = "C:\\\\Bench\\\\folder" + std::to_string(file / kFilesPerFolder) + "\\\\" + FileName(file);
        break;
      default: server = "C:\\\\Bench\\\\gone\\\\gone" + std::to_string(n) + ".dll"; break;
    }
    text += "[HKEY_LOCAL_MACHINE\\" + ClassesKey(set) + "\\" + Guid(n) + "\\InprocServer32]\r\n@=\"" + server +
            "\"\r\n\r\n";
  }
  std::string message;
  if (win::registry::ImportRegData(text, &message) != 0) {
    std::fprintf(stderr, "import: %s\n", message.c_str());
    return false;
  }
  return true;
}

std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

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

// One pass over the class keys of `sets`: the file-name index, then the
// COM/ActiveX rules of each set. Returns the issues found.
std::size_t AnalysisPass(const std::vector<int>& sets, double* index_seconds) {
  CRegistryAnalyzer analyzer(nullptr, nullptr);
  CRegCleanerAdvice advice;
  *index_seconds = Time([&] { analyzer.Analyze(0, advice); });
  for (int set : sets) {
    const std::u16string classes = Wide(ClassesKey(set));
    const KeySet keys = {classes, u"SOFTWARE\\Classes", u"SOFTWARE\\Classes\\AppID", u"SOFTWARE\\Classes\\TypeLib",
                         u"SOFTWARE\\Classes\\Interface"};
    ScanComActiveX(nullptr, analyzer.FileNames(), keys, advice.lists[kComActiveX]);
  }
  return advice.lists[kComActiveX].size();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int keys = argc > 1 ? std::atoi(argv[1]) : 200000;
  const int files = argc > 2 ? std::atoi(argv[2]) : 100000;
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 3;
  if (keys < 4 || files < 2 || rounds < 1) {
    std::fprintf(stderr, "usage: registry_analysis_bench [keys] [files] [rounds]\n");
    return 2;
  }

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvx-cleaner-bench-XXXXXX";
  if (!mkdtemp(pattern.data())) return 1;
  setenv("CALVORIX_PREFIX", pattern.c_str(), 1);
  const int classes = keys / 2;  // two keys per class
  const int set_sizes[2] = {classes / 2, classes - classes / 2};
  std::printf("setting up %d registry keys (%d classes in two halves) and %d files on C: in %s\n", keys, classes,
              files, pattern.c_str());
  const double setup = Time([&] {
    if (win::registry::InitializeMachine() != 0 || win::fs::InitializeDrives() != 0) return;
    MakeFiles(fs::path(pattern) / "drive_c", files);
    MakeKeys(0, set_sizes[0], files);
    MakeKeys(1, set_sizes[1], files);
  });
  std::printf("set-up took %.1f s\n", setup);
  benchcommon::PrintLoad();

  int status = 0;
  for (const std::vector<int>& sets : {std::vector<int>{0}, std::vector<int>{0, 1}}) {
    const long registry_keys = [&] {
      long n = 0;
      for (int set : sets) n += PlainEnumeration(Wide(ClassesKey(set)));
      return n;
    }();
    std::vector<double> pass, index, rules, plain_keys, plain_files;
    std::size_t issues = 0, expected = 0;
    long walked = 0;
    for (int set : sets) expected += set_sizes[set] / 4;  // every fourth server is missing
    for (int round = 0; round < rounds; ++round) {
      double index_seconds = 0;
      pass.push_back(Time([&] { issues = AnalysisPass(sets, &index_seconds); }));
      index.push_back(index_seconds);
      rules.push_back(pass.back() - index_seconds);
      plain_keys.push_back(Time([&] {
        for (int set : sets) PlainEnumeration(Wide(ClassesKey(set)));
      }));
      plain_files.push_back(Time([&] { walked = PlainWalk(u"C:"); }));
    }
    std::printf("\n%ld keys, %ld files on C: (%zu issues found, expected %zu)\n", registry_keys, walked, issues,
                expected);
    PrintSamples("analysis pass (index + rules)", pass, "s");
    PrintSamples("  file-name index", index, "s");
    PrintSamples("  COM rules over the keys", rules, "s");
    PrintSamples("plain key enumeration", plain_keys, "s");
    PrintSamples("plain FindFirstFileW walk", plain_files, "s");
    const double rules_rate = registry_keys / Median(rules);
    const double plain_rate = registry_keys / Median(plain_keys);
    std::printf("keys per second: rules %.0f, plain enumeration %.0f, ratio %.2f\n", rules_rate, plain_rate,
                plain_rate / rules_rate);
    std::printf("whole pass %.0f keys/s; index beside the plain walk: ratio %.2f\n", registry_keys / Median(pass),
                Median(index) / Median(plain_files));
    if (issues != expected) status = 1;
  }
  fs::remove_all(pattern);
  return status;
}
