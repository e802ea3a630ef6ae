// A machine ready for the suite's programs (see ProgramMachine.h).
#include "tests/support/include/ProgramMachine.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include "kvdb/DbError.h"
#include "kvdb/LocalSchema.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/shell.h"
#include "win/text.h"

namespace {

// The local database's Windows path in the machine's common data folder.
std::u16string LocalDatabase() {
  // Zeroed first, so the string built from it below ends properly even when the call writes
  // nothing.
  WCHAR folder[MAX_PATH] = {};
  SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, folder);
  return std::u16string(folder) + u"\\Ostrel\\Calvorix\\2.0\\kv_local.db";
}

}  // namespace

// Returns an empty string on success, otherwise a phrase naming the step that failed; the first
// failure ends the work. The prefix is opened to other accounts first, since a folder made by
// mkdtemp has mode 0700. `*database` is set as soon as the host path is known, so it is filled in
// even when making the tables then fails.
std::string PrepareProgramMachine(const std::filesystem::path& prefix, const std::string& programs,
                                  const std::string& driver, std::string* database) {
  ::chmod(prefix.c_str(), 0755);
  if (win::fs::AttachDrive('T', programs) != 0) return "the programs' folder as drive T:";
  const std::u16string service = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";
  if (win::registry::SetDword(HKEY_LOCAL_MACHINE, service, u"Type", 2) != 0 ||
      win::registry::SetDword(HKEY_LOCAL_MACHINE, service, u"Start", 3) != 0 ||
      win::registry::SetString(HKEY_LOCAL_MACHINE, service, u"ImagePath", win::FromUtf8(driver)) != 0)
    return "the support driver's service";
  if (win::registry::CreateKey(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0") != 0) return "the product key";
  const std::u16string windows = LocalDatabase();
  std::filesystem::path host;
  if (win::fs::HostPathOf(windows, &host) != 0) return "the local database's folder";
  *database = host.string();
  std::error_code ignored;
  // The database's folder has to be there before its schema is made. The overload with an error
  // code keeps a failure here from throwing out of a function that reports through its return
  // value.
  std::filesystem::create_directories(host.parent_path(), ignored);
  try {
    kvdb::EnsureLocalSchema(windows);
  } catch (const kvdb::CDbError& error) {
    return "the local database's tables: " + win::ToUtf8(error.Description());
  }
  return {};
}

// Calls the library's own entry point in this process and passes on its result. E_FAIL also stands
// for a library that does not load or lacks the entry point.
HRESULT RegisterProgramLibrary(const std::string& programs, const std::string& file, bool add) {
  void* library = ::dlopen((programs + "/" + file).c_str(), RTLD_NOW);
  if (!library) return E_FAIL;
  auto call = reinterpret_cast<HRESULT (*)()>(::dlsym(library, add ? "DllRegisterServer" : "DllUnregisterServer"));
  return call ? call() : E_FAIL;
}

std::filesystem::path InstallProgramFiles(const std::string& programs, const std::u16string& folder,
                                          const std::vector<std::string>& files) {
  std::filesystem::path host;
  if (win::fs::HostPathOf(folder, &host) != 0) return {};
  std::error_code ec;
  std::filesystem::create_directories(host, ec);
  for (const std::string& file : files) {
    const std::filesystem::path source = programs + "/" + file, target = host / file;
    // A hard link cannot replace an existing name, so an earlier copy goes first; a missing one is
    // no error.
    std::filesystem::remove(target, ec);
    std::filesystem::create_hard_link(source, target, ec);
    // A link fails across file systems, for one; a full copy is then made instead. An empty path
    // tells the caller that neither worked.
    if (ec && !std::filesystem::copy_file(source, target, ec)) return {};
  }
  return host;
}
