// Installing and removing the suite with the machine's msiexec, beside
// msiextract (msitools) unpacking the same package: the raw cost of reading
// the package and writing its files. Rounds in turns (install, removal,
// extraction), with the medians and the ratios.
//
// The machine is made as the install tests make theirs: the build's
// programs and packages as drive T:, the x64 package installed quietly
// (/qn) and removed by its product code, which stops the services the
// installation started.
//
//   install_bench [rounds]     (5 rounds)
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/MachineProgram.h"
#include "tests/support/include/TestSupport.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/sysinfo.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

constexpr const char16_t* kPackage = u"T:\\x64\\Calvorix_x64.msi";
constexpr const char16_t* kUninstall = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall";

// The code of the one installed product; empty when there is none.
std::u16string InstalledProduct() {
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, kUninstall, KEY_READ) != 0) return {};
  WCHAR name[256];
  DWORD size = 256;
  if (RegEnumKeyExW(key.Get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr) != 0) return {};
  return std::u16string(name, size);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  TestPrefix prefix("installbench");
  // The installer's scratch folders inside the machine's folder.
  const std::filesystem::path temp = prefix.root() / "tmp";
  std::filesystem::create_directories(temp);
  setenv("TMPDIR", temp.c_str(), 1);
  if (win::registry::InitializeMachine() != 0 || win::fs::InitializeDrives() != 0 ||
      win::fs::AttachDrive('T', BuildProgramsDir()) != 0) {
    std::fprintf(stderr, "the machine could not be made\n");
    return 1;
  }
  WCHAR system[MAX_PATH] = {};
  GetSystemDirectoryW(system, MAX_PATH);
  const std::u16string msiexec = std::u16string(system) + u"\\msiexec.exe";
  const std::string package = BuildProgramsDir() + "/x64/Calvorix_x64.msi";
  const std::filesystem::path extracted = prefix.root() / "extracted";

  bool failed = false;
  auto install = [&] {
    const DWORD code = RunMachineProgram(msiexec, u"/i " + std::u16string(kPackage) + u" /qn");
    if (code != 0) {
      std::fprintf(stderr, "installation: exit code %u\n", code);
      failed = true;
    }
  };
  auto remove = [&] {
    const std::u16string product = InstalledProduct();
    const DWORD code = product.empty() ? 1 : RunMachineProgram(msiexec, u"/x " + product + u" /qn");
    if (code != 0 || !InstalledProduct().empty()) {
      std::fprintf(stderr, "removal: exit code %u\n", code);
      failed = true;
    }
  };
  auto extract = [&] {
    std::filesystem::remove_all(extracted);
    std::filesystem::create_directories(extracted);
    // It names every file it writes: not part of this program's report.
    const std::string command = "/usr/bin/msiextract -C '" + extracted.string() + "' '" + package + "' >/dev/null";
    if (std::system(command.c_str()) != 0) {
      std::fprintf(stderr, "msiextract failed\n");
      failed = true;
    }
  };
  // One of each first, untimed: the page cache and the first start of the
  // services.
  install();
  remove();
  extract();
  if (failed) return 1;
  const auto samples = benchcommon::Alternate(
      rounds, {[&] { return benchcommon::Time(install); }, [&] { return benchcommon::Time(remove); },
               [&] { return benchcommon::Time(extract); }});
  if (failed) return 1;
  benchcommon::PrintLoad();
  benchcommon::PrintSamples("installation (msiexec /i /qn)", samples[0], "s");
  benchcommon::PrintSamples("removal (msiexec /x /qn)", samples[1], "s");
  benchcommon::PrintSamples("msiextract of the package (baseline)", samples[2], "s");
  const double base = benchcommon::Median(samples[2]);
  std::printf("ratio installation / msiextract: %.2f\n", benchcommon::Median(samples[0]) / base);
  std::printf("ratio removal / msiextract: %.2f\n", benchcommon::Median(samples[1]) / base);
  return 0;
}
