// The fuzz targets' private prefix (see FuzzPrefix.h).
#include "FuzzPrefix.h"

#include <stdlib.h>

#include <cstdlib>
#include <string>

namespace {
std::filesystem::path* g_prefix = nullptr;

void RemovePrefix() {
  std::error_code ignored;
  std::filesystem::remove_all(*g_prefix, ignored);
}
}  // namespace

const std::filesystem::path& FuzzPrefix() {
  if (g_prefix == nullptr) {
    std::string pattern = (std::filesystem::temp_directory_path() / "cvx-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("CALVORIX_PREFIX", pattern.c_str(), 1);
    g_prefix = new std::filesystem::path(pattern);
    std::atexit(RemovePrefix);
  }
  return *g_prefix;
}
