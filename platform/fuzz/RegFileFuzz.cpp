// Fuzz target: a registry script, imported into the fuzz prefix's
// registry (parsed, and applied when it parses).
#include <string_view>

#include "platform/fuzz/FuzzPrefix.h"
#include "platform/fuzz/FuzzTargets.h"
#include "win/regfile.h"

int FuzzRegFile(const std::uint8_t* data, std::size_t size) {
  FuzzPrefix();
  std::string message;
  win::registry::ImportRegData(std::string_view(reinterpret_cast<const char*>(data), size), &message);
  return 0;
}
