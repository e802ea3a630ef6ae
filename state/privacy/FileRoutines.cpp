// Small file, path and text routines (see FileRoutines.h).
#include "FileRoutines.h"

#include <vector>

#include "RecycleCounters.h"
#include "win/fs.h"
#include "win/strings.h"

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

bool HasExtension(const std::u16string& name, std::u16string_view extension) {
  return name.size() >= extension.size() &&
         _wcsicmp(name.c_str() + name.size() - extension.size(), std::u16string(extension).c_str()) == 0;
}

HRESULT SumPathSizes(ULONGLONG& files, ULONGLONG& bytes, const std::vector<std::u16string>& roots) {
  files = 0;
  bytes = 0;
  for (const std::u16string& root : roots) {
    const RecycleCount count = CountRecycleBin(root);
    if (FAILED(count.result)) return count.result;
    files += count.files;
    bytes += count.bytes;
  }
  return S_OK;
}
