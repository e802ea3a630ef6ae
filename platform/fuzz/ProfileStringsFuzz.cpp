// Fuzz target: an initialisation file (a browser's profiles.ini) read as
// the privacy tools read one: its sections and keys listed into buffers of
// several sizes, each profile's path looked up, one value written, and the
// file read again: every other value as it was, the written one as written.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/fuzz/FuzzPrefix.h"
#include "platform/fuzz/FuzzTargets.h"
#include "win/fs.h"
#include "win/strings.h"
#include "win/uniquehandle.h"

namespace {

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

constexpr char16_t kFile[] = u"C:\\fuzz\\profiles.ini";

// The NUL-separated names of a list answer.
std::vector<std::u16string> Names(const std::vector<WCHAR>& buffer, DWORD length) {
  std::vector<std::u16string> names;
  for (DWORD start = 0; start < length;) {
    const std::u16string name(buffer.data() + start);
    names.push_back(name);
    start += static_cast<DWORD>(name.size()) + 1;
  }
  return names;
}

// A list of names (sections, or the keys of one), into buffers of several
// sizes: an answer stays inside its buffer and ends in two NULs.
std::vector<std::u16string> List(LPCWSTR section) {
  std::vector<std::u16string> names;
  for (DWORD room : {DWORD{1}, DWORD{2}, DWORD{7}, DWORD{65536}}) {
    std::vector<WCHAR> buffer(room, u'x');
    const DWORD length = GetPrivateProfileStringW(section, nullptr, u"", buffer.data(), room, kFile);
    // Whole: the last name's NUL and the list's; cut short: two NULs after
    // the length.
    Check(room < 2 ? length == 0
                   : length < room && buffer[length] == 0 &&
                         (length == 0 || buffer[length - 1] == 0 || (length + 1 < room && buffer[length + 1] == 0)));
    if (room == 65536) names = Names(buffer, length);
  }
  return names;
}

// Every value of the file by section and key, as read through the API.
std::map<std::pair<std::u16string, std::u16string>, std::u16string> Values() {
  std::map<std::pair<std::u16string, std::u16string>, std::u16string> values;
  for (const std::u16string& section : List(nullptr))
    for (const std::u16string& key : List(section.c_str())) {
      std::vector<WCHAR> value(65536);
      GetPrivateProfileStringW(section.c_str(), key.c_str(), u"", value.data(), 65536, kFile);
      values.emplace(std::pair{section, key}, value.data());
    }
  return values;
}

}  // namespace

int FuzzProfileStrings(const std::uint8_t* data, std::size_t size) {
  if (!FuzzMachine()) return 0;
  std::filesystem::path host;
  if (win::fs::HostPathOf(kFile, &host) != ERROR_SUCCESS) return 0;
  std::filesystem::create_directories(host.parent_path());
  std::ofstream(host, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));

  // The browser's walk: "Path" of Profile0, Profile1 … until one is missing.
  for (char16_t n = u'0'; n <= u'9'; ++n) {
    WCHAR path[4096] = {};
    const std::u16string section = u"Profile" + std::u16string(1, n);
    const DWORD length = GetPrivateProfileStringW(section.c_str(), u"Path", u"", path, 4096, kFile);
    Check(length < 4096 && path[length] == 0);
    if (length == 0) break;
  }
  // A value cut to a small buffer, and the same through an open handle.
  WCHAR small[3] = {u'x', u'x', u'x'};
  Check(GetPrivateProfileStringW(u"General", u"StartWithLastProfile", u"default", small, 3, kFile) <= 2 &&
        (small[0] == 0 || small[1] == 0 || small[2] == 0));
  {
    win::UniqueHandle file(CreateFileW(kFile, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file.Valid()) {
      WCHAR path[260] = {};
      Check(win::fs::GetProfileStringFromFile(file.Get(), u"Profile0", u"Path", u"", path, 260) < 260);
    }
  }
  GetPrivateProfileIntW(u"General", u"Version", 7, kFile);

  // A value written keeps the rest of the file as it read.
  auto before = Values();
  const std::u16string written = u"Profiles/fuzz.default";
  if (!WritePrivateProfileStringW(u"Profile9", u"Path", written.c_str(), kFile)) return 0;
  auto after = Values();
  WCHAR again[64] = {};
  GetPrivateProfileStringW(u"Profile9", u"Path", u"", again, 64, kFile);
  Check(again == written);
  // The written key names the first such entry; a later one with a name
  // the same but for case is another entry of the list.
  for (auto* values : {&before, &after})
    for (auto it = values->begin(); it != values->end();)
      it = _wcsicmp(it->first.first.c_str(), u"Profile9") == 0 ? values->erase(it) : std::next(it);
  Check(before == after);
  return 0;
}
