// 8.3 short names on folder drives, made the way NTFS makes them: a name
// that is a legal 8.3 name already has no other; any other name gets the
// first six usable characters of its base, "~N" and the first three of its
// extension, upper-cased ("Program Files" -> "PROGRA~1"), N counting up
// from 1 among the folder's names with the same stem, in the order the
// entries were created (as NTFS hands them out at creation). With nine and
// more the stem shortens to keep eight characters ("PROGR~10").
//
// The host keeps no short names, so they are worked out from the folder's
// entries when asked for: the same folder always answers the same, and an
// entry's name changes only when an older entry of the same stem goes.
// A name that is a legal 8.3 name itself is never handed out.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <unordered_set>
#include <tuple>

#include "FsInternal.h"
#include "win/text.h"

namespace fsys = std::filesystem;

namespace win::fs::detail {
namespace {

// Characters an 8.3 name may hold besides letters and digits.
bool IsShortNameSymbol(char16_t c) {
  return c != 0 && std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
}

bool IsShortNameUnit(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') || IsShortNameSymbol(c);
}


// The upper-cased stem and extension a long name's short name is made of.
// Spaces are dropped and leading dots skipped; the extension follows the
// last dot of what is left.
void ShortNameParts(const std::u16string& name, std::u16string* stem, std::u16string* extension) {
  std::size_t begin = 0;
  while (begin < name.size() && (name[begin] == u'.' || name[begin] == u' ')) ++begin;
  std::size_t last_dot = std::u16string::npos;
  for (std::size_t i = begin; i < name.size(); ++i)
    if (name[i] == u'.') last_dot = i;
  auto usable = [](char16_t c) { return IsShortNameUnit(c) ? UpcaseUnit(c) : u'_'; };
  stem->clear();
  extension->clear();
  const std::size_t stem_end = last_dot == std::u16string::npos ? name.size() : last_dot;
  for (std::size_t i = begin; i < stem_end; ++i)
    if (name[i] != u'.' && name[i] != u' ') *stem += usable(name[i]);
  if (last_dot != std::u16string::npos)
    for (std::size_t i = last_dot + 1; i < name.size() && extension->size() < 3; ++i)
      if (name[i] != u' ') *extension += usable(name[i]);
  if (stem->empty()) stem->push_back(u'_');
}

std::u16string Candidate(const std::u16string& stem, const std::u16string& extension, unsigned number) {
  char16_t digits[12];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + number % 10);
    number /= 10;
  } while (number);
  const std::size_t tail = count + 1;
  std::u16string name;
  name.reserve(12);
  name.append(stem, 0, 8 - std::min<std::size_t>(tail, 7));
  name += u'~';
  while (count) name += digits[--count];
  if (!extension.empty()) {
    name += u'.';
    name += extension;
  }
  return name;
}

using FolderEntry = FolderName;
// Upper-cased 8.3 names already taken in a folder.
using NameSet = std::unordered_set<std::u16string>;

// Splits a folder's names into those that are 8.3 names already
// (upper-cased) and, oldest first, the others.
void Arrange(std::vector<FolderEntry> entries, NameSet* legal, std::vector<FolderEntry>* others) {
  for (auto& entry : entries) {
    if (IsLegalShortName(entry.name))
      legal->insert(Upcase(entry.name));
    else
      others->push_back(std::move(entry));
  }
  std::sort(others->begin(), others->end(), [](const FolderEntry& a, const FolderEntry& b) {
    return std::tie(a.created.dwHighDateTime, a.created.dwLowDateTime, a.name) <
           std::tie(b.created.dwHighDateTime, b.created.dwLowDateTime, b.name);
  });
}

// The names of a host folder: those that are 8.3 names already (upper-cased)
// and, oldest first, the others that `wanted` picks.
template <typename Wanted>
void ReadFolder(const fsys::path& folder, Wanted wanted, NameSet* legal,
                std::vector<FolderEntry>* others) {
  std::vector<FolderEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return;
  while (dirent* item = ::readdir(dir)) {
    if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
    std::u16string name = FromUtf8(item->d_name);
    if (IsLegalShortName(name)) {
      entries.push_back({FILETIME{}, std::move(name)});
      continue;
    }
    if (!wanted(name)) continue;
    struct stat lst;
    const fsys::path host = folder / item->d_name;
    if (::lstat(host.c_str(), &lst) != 0) continue;
    entries.push_back({CreationTimeOf(host, lst), std::move(name)});
  }
  ::closedir(dir);
  Arrange(std::move(entries), legal, others);
}

// Hands out the short names in age order, each the first candidate no
// other name holds.
ShortNameMap Assign(const std::vector<FolderEntry>& entries,
                                                NameSet taken) {
  ShortNameMap names;
  names.reserve(entries.size());
  // A candidate depends only on the stem's first six characters and the
  // extension, and every number below the one a name of that family got is
  // taken for good, so the next name of the family starts after it (a
  // folder of many alike names costs one pass, not one per name).
  std::map<std::pair<std::u16string, std::u16string>, unsigned> next_number;
  for (const auto& entry : entries) {
    std::u16string stem, extension;
    ShortNameParts(entry.name, &stem, &extension);
    unsigned& first = next_number[{stem.substr(0, 6), extension}];
    for (unsigned number = std::max(first, 1u);; ++number) {
      auto [slot, fresh] = taken.insert(Candidate(stem, extension, number));
      if (fresh) {
        names.emplace(entry.name, *slot);
        first = number + 1;
        break;
      }
    }
  }
  return names;
}

// Two names' candidates can meet only when their stems begin alike and
// their extensions are the same, so a question about one name needs only
// the entries of its kind (and the answer is the one a whole listing gives).
struct Kind {
  char16_t first;
  std::u16string extension;
  bool operator==(const Kind& other) const { return first == other.first && extension == other.extension; }
};

Kind KindOf(const std::u16string& name) {
  std::u16string stem, extension;
  ShortNameParts(name, &stem, &extension);
  return {stem[0], extension};
}

ShortNameMap ShortNamesOfKind(const fsys::path& folder, const Kind& kind) {
  NameSet legal;
  std::vector<FolderEntry> others;
  ReadFolder(folder, [&](const std::u16string& name) { return KindOf(name) == kind; }, &legal, &others);
  return Assign(others, std::move(legal));
}

}  // namespace

bool IsLegalShortName(const std::u16string& name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  const std::size_t dot = name.find(u'.');
  if (dot != std::u16string::npos && name.find(u'.', dot + 1) != std::u16string::npos) return false;
  const std::size_t base = dot == std::u16string::npos ? name.size() : dot;
  const std::size_t extension = dot == std::u16string::npos ? 0 : name.size() - dot - 1;
  if (base == 0 || base > 8 || extension > 3 || (dot != std::u16string::npos && extension == 0)) return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) { return c == u'.' || IsShortNameUnit(c); });
}

ShortNameMap ShortNamesOf(std::vector<FolderName> entries) {
  NameSet legal;
  std::vector<FolderEntry> others;
  Arrange(std::move(entries), &legal, &others);
  return Assign(others, std::move(legal));
}

std::u16string ShortNameOf(const fsys::path& folder, const std::u16string& name) {
  if (IsLegalShortName(name)) return {};
  const auto names = ShortNamesOfKind(folder, KindOf(name));
  auto it = names.find(name);
  return it == names.end() ? std::u16string() : it->second;
}

bool FindByShortName(const fsys::path& folder, const std::u16string& short_name, fsys::path* child) {
  // Only a generated name holds the "~" of its number.
  if (short_name.find(u'~') == std::u16string::npos || !IsLegalShortName(short_name)) return false;
  const std::size_t dot = short_name.find(u'.');
  const Kind kind{UpcaseUnit(short_name[0]), dot == std::u16string::npos ? u"" : Upcase(short_name.substr(dot + 1))};
  for (const auto& [name, generated] : ShortNamesOfKind(folder, kind)) {
    if (EqualNoCase(generated, short_name)) {
      *child = folder / ToUtf8(name);
      return true;
    }
  }
  return false;
}

}  // namespace win::fs::detail
