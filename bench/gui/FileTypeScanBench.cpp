// The first file-type scan (CFileTypeIcons::GetExtensions) over registry
// classes of 20,000 sub keys, a tenth of them extensions with a ProgID and
// an icon, beside the raw operation under it: enumerating the same sub keys
// through the platform and opening each. Each round runs in a fresh child
// process, since the scan happens once per process; the sides alternate.
// Then the icon cache: the same extension's icon asked for again.
//
//   file_type_scan_bench [subkeys] [rounds]     (20000 sub keys, 5 rounds)
#include <sys/wait.h>
#include <unistd.h>

#include <QGuiApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/common/BenchRounds.h"
#include "gui/foundation/FileTypeIcons.h"
#include "gui/foundation/RegistryEnum.h"
#include "tests/support/include/TestSupport.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

void SetDefault(const std::u16string& path, const std::u16string& value) {
  win::UniqueKey key;
  if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Put(), nullptr) !=
      ERROR_SUCCESS) {
    std::fprintf(stderr, "cannot create %s\n", win::ToUtf8(path).c_str());
    std::exit(1);
  }
  RegSetValueExW(key.Get(), u"", 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

std::u16string Number(int n) { return win::FromUtf8(std::to_string(100000 + n).substr(1)); }

// Extensions with their ProgID (two sub keys of the classes each), the rest
// other classes without a point.
void MakeClasses(int subkeys) {
  const int types = subkeys / 10;
  for (int i = 0; i < types; ++i) {
    SetDefault(u".e" + Number(i), u"Bench.Type" + Number(i));
    SetDefault(u"Bench.Type" + Number(i), u"Bench type " + Number(i));
    SetDefault(u"Bench.Type" + Number(i) + u"\\DefaultIcon", u"%SystemRoot%\\system32\\shell32.dll,0");
  }
  for (int i = 2 * types; i < subkeys; ++i) SetDefault(u"Bench.Other" + Number(i), u"other");
}

// Runs `work` in a child process and gives the seconds it measured.
double InChild(double (*work)()) {
  int channel[2];
  if (pipe(channel) != 0) return -1;
  std::fflush(stdout);  // or the child prints the parent's buffer again
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    const double seconds = work();
    (void)!write(channel[1], &seconds, sizeof seconds);
    _exit(0);
  }
  close(channel[1]);
  double seconds = -1;
  if (read(channel[0], &seconds, sizeof seconds) != sizeof seconds) seconds = -1;
  close(channel[0]);
  waitpid(child, nullptr, 0);
  return seconds;
}

double ScanOnce() {
  FileTypeList list;
  const double seconds = benchcommon::Time([&] { CFileTypeIcons::Instance().GetExtensions(list); });
  return seconds;
}

double Enumerate() {
  return benchcommon::Time([] {
    win::UniqueKey root;
    root.Open(HKEY_CLASSES_ROOT, u"", KEY_READ);
    std::vector<std::u16string> names;
    EnumRegistrySubKeys(root.Get(), names);
  });
}

double EnumerateAndOpen() {
  return benchcommon::Time([] {
    win::UniqueKey root;
    root.Open(HKEY_CLASSES_ROOT, u"", KEY_READ);
    std::vector<std::u16string> names;
    EnumRegistrySubKeys(root.Get(), names);
    for (const std::u16string& name : names) {
      win::UniqueKey key;
      key.Open(root.Get(), name.c_str(), KEY_READ);
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  const int subkeys = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  TestPrefix prefix("file-type-bench");
  if (win::registry::InitializeMachine() != 0 || win::fs::InitializeDrives() != 0) {
    std::fprintf(stderr, "cannot make the machine\n");
    return 1;
  }
  std::printf("making %d class sub keys ...\n", subkeys);
  std::fflush(stdout);
  const double made = benchcommon::Time([&] { MakeClasses(subkeys); });
  {
    win::UniqueKey root;
    root.Open(HKEY_CLASSES_ROOT, u"", KEY_READ);
    std::vector<std::u16string> names;
    EnumRegistrySubKeys(root.Get(), names);
    std::printf("classes: %zu sub keys (made in %.1f s)\n", names.size(), made);
  }
  {
    // How many the scan finds, including the machine's own types.
    FileTypeList list;
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
      CFileTypeIcons::Instance().GetExtensions(list);
      std::printf("types listed: %zu\n", list.size());
      std::fflush(stdout);
      _exit(0);
    }
    waitpid(child, nullptr, 0);
  }

  benchcommon::PrintLoad();
  const auto samples = benchcommon::Alternate(
      rounds,
      {[] { return InChild(ScanOnce); }, [] { return InChild(Enumerate); }, [] { return InChild(EnumerateAndOpen); }});
  benchcommon::PrintSamples("GetExtensions (first scan)", samples[0], "ms", 1000);
  benchcommon::PrintSamples("enumerate the sub keys' names", samples[1], "ms", 1000);
  benchcommon::PrintSamples("enumerate + open every sub key", samples[2], "ms", 1000);
  std::printf("ratio scan / enumeration: %.2f; scan / enumeration with opening: %.2f\n",
              benchcommon::Median(samples[0]) / benchcommon::Median(samples[1]),
              benchcommon::Median(samples[0]) / benchcommon::Median(samples[2]));

  // Icons: the first request extracts, later ones come from the cache.
  int qt_argc = 1;
  char* qt_argv[] = {argv[0], nullptr};
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  QGuiApplication application(qt_argc, qt_argv);
  CFileTypeIcons& icons = CFileTypeIcons::Instance();
  const double first = benchcommon::Time([&] { icons.GetIcon(u".e00001", false); });
  const int repeats = 10000;
  const double cached = benchcommon::Time([&] {
    for (int i = 0; i < repeats; ++i) icons.GetIcon(u".E00001", false);
  });
  const double extract = benchcommon::Time([&] {
                           for (int i = 0; i < 100; ++i)
                             CFileTypeIcons::ExtractIconPixmap(u"C:\\Windows\\system32\\shell32.dll,0", false, false);
                         }) /
                         100;
  std::printf("icon: first request %.3f ms, cached %.4f ms, raw extraction %.3f ms (ratio cached / raw %.4f)\n",
              first * 1000, cached / repeats * 1000, extract * 1000, cached / repeats / extract);
  return 0;
}
