// CIniFile (see IniFile.h).
#include "autoupdate/common/IniFile.h"

#include <strings.h>

#include <cstring>
#include <vector>

#include "win/errors.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

constexpr char kRegistryPrefix[] = "HKLM\\";
constexpr std::size_t kRegistryPrefixLength = sizeof kRegistryPrefix - 1;

bool IsRegistryLocation(const std::string& location) {
  return location.size() >= kRegistryPrefixLength &&
         ::strncasecmp(location.c_str(), kRegistryPrefix, kRegistryPrefixLength) == 0;
}

// Comment, blank and empty lines are kept as they are and never parsed.
bool IsSkippedLine(std::string_view line) { return line.empty() || line[0] == '#' || line[0] == '\r'; }

// The whole file as bytes; false when its size or its contents cannot be
// had, or when it holds more than `limit` bytes (also when it grows past
// them while being read).
bool ReadWhole(HANDLE file, std::size_t limit, std::string* contents) {
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0 || static_cast<unsigned long long>(size.QuadPart) > limit)
    return false;
  contents->assign(static_cast<std::size_t>(size.QuadPart), '\0');
  std::size_t done = 0;
  while (done < contents->size()) {
    DWORD read = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(contents->size() - done, 1u << 20));
    if (!ReadFile(file, contents->data() + done, chunk, &read, nullptr)) return false;
    if (read == 0) break;
    done += read;
  }
  contents->resize(done);
  return true;
}

// Calls `visit` for each line (split at runs of line feeds, each line ending
// at its first NUL as the text does in memory); stops at the first false.
template <typename Visit>
bool ForEachLine(const std::string& contents, Visit visit) {
  std::size_t at = 0;
  while (at < contents.size()) {
    while (at < contents.size() && contents[at] == '\n') ++at;
    if (at >= contents.size()) break;
    std::size_t end = contents.find('\n', at);
    if (end == std::string::npos) end = contents.size();
    std::string_view line(contents.data() + at, end - at);
    line = line.substr(0, std::min(line.size(), std::strlen(line.data())));
    if (!visit(line)) return false;
    at = end;
  }
  return true;
}

}  // namespace

std::u16string FromAnsiText(std::string_view ansi) {
  if (ansi.empty()) return {};
  std::u16string text(ansi.size(), u'\0');
  const int length = MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), text.data(),
                                         static_cast<int>(text.size()));
  text.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
  return text;
}

bool ToAnsiText(std::u16string_view text, std::string* ansi) {
  ansi->clear();
  if (text.empty()) return true;
  const int needed =
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return false;
  ansi->assign(static_cast<std::size_t>(needed), '\0');
  BOOL lossy = FALSE;
  const int length =
      WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), ansi->data(), needed, nullptr, &lossy);
  if (length <= 0 || lossy) {
    ansi->clear();
    return false;
  }
  ansi->resize(static_cast<std::size_t>(length));
  return true;
}

bool CIniFile::Load(const std::string& location) {
  if (!IsRegistryLocation(location)) return LoadFromFile(location);
  // The key path lies between the backslash after "HKLM" and the last one.
  // A location without a second backslash names no key: refused, so that
  // nothing is ever read from or written to the hive's root.
  const std::size_t last = location.rfind('\\');
  if (last < kRegistryPrefixLength) return false;
  const std::string key_path = location.substr(kRegistryPrefixLength, last - kRegistryPrefixLength);
  if (key_path.empty() || key_path.size() > kMaxText) return false;
  m_keyPath = key_path;
  m_valueName = location.substr(last + 1, kMaxText);
  return LoadFromRegistry();
}

bool CIniFile::Save(bool registry) { return registry ? SaveToRegistry() : RewriteFile(); }

bool CIniFile::IsKey(std::string_view line, std::string_view name) {
  return line.size() >= name.size() && line.compare(0, name.size(), name) == 0;
}

bool CIniFile::GetValue(std::string_view line, char* buffer, std::size_t size) {
  if (!buffer || size == 0) return false;
  std::string value;
  if (!GetValue(line, &value)) return false;
  const std::size_t count = std::min(value.size(), size - 1);
  std::memcpy(buffer, value.data(), count);
  buffer[count] = '\0';
  return true;
}

bool CIniFile::GetValue(std::string_view line, std::string* value) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  std::string_view text = line.substr(equals + 1);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  // A value that is only the line's carriage return is no value either: the
  // same file read with either line end means the same.
  if (text.empty()) return false;
  value->assign(text.substr(0, kMaxText));
  return true;
}

bool CIniFile::ParseLine(std::string_view) { return false; }
std::size_t CIniFile::GetExtraSize() { return 0; }
std::size_t CIniFile::GetMaxFileSize() { return std::size_t{1} << 30; }
bool CIniFile::FormatLine(std::string_view, char*) { return false; }
bool CIniFile::LoadFromKey(HKEY) { return false; }
bool CIniFile::SaveToKey(HKEY) { return false; }
void CIniFile::ParseComment(std::string_view) {}

bool CIniFile::LoadFromRegistry() {
  if (m_keyPath.empty()) return false;
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, FromAnsiText(m_keyPath).c_str(), KEY_READ) != ERROR_SUCCESS) return false;
  return LoadFromKey(key.Get());
}

bool CIniFile::SaveToRegistry() {
  // Without a registry-form load there is no key: never the hive's root.
  if (m_keyPath.empty()) return false;
  win::UniqueKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, FromAnsiText(m_keyPath).c_str(), KEY_READ | KEY_CREATE_SUB_KEY | KEY_SET_VALUE) !=
      ERROR_SUCCESS)
    return false;
  return SaveToKey(key.Get());
}

bool CIniFile::LoadFromFile(const std::string& path) {
  win::UniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE || !file.Get()) return false;
  std::string contents;
  if (!ReadWhole(file.Get(), GetMaxFileSize(), &contents)) return false;
  file.Reset();
  const bool parsed = ForEachLine(contents, [this](std::string_view line) {
    if (!line.empty() && line[0] == '#') ParseComment(line);
    return IsSkippedLine(line) || ParseLine(line);
  });
  if (!parsed) return false;
  m_fileName = path.substr(0, kMaxText);
  return true;
}

bool CIniFile::RewriteFile() {
  if (m_fileName.empty()) return false;
  win::UniqueHandle file(CreateFileA(m_fileName.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE || !file.Get()) return false;
  std::string contents;
  if (!ReadWhole(file.Get(), GetMaxFileSize(), &contents)) return false;
  // The output never grows past the file's size and the derived class's
  // allowance: a line formatted longer than announced fails the rewrite.
  const std::size_t limit = contents.size() + GetExtraSize();
  std::string output;
  const bool formatted = ForEachLine(contents, [&](std::string_view line) {
    if (IsSkippedLine(line)) {
      output.append(line);
      output.push_back('\n');
    } else {
      char buffer[kMaxText + 1] = {};
      if (!FormatLine(line, buffer)) return false;
      output.append(buffer, strnlen(buffer, kMaxText));
    }
    return output.size() <= limit;
  });
  if (!formatted) return false;
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file.Get(), start, nullptr, FILE_BEGIN)) return false;
  DWORD written = 0;
  if (!output.empty() && (!WriteFile(file.Get(), output.data(), static_cast<DWORD>(output.size()), &written, nullptr) ||
                          written != output.size()))
    return false;
  return SetEndOfFile(file.Get()) != FALSE;
}
