// Runs the independent blob codec (see include/ToolBlobGolden.h).
#include "tests/support/include/ToolBlobGolden.h"

#include <cstdio>
#include <sstream>

#include "tests/support/include/BuildTree.h"

namespace {

// A non-zero exit discards everything read, so callers never work on half an output.
std::string Output(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, got);
  return ::pclose(pipe) == 0 ? out : std::string();
}

std::string Script() { return "python3 '" + SourceFile("tests/golden/ToolBlobGolden.py") + "'"; }

// Each pair of digits gives one byte: "0aff" becomes 0A FF. A single digit left at the end is
// ignored, and stoi throws on a pair that does not start with a hex digit.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
  std::vector<std::uint8_t> bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 15];
  }
  return hex;
}

}  // namespace

// The script run without arguments prints pairs of a name and hex digits, split here at white
// space. A failed run gives an empty map.
std::map<std::string, std::vector<std::uint8_t>> GoldenToolBlobs() {
  std::map<std::string, std::vector<std::uint8_t>> blobs;
  std::istringstream lines(Output(Script()));
  std::string name, hex;
  while (lines >> name >> hex) blobs[name] = FromHex(hex);
  return blobs;
}

// The bytes travel as hex on the command line, so no byte needs quoting. An empty result means the
// script failed or printed nothing.
std::string GoldenDecode(const std::string& kind, const std::vector<std::uint8_t>& bytes) {
  std::string json = Output(Script() + " decode " + kind + " '" + ToHex(bytes) + "' 2>/dev/null");
  while (!json.empty() && json.back() == '\n') json.pop_back();
  return json;
}
