// The suite fuzz targets' machine (see FuzzFiles.h).
#include "tests/fuzz/FuzzFiles.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/support/include/TestSupport.h"
#include "win/com.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/winsock.h"

namespace {

// Builds one process-wide test environment on first use and writes input bytes into it as host
// files; a non-null g_prefix marks the setup as done.
TestPrefix* g_prefix = nullptr;

void RemovePrefix() {
  delete g_prefix;
  g_prefix = nullptr;
}

}  // namespace

void EnsurePrefix() {
  if (g_prefix) return;
  g_prefix = new TestPrefix("suite-fuzz");
  // The prefix outlives individual calls and is deleted at normal process exit; an abort skips
  // this handler.
  std::atexit(RemovePrefix);
  win::registry::InitializeMachine();
  win::fs::InitializeDrives();
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  WSADATA wsa{};
  WSAStartup(MAKEWORD(2, 2), &wsa);
}

void WriteFile(const std::u16string& path, const std::uint8_t* data, std::size_t size) {
  EnsurePrefix();
  std::filesystem::path host;
  // A path that maps to no host file is dropped silently, before any directory is created.
  if (win::fs::HostPathOf(path, &host) != ERROR_SUCCESS) return;
  std::filesystem::create_directories(host.parent_path());
  // Truncation keeps a shorter input from leaving the tail of a longer earlier one, and the
  // temporary stream closes at the end of this statement, before the function returns.
  std::ofstream(host, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}
