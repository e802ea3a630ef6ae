// Loading drivers: a driver is a shared library named by its service's
// ImagePath, loaded by the platform's module loader; loading it calls its
// DriverEntry with the service key's NT name.
// The prefix's restart loads every boot-start driver (service Start 0)
// before its other steps and then runs their reinitialization routines; a
// program of the restart's boot phase loads them again in its own process
// before its first mount (BootPrograms.cpp).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "platform/core/CaseFold.h"
#include "platform/kernel/KernelInternal.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/text.h"

namespace win::kernel {
namespace {

struct CLoadedDriver {
  HMODULE library = nullptr;
  PDRIVER_OBJECT object = nullptr;
};

struct CLoader {
  std::recursive_mutex lock;
  std::map<std::u16string, CLoadedDriver> drivers;  // by upper-cased service name
  // Drivers whose DriverEntry is running: the lock is recursive, so that an
  // entry may open devices whose drivers load on demand, and such a load
  // must not enter the same driver a second time.
  std::set<std::u16string> loading;
};
CLoader& Loader() {
  static CLoader* loader = new CLoader;
  return *loader;
}

constexpr const char16_t* kServices = u"SYSTEM\\CurrentControlSet\\Services";

bool ReadServiceValue(const std::u16string& service, const char16_t* name, std::u16string* text, DWORD* number) {
  HKEY key = nullptr;
  const std::u16string path = std::u16string(kServices) + u"\\" + service;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  BYTE data[2048] = {};
  DWORD size = sizeof data - 2;
  DWORD type = 0;
  const bool ok = RegQueryValueExW(key, name, nullptr, &type, data, &size) == ERROR_SUCCESS;
  RegCloseKey(key);
  if (!ok) return false;
  if (text && (type == REG_SZ || type == REG_EXPAND_SZ))
    *text = reinterpret_cast<const char16_t*>(data);
  else if (number && type == REG_DWORD && size == 4)
    std::memcpy(number, data, 4);
  else
    return false;
  return true;
}

// ImagePath as a name for the module loader: a host path as it stands, else
// a Windows path, where "\SystemRoot\…" and a relative path lie below the
// Windows folder. A file name without an extension keeps none (the loader
// would add ".dll").
std::u16string LoaderPathOf(const std::u16string& image_path) {
  if (!image_path.empty() && image_path[0] == u'/') return image_path;
  std::u16string path = image_path;
  const std::u16string nt_prefix = u"\\??\\";
  if (path.compare(0, nt_prefix.size(), nt_prefix) == 0) path.erase(0, nt_prefix.size());
  const bool absolute = path.size() >= 3 && path[1] == u':' && path[2] == u'\\';
  if (!absolute) {
    for (const char16_t* root : {u"\\SystemRoot\\", u"%SystemRoot%\\"}) {
      const std::size_t length = std::char_traits<char16_t>::length(root);
      if (path.size() > length && win::core::EqualNoCase(std::u16string_view(path).substr(0, length), root)) {
        path.erase(0, length);
        break;
      }
    }
    WCHAR windows[MAX_PATH] = {};
    const UINT length = GetWindowsDirectoryW(windows, MAX_PATH);
    const std::u16string folder = length > 0 && length < MAX_PATH ? std::u16string(windows, length) : u"C:\\Windows";
    path = folder + u"\\" + path;
  }
  const std::size_t slash = path.find_last_of(u'\\');
  if (path.find(u'.', slash == std::u16string::npos ? 0 : slash) == std::u16string::npos) path += u'.';
  return path;
}

// A driver service without an ImagePath is loaded from its default place,
// drivers\<service>.sys in the system folder, as Windows does.
std::u16string ImagePathOf(const std::u16string& service) {
  std::u16string image_path;
  if (ReadServiceValue(service, u"ImagePath", &image_path, nullptr)) return image_path;
  return u"System32\\drivers\\" + service + u".sys";
}

}  // namespace

bool IsBootPhaseProcess() {
  static const bool boot_phase = [] {
    const char* value = std::getenv(kBootPhaseVariable);
    return value != nullptr && std::strcmp(value, "1") == 0;
  }();
  return boot_phase;
}

char SystemDriveLetter() {
  WCHAR system[MAX_PATH] = {};
  const UINT length = GetSystemDirectoryW(system, MAX_PATH);
  if (length < 2 || length >= MAX_PATH || system[1] != u':') return 0;
  const WCHAR letter = system[0] >= u'a' && system[0] <= u'z' ? static_cast<WCHAR>(system[0] - 32) : system[0];
  return letter >= u'A' && letter <= u'Z' ? static_cast<char>(letter) : 0;
}

NTSTATUS LoadDriver(const std::u16string& service) {
  auto& loader = Loader();
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  const std::u16string key = win::core::Upcase(service);
  if (loader.drivers.count(key) || loader.loading.count(key)) return STATUS_IMAGE_ALREADY_LOADED;
  loader.loading.insert(key);
  struct CLoadingMark {
    CLoader& loader;
    const std::u16string& key;
    ~CLoadingMark() { loader.loading.erase(key); }
  } loading_mark{loader, key};
  const std::u16string path = LoaderPathOf(ImagePathOf(service));
  HMODULE library = LoadLibraryExW(path.c_str(), nullptr, 0);
  if (!library) {
    std::fprintf(stderr, "LoadDriver: cannot load %s (error %u)\n", ToUtf8(path).c_str(),
                 static_cast<unsigned>(GetLastError()));
    return STATUS_NO_SUCH_FILE;
  }
  auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(reinterpret_cast<void*>(GetProcAddress(library, "DriverEntry")));
  if (!entry) {
    FreeLibrary(library);
    return STATUS_INVALID_PARAMETER;
  }
  PDRIVER_OBJECT object = nullptr;
  const NTSTATUS status =
      CallDriverEntry(entry, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service, &object);
  if (!NT_SUCCESS(status)) {
    DestroyDriverObject(object);
    FreeLibrary(library);
    return status;
  }
  loader.drivers[key] = {library, object};
  return status;
}

NTSTATUS UnloadDriver(const std::u16string& service) {
  auto& loader = Loader();
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  auto found = loader.drivers.find(win::core::Upcase(service));
  if (found == loader.drivers.end()) return STATUS_OBJECT_NAME_NOT_FOUND;
  PDRIVER_OBJECT object = found->second.object;
  if (!object->DriverUnload) return STATUS_INVALID_DEVICE_REQUEST;
  object->DriverUnload(object);
  DestroyDriverObject(object);
  FreeLibrary(found->second.library);
  loader.drivers.erase(found);
  return STATUS_SUCCESS;
}

bool IsDriverLoaded(const std::u16string& service) {
  auto& loader = Loader();
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  return loader.drivers.count(win::core::Upcase(service)) != 0;
}

namespace {

// The driver services of the prefix (those with an ImagePath, and drivers
// loaded from their default place) that `wanted`
// selects by their Start and Type values.
template <typename Pred>
std::vector<std::u16string> DriverServices(Pred wanted) {
  std::vector<std::u16string> found;
  HKEY services = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kServices, 0, KEY_READ, &services) != ERROR_SUCCESS) return found;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    DWORD length = 256;
    if (RegEnumKeyExW(services, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    DWORD start = 0xFFFFFFFF, type = 0;
    std::u16string image;
    ReadServiceValue(name, u"Type", nullptr, &type);
    const bool has_image = ReadServiceValue(name, u"ImagePath", &image, nullptr) || (type & SERVICE_DRIVER) != 0;
    if (ReadServiceValue(name, u"Start", nullptr, &start) && has_image && wanted(start, type)) found.emplace_back(name);
  }
  RegCloseKey(services);
  return found;
}

}  // namespace

DWORD LoadBootDrivers() {
  const std::vector<std::u16string> boot = DriverServices([](DWORD start, DWORD) { return start == 0; });
  // The page-file query guard of a boot driver holds until the boot drivers
  // have started.
  SetVolumesSafeForWrite(false);
  DWORD result = ERROR_SUCCESS;
  for (const auto& service : boot) {
    const NTSTATUS status = LoadDriver(service);
    if (!NT_SUCCESS(status) && status != STATUS_IMAGE_ALREADY_LOADED) result = RtlNtStatusToDosError(status);
  }
  RunReinitializationRoutines();
  SetVolumesSafeForWrite(true);
  return result;
}

bool LoadDriversForMissingDevice() {
  // Kernel (1) and file-system (2) drivers that are not disabled (4); each
  // is tried once per process, so a driver that fails to load is not
  // loaded again on every unknown name.
  static std::mutex tried_lock;
  static std::set<std::u16string>* tried = new std::set<std::u16string>;
  const std::vector<std::u16string> candidates =
      DriverServices([](DWORD start, DWORD type) { return start != 4 && (type == 1 || type == 2); });
  bool loaded = false;
  for (const auto& service : candidates) {
    {
      std::lock_guard<std::mutex> guard(tried_lock);
      if (!tried->insert(win::core::Upcase(service)).second) continue;
    }
    if (IsDriverLoaded(service)) continue;
    if (NT_SUCCESS(LoadDriver(service))) loaded = true;
  }
  return loaded;
}

namespace {
// Boot-start drivers load before every other step of the restart.
const bool g_restart_step_registered = [] {
  fs::RegisterRestartStep(-1000, "boot drivers", [] { return LoadBootDrivers(); });
  // A program of the boot phase starts on a kernel that has its boot
  // drivers: they take their volumes before anything else mounts them.
  io::SetFirstMountHook([] {
    if (IsBootPhaseProcess()) LoadBootDrivers();
  });
  // A device opened before its driver was loaded loads the driver.
  io::SetMissingDeviceHook([](std::u16string_view) { return LoadDriversForMissingDevice(); });
  // StartServiceW and ControlService(STOP) on a driver service come here;
  // a driver loaded already (on demand, say) answers
  // ERROR_SERVICE_ALREADY_RUNNING through the status mapping.
  svc::SetDriverStarter([](const std::u16string& service) -> DWORD {
    const NTSTATUS status = LoadDriver(service);
    return NT_SUCCESS(status) ? ERROR_SUCCESS : RtlNtStatusToDosError(status);
  });
  svc::SetDriverStopper([](const std::u16string& service) -> DWORD {
    const NTSTATUS status = UnloadDriver(service);
    return NT_SUCCESS(status) ? ERROR_SUCCESS : RtlNtStatusToDosError(status);
  });
  return true;
}();
}  // namespace

}  // namespace win::kernel
