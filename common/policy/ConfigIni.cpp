/*
 * Loads an ini file whole into a map of sections to key maps and answers lookups from that copy,
 * so later edits of the file show only after another load. Loading drops the old contents first,
 * then hands the bytes to the parser, which trims each line and files it under the latest heading.
 * Both getters share one exact-match lookup and convert the stored text at each call, so a
 * malformed value affects only its own lookup.
 */
#include "common/policy/ConfigIni.h"

#include <memory>
#include <vector>

#include "win/errors.h"
#include "win/fs.h"
#include "win/handles.h"
#include "win/strings.h"

namespace {

constexpr const char* kBlanks = " \t\r\n";

// Text of blanks alone gives an empty string. Once a first non-blank is found a last one exists
// too, so the length below cannot wrap.
std::string Trim(const std::string& text) {
  const std::size_t first = text.find_first_not_of(kBlanks);
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

class CFile {
 public:
  explicit CFile(HANDLE handle) : m_handle(handle) {}
  ~CFile() {
    if (m_handle != INVALID_HANDLE_VALUE) CloseHandle(m_handle);
  }
  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;
  HANDLE get() const { return m_handle; }

 private:
  HANDLE m_handle;
};

}  // namespace

DWORD CConfigIni::Load(const std::u16string& path) {
  m_sections.clear();
  CFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.get() == INVALID_HANDLE_VALUE) return GetLastError();
  const DWORD size = GetFileSize(file.get(), nullptr);
  if (size == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) return GetLastError();
  if (size == 0) return 0;
  std::vector<char> buffer;
  try {
    // One zero byte more than the file holds, so the text is terminated even when the file has no
    // zero byte or the read comes back short.
    buffer.assign(static_cast<std::size_t>(size) + 1, '\0');
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  DWORD read = 0;
  if (!ReadFile(file.get(), buffer.data(), size, &read, nullptr)) return GetLastError();
  Parse(std::string(buffer.data()));  // up to the first zero byte
  return 0;
}

void CConfigIni::Parse(const std::string& text) {
  std::string section;
  CKeys keys;
  // Assigning the whole map makes a repeated section replace the earlier one instead of merging
  // with it. Keys under an empty name are dropped.
  auto store = [&] {
    if (!section.empty()) m_sections[section] = keys;
  };
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", at);
    const std::string line = Trim(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    // Skips the whole run of line ends, so "\r\n" counts as one break and empty lines take no turn
    // of the loop.
    at = end == std::string::npos ? text.size() : text.find_first_not_of("\r\n", end);
    if (at == std::string::npos) at = text.size();
    if (line.size() < 2 || line[0] == '#' || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      store();
      // "[[Doubled]]" gives first 2 and last 8, hence "Doubled"; "[]" gives first 1 and last 0,
      // hence an empty name.
      const std::size_t first = line.find_first_not_of('[');
      const std::size_t last = line.find_last_not_of(']');
      section = first == std::string::npos || last == std::string::npos || last < first
                    ? std::string()
                    : line.substr(first, last - first + 1);
      keys.clear();
      continue;
    }
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    // Only the first '=' splits, so "a=b=c" stores "b=c" under "a". A repeated key keeps its last
    // value.
    keys[Trim(line.substr(0, equals))] = Trim(line.substr(equals + 1));
  }
  // The last section has no heading after it that would store it.
  store();
}

const std::string* CConfigIni::Find(const std::string& section, const std::string& key) const {
  const auto found_section = m_sections.find(section);
  if (found_section == m_sections.end()) return nullptr;
  const auto found_key = found_section->second.find(key);
  return found_key == found_section->second.end() ? nullptr : &found_key->second;
}

std::u16string CConfigIni::GetString(const std::string& section, const std::string& key, bool* found) const {
  const std::string* value = Find(section, key);
  // Tells whether the key exists, so a caller can tell an empty value from an absent one.
  if (found) *found = value != nullptr;
  if (value == nullptr || value->empty()) return {};
  const int units = MultiByteToWideChar(CP_ACP, 0, value->data(), static_cast<int>(value->size()), nullptr, 0);
  if (units <= 0) return {};
  std::u16string wide(static_cast<std::size_t>(units), u'\0');
  if (MultiByteToWideChar(CP_ACP, 0, value->data(), static_cast<int>(value->size()), wide.data(), units) != units)
    return {};
  return wide;
}

DWORD CConfigIni::GetNumber(const std::string& section, const std::string& key, bool* found) const {
  const std::string* value = Find(section, key);
  if (found) *found = false;
  if (value == nullptr) return 0;
  std::size_t at = value->find_first_not_of(kBlanks);
  if (at == std::string::npos) return 0;
  bool negative = false;
  if ((*value)[at] == '+' || (*value)[at] == '-') negative = (*value)[at++] == '-';
  unsigned long long number = 0;
  bool digits = false;
  bool overflow = false;
  for (; at < value->size() && (*value)[at] >= '0' && (*value)[at] <= '9'; ++at) {
    digits = true;
    number = number * 10 + static_cast<unsigned>((*value)[at] - '0');
    if (number > 0xFFFFFFFFull) {
      overflow = true;
      // Held at the limit so that a long run of digits cannot wrap the 64-bit sum back to a small
      // number.
      number = 0xFFFFFFFFull;
    }
  }
  if (!digits) return 0;
  if (found) *found = true;
  if (overflow) return 0xFFFFFFFF;
  const DWORD result = static_cast<DWORD>(number);
  // The negation is modulo 2^32, so "-2" gives 4294967294.
  return negative ? static_cast<DWORD>(0u - result) : result;
}
