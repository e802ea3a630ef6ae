// CVersionIni (see VersionIni.h).
#include "autoupdate/common/VersionIni.h"

#include <cctype>
#include <cstdlib>
#include <limits>

namespace {
constexpr char kDigestComment[] = "#UpdateFileSha256";
constexpr std::size_t kDigestDigits = 64;
}  // namespace

std::int32_t CVersionIni::ParseVersion(const std::string& text) {
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
  if (value < std::numeric_limits<std::int32_t>::min()) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

bool CVersionIni::ParseLine(std::string_view line) {
  std::string value;
  if (IsKey(line, "Version")) {
    if (!GetValue(line, &value)) return false;
    m_version = ParseVersion(value);
    return true;
  }
  if (IsKey(line, "Description")) return GetValue(line, &m_description);
  if (IsKey(line, "UpdateFileNameIntel")) return GetValue(line, &m_updateFileNameIntel);
  return false;
}

void CVersionIni::ParseComment(std::string_view line) {
  std::string value;
  if (!IsKey(line, kDigestComment) || !GetValue(line, &value)) return;
  bool hex = value.size() == kDigestDigits;
  for (char& c : value) {
    hex = hex && std::isxdigit(static_cast<unsigned char>(c));
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  m_sha256 = hex ? value : std::string();
}
