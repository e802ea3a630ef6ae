// Loading drivers: a driver is a shared library named by its service's
// ImagePath; loading it calls its DriverEntry with the service key's NT name.
// The prefix's restart loads every boot-start driver (service Start 0)
// before its other steps and then runs their reinitialization routines.
#include <dlfcn.h>

#include <cstring>

#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "CaseFold.h"
#include "KernelInternal.h"
#include "win/core.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/svc.h"
#include "win/text.h"

namespace win::kernel {
namespace {

struct CLoadedDriver {
  void* library = nullptr;
  PDRIVER_OBJECT object = nullptr;
};

struct CLoader {
  std::recursive_mutex lock;
  std::map<std::u16string, CLoadedDriver> drivers;  // by upper-cased service name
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
  if (text && (type == REG_SZ || type == REG_EXPAND_SZ)) *text = reinterpret_cast<const char16_t*>(data);
  else if (number && type == REG_DWORD && size == 4) std::memcpy(number, data, 4);
  else return false;
  return true;
}

// ImagePath: a host path as it stands, else a Windows path below the
// prefix's Windows folder ("\SystemRoot\…", "System32\drivers\…").
std::filesystem::path HostImagePath(const std::u16string& image_path) {
  if (!image_path.empty() && image_path[0] == u'/') return ToUtf8(image_path);
  std::u16string_view windows_path = image_path;
  for (std::u16string_view prefix : {u"\\SystemRoot\\", u"%SystemRoot%\\", u"\\??\\C:\\Windows\\", u"C:\\Windows\\"}) {
    if (windows_path.size() > prefix.size() && win::core::EqualNoCase(windows_path.substr(0, prefix.size()), prefix)) {
      windows_path.remove_prefix(prefix.size());
      break;
    }
  }
  std::filesystem::path host = PrefixRoot() / "drive_c" / "Windows";
  std::size_t start = 0;
  while (start <= windows_path.size()) {
    std::size_t end = windows_path.find(u'\\', start);
    if (end == std::u16string_view::npos) end = windows_path.size();
    if (end > start) {
      // Match each component without regard to case, as Windows would.
      const std::u16string_view component = windows_path.substr(start, end - start);
      std::filesystem::path next = host / ToUtf8(component);
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(host, error)) {
        if (win::core::EqualNoCase(FromUtf8(entry.path().filename().string()), component)) {
          next = entry.path();
          break;
        }
      }
      host = next;
    }
    start = end + 1;
  }
  return host;
}

}  // namespace

NTSTATUS LoadDriver(const std::u16string& service) {
  auto& loader = Loader();
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  const std::u16string key = win::core::Upcase(service);
  if (loader.drivers.count(key)) return STATUS_SUCCESS;
  std::u16string image_path;
  if (!ReadServiceValue(service, u"ImagePath", &image_path, nullptr)) return STATUS_OBJECT_NAME_NOT_FOUND;
  const std::filesystem::path host = HostImagePath(image_path);
  void* library = dlopen(host.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    std::fprintf(stderr, "LoadDriver: %s\n", dlerror());
    return STATUS_NO_SUCH_FILE;
  }
  auto entry = reinterpret_cast<PDRIVER_INITIALIZE>(dlsym(library, "DriverEntry"));
  if (!entry) {
    dlclose(library);
    return STATUS_INVALID_PARAMETER;
  }
  PDRIVER_OBJECT object = nullptr;
  const NTSTATUS status =
      CallDriverEntry(entry, u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + service, &object);
  if (!NT_SUCCESS(status)) {
    DestroyDriverObject(object);
    dlclose(library);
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
  dlclose(found->second.library);
  loader.drivers.erase(found);
  return STATUS_SUCCESS;
}

bool IsDriverLoaded(const std::u16string& service) {
  auto& loader = Loader();
  std::lock_guard<std::recursive_mutex> guard(loader.lock);
  return loader.drivers.count(win::core::Upcase(service)) != 0;
}

namespace {

// The driver services of the prefix (those with an ImagePath) that `wanted`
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
    if (ReadServiceValue(name, u"Start", nullptr, &start) && ReadServiceValue(name, u"ImagePath", &image, nullptr) &&
        wanted(start, type))
      found.emplace_back(name);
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
    if (!NT_SUCCESS(status)) result = RtlNtStatusToDosError(status);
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
  // A device opened before its driver was loaded loads the driver.
  io::SetMissingDeviceHook([](std::u16string_view) { return LoadDriversForMissingDevice(); });
  // StartServiceW and ControlService(STOP) on a driver service come here.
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
