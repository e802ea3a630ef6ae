// Small file, path and text routines (see FileRoutines.h).
#include "FileRoutines.h"

#include <vector>

#include "win/fs.h"
#include "win/strings.h"

int GetFileSystemKind(const std::u16string& volume_root) {
  WCHAR name[MAX_PATH + 1] = {};
  if (!GetVolumeInformationW(volume_root.c_str(), nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1))
    return kFileSystemOther;
  for (const char16_t* fat : {u"FAT", u"FAT32", u"exFAT"})
    if (_wcsicmp(name, fat) == 0) return kFileSystemFat;
  return _wcsicmp(name, u"NTFS") == 0 ? kFileSystemNtfs : kFileSystemOther;
}

std::pair<std::u16string, std::u16string> SplitPathAtLast(const std::u16string& text, char16_t separator) {
  const std::size_t at = text.rfind(separator);
  if (at == std::u16string::npos) return {std::u16string(), text};
  return {text.substr(0, at + 1), text.substr(at + 1)};
}

std::u16string ReadIniString(const std::u16string& file, const std::u16string& section, const std::u16string& key,
                             const std::u16string& default_value) {
  std::vector<WCHAR> buffer(4096, 0);
  const DWORD length = GetPrivateProfileStringW(section.c_str(), key.c_str(), default_value.c_str(), buffer.data(),
                                                static_cast<DWORD>(buffer.size()), file.c_str());
  return std::u16string(buffer.data(), length);
}

std::u16string IntToWString(long long value) {
  const std::string text = std::to_string(value);
  return std::u16string(text.begin(), text.end());
}

std::u16string WithTrailingBackslash(std::u16string text, bool keep_empty) {
  if (text.empty() && keep_empty) return text;
  if (text.empty() || text.back() != u'\\') text += u'\\';
  return text;
}
