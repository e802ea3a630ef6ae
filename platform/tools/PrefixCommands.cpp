// Creating a machine and showing what it holds: `init` and `info`.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/tools/PrefixTool.h"
#include "win/core.h"
#include "win/environment.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/wtsapi.h"

namespace {

// Set-up steps: what the programs beside this tool add to every machine it
// sets up. Each is a file "<name>.step" in the folder "setup-steps" beside
// the tool, with lines "name=…", "library=…" and "command=…"; `init` runs
// them in file-name order, each by loading the library (a bare name is found
// beside the programs) and calling its DllInstall(TRUE, command), with the
// command's environment variables expanded. A library that is not built is
// passed over.
struct SetupStep {
  std::string name;
  std::u16string library, command;
};

std::optional<SetupStep> ReadSetupStep(const std::filesystem::path& file) {
  std::ifstream in(file);
  SetupStep step;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find('=');
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals), value = line.substr(equals + 1);
    if (key == "name")
      step.name = value;
    else if (key == "library")
      step.library = win::FromUtf8(value);
    else if (key == "command")
      step.command = win::FromUtf8(value);
  }
  if (step.library.empty()) return std::nullopt;
  if (step.name.empty()) step.name = file.stem().string();
  return step;
}

int RunSetupStep(const SetupStep& step) {
  HMODULE library = LoadLibraryW(step.library.c_str());
  if (!library) {
    std::printf("%s: skipped (%s not built)\n", step.name.c_str(), win::ToUtf8(step.library).c_str());
    return 0;
  }
  using InstallFn = HRESULT (*)(BOOL, LPCWSTR);
  auto install = reinterpret_cast<InstallFn>(reinterpret_cast<void*>(GetProcAddress(library, "DllInstall")));
  const std::u16string command = win::ExpandEnvironmentText(step.command);
  const HRESULT hr = install ? install(TRUE, command.c_str()) : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
  FreeLibrary(library);
  if (FAILED(hr)) {
    // A Win32 failure is shown by its Win32 code, as every other command shows it.
    const unsigned long code =
        HRESULT_FACILITY(hr) == FACILITY_WIN32 ? HRESULT_CODE(hr) : static_cast<unsigned long>(hr);
    return cvxprefix::Fail(step.name + ": " + win::ToUtf8(command), code);
  }
  std::printf("%s: %s\n", step.name.c_str(), win::ToUtf8(command).c_str());
  return 0;
}

int RunSetupSteps() {
  std::error_code ec;
  const auto folder = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "setup-steps";
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().extension() == ".step") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  int status = 0;
  for (const auto& file : files) {
    const std::optional<SetupStep> step = ReadSetupStep(file);
    if (!step) {
      status |= cvxprefix::Fail("set-up step " + file.string() + " names no library", ERROR_INVALID_DATA);
      continue;
    }
    status |= RunSetupStep(*step);
  }
  return status;
}

cvxprefix::PrefixCommand init(
    "init", "",
    "create the machine (registry, drive C:, then the programs' set-up steps; made by root, its elevation broker "
    "set up as a service of the machine and started); keeps what exists",
    [](const auto&) {
      std::error_code ec;
      for (const char* folder : {"registry", "dosdevices", "drive_c", "run", "log"}) {
        std::filesystem::create_directories(win::PrefixPath(folder), ec);
        if (ec)
          return cvxprefix::Fail("cannot create " + win::PrefixPath(folder).string() + ": " + ec.message(),
                                 ERROR_CANNOT_MAKE);
      }
      win::session::PrepareSharedFolders();
      if (LSTATUS error = win::registry::InitializeMachine())
        return cvxprefix::Fail("cannot set up the registry", error);
      if (DWORD error = win::fs::InitializeDrives()) return cvxprefix::Fail("cannot set up the drives", error);
      std::printf("machine: %s\n", win::PrefixRoot().c_str());
      int status = RunSetupSteps();
      // The broker is the machine's own, running before any account logs on
      // (the administrator's tool sets it up; another account's machine has
      // none).
      if (::geteuid() == 0) status |= cvxprefix::Run("broker", {});
      return status;
    });

cvxprefix::PrefixCommand info("info", "", "show the machine: user, drives and volumes, registry summary",
                              [](const auto&) {
                                if (!std::filesystem::is_directory(win::PrefixPath("registry")))
                                  return cvxprefix::Fail(
                                      "no machine at " + win::PrefixRoot().string() + " (run 'cvxprefix init')",
                                      ERROR_PATH_NOT_FOUND);
                                int status = 0;
                                for (const char* command : {"where", "drives", "volumes", "reg-summary"}) {
                                  std::printf("\n== %s\n", command);
                                  std::fflush(stdout);
                                  status |= cvxprefix::Run(command, {});
                                }
                                return status;
                              });

}  // namespace
