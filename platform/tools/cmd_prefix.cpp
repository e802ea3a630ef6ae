// Creating a machine and showing what it holds: `init` and `info`.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cvxprefix.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/text.h"

namespace {

// The local database lies under the common application-data folder; its
// tables come from the database library beside this tool, when it is built.
int CreateLocalDatabase() {
  WCHAR folder[MAX_PATH] = {};
  if (SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, 0, folder) != S_OK)
    return cvxprefix::Fail("cannot find the common application-data folder", ERROR_PATH_NOT_FOUND);
  const std::u16string data_folder = std::u16string(folder) + u"\\Ostrel\\Calvorix\\2.0";
  std::filesystem::path host;
  if (DWORD error = win::fs::HostPathOf(data_folder, &host)) return cvxprefix::Fail("cannot resolve " + win::ToUtf8(data_folder), error);
  std::error_code ec;
  std::filesystem::create_directories(host, ec);
  if (ec) return cvxprefix::Fail("cannot create " + host.string() + ": " + ec.message(), ERROR_CANNOT_MAKE);

  const std::filesystem::path library = std::filesystem::read_symlink("/proc/self/exe", ec).parent_path() / "Nq2Db.dll";
  void* module = ::dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::printf("database: skipped (%s not built)\n", library.c_str());
    return 0;
  }
  using EnsureFn = unsigned long (*)(const char16_t*);
  auto ensure = reinterpret_cast<EnsureFn>(::dlsym(module, "KvdbEnsureLocalSchema"));
  const std::u16string database = data_folder + u"\\kv_local.db";
  unsigned long error = ensure ? ensure(database.c_str()) : ERROR_PROC_NOT_FOUND;
  ::dlclose(module);
  if (error) return cvxprefix::Fail("cannot set up the local database " + win::ToUtf8(database), error);
  std::printf("database: %s\n", win::ToUtf8(database).c_str());
  return 0;
}

cvxprefix::PrefixCommand init("init", "", "create the machine (registry, drive C:, local database); keeps what exists",
                              [](const auto&) {
  std::error_code ec;
  for (const char* folder : {"registry", "dosdevices", "drive_c", "run", "log"}) {
    std::filesystem::create_directories(win::PrefixPath(folder), ec);
    if (ec) return cvxprefix::Fail("cannot create " + win::PrefixPath(folder).string() + ": " + ec.message(), ERROR_CANNOT_MAKE);
  }
  if (LSTATUS error = win::registry::InitializeMachine()) return cvxprefix::Fail("cannot set up the registry", error);
  if (DWORD error = win::fs::InitializeDrives()) return cvxprefix::Fail("cannot set up the drives", error);
  std::printf("machine: %s\n", win::PrefixRoot().c_str());
  return CreateLocalDatabase();
});

cvxprefix::PrefixCommand info("info", "", "show the machine: user, drives and volumes, registry summary", [](const auto&) {
  if (!std::filesystem::is_directory(win::PrefixPath("registry")))
    return cvxprefix::Fail("no machine at " + win::PrefixRoot().string() + " (run 'cvxprefix init')", ERROR_PATH_NOT_FOUND);
  int status = 0;
  for (const char* command : {"where", "drives", "volumes", "reg-summary"}) {
    std::printf("\n== %s\n", command);
    std::fflush(stdout);
    status |= cvxprefix::Run(command, {});
  }
  return status;
});

}  // namespace
