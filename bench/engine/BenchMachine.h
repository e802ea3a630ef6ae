// The machine the engine benchmarks run on: a fresh prefix in a temporary
// folder with C: on a folder and the support driver registered as a
// demand-start service, so volumes open through it as in the engine.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "win/registry.h"
#include "win/text.h"

namespace benchengine {

// Makes the machine under a new "/tmp/<name>-XXXXXX" folder, points this
// process at it and returns that folder (the prefix is its "prefix").
inline std::filesystem::path MakeBenchMachine(const std::string& name, const char* driver_path) {
  std::string pattern = "/tmp/" + name + "-XXXXXX";
  const std::filesystem::path root = mkdtemp(pattern.data());
  const std::filesystem::path prefix = root / "prefix";
  std::filesystem::create_directories(prefix / "dosdevices");
  std::filesystem::create_directories(prefix / "drive_c");
  std::filesystem::create_directory_symlink(prefix / "drive_c", prefix / "dosdevices" / "c:");
  setenv("CALVORIX_PREFIX", prefix.c_str(), 1);
  const std::u16string key = u"SYSTEM\\CurrentControlSet\\Services\\TrevFS";
  win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Type", 2);
  win::registry::SetDword(HKEY_LOCAL_MACHINE, key, u"Start", 3);
  win::registry::SetString(HKEY_LOCAL_MACHINE, key, u"ImagePath", win::FromUtf8(driver_path));
  return root;
}

}  // namespace benchengine
