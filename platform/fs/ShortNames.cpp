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
#include <cstdint>
#include <cstring>
#include <tuple>
#include <unordered_map>
#include <unordered_set>

#include "platform/fs/FsInternal.h"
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
void ShortNameParts(std::u16string_view name, std::u16string* stem, std::u16string* extension) {
  std::size_t begin = 0;
  while (begin < name.size() && (name[begin] == u'.' || name[begin] == u' ')) ++begin;
  std::size_t last_dot = std::u16string_view::npos;
  for (std::size_t i = begin; i < name.size(); ++i)
    if (name[i] == u'.') last_dot = i;
  auto usable = [](char16_t c) { return IsShortNameUnit(c) ? UpcaseUnit(c) : u'_'; };
  stem->clear();
  extension->clear();
  const std::size_t stem_end = last_dot == std::u16string_view::npos ? name.size() : last_dot;
  for (std::size_t i = begin; i < stem_end; ++i)
    if (name[i] != u'.' && name[i] != u' ') *stem += usable(name[i]);
  if (last_dot != std::u16string_view::npos)
    for (std::size_t i = last_dot + 1; i < name.size() && extension->size() < 3; ++i)
      if (name[i] != u' ') *extension += usable(name[i]);
  if (stem->empty()) stem->push_back(u'_');
}

// A short name as a key: twelve units (sixteen for the numbers of a folder
// of millions of alike names), all of them ASCII (name units are letters,
// digits and the symbols above, upper-cased, or "_"), packed one byte
// each; unused bytes are 0.
struct ShortKey {
  std::uint64_t low = 0, high = 0;
  bool operator==(const ShortKey& other) const { return low == other.low && high == other.high; }
};

struct ShortKeyHash {
  std::size_t operator()(const ShortKey& key) const {
    std::uint64_t h = key.low * 0x9e3779b97f4a7c15ull ^ key.high;
    h ^= h >> 29;
    return static_cast<std::size_t>(h * 0xbf58476d1ce4e5b9ull);
  }
};

// Builds a short name unit by unit, as text and as key.
class CShortNameText {
 public:
  void Clear() {
    length_ = 0;
    key_ = {};
  }
  void Add(char16_t unit) {
    if (length_ >= kUnits) return;
    units_[length_] = unit;
    const std::uint64_t byte = static_cast<std::uint8_t>(unit);
    if (length_ < 8)
      key_.low |= byte << (8 * length_);
    else
      key_.high |= byte << (8 * (length_ - 8));
    ++length_;
  }
  const ShortKey& Key() const { return key_; }
  std::u16string Text() const { return std::u16string(units_, length_); }

 private:
  static constexpr std::size_t kUnits = 16;
  char16_t units_[kUnits] = {};
  std::size_t length_ = 0;
  ShortKey key_;
};

// The candidate with `number` for a name's stem and extension.
void MakeCandidate(const std::u16string& stem, const std::u16string& extension, unsigned number,
                   CShortNameText* candidate) {
  char16_t digits[12];
  std::size_t count = 0;
  do {
    digits[count++] = static_cast<char16_t>(u'0' + number % 10);
    number /= 10;
  } while (number);
  const std::size_t tail = count + 1;
  candidate->Clear();
  const std::size_t kept = std::min(stem.size(), 8 - std::min<std::size_t>(tail, 7));
  for (std::size_t i = 0; i < kept; ++i) candidate->Add(stem[i]);
  candidate->Add(u'~');
  while (count) candidate->Add(digits[--count]);
  if (!extension.empty()) {
    candidate->Add(u'.');
    for (char16_t c : extension) candidate->Add(c);
  }
}

// Hands out the short names of a folder's entries in age order (the oldest
// first, equal times by name), each the first candidate that no legal 8.3
// name of the folder and no earlier name holds. A candidate always holds
// the "~" of its number, so only legal names with one can stand in its way.
// Returns one name per entry, empty for legal names.
std::vector<std::u16string> Assign(const std::vector<FolderName>& entries) {
  std::vector<std::u16string> names(entries.size());
  std::unordered_set<ShortKey, ShortKeyHash> taken;
  std::vector<std::uint32_t> others;
  CShortNameText text;
  for (std::uint32_t i = 0; i < entries.size(); ++i) {
    const std::u16string_view name = entries[i].name;
    if (!IsLegalShortName(name)) {
      others.push_back(i);
    } else if (name.find(u'~') != std::u16string_view::npos) {
      text.Clear();
      for (char16_t c : name) text.Add(UpcaseUnit(c));
      taken.insert(text.Key());
    }
  }
  std::sort(others.begin(), others.end(), [&](std::uint32_t a, std::uint32_t b) {
    const FolderName& x = entries[a];
    const FolderName& y = entries[b];
    return std::tie(x.created.dwHighDateTime, x.created.dwLowDateTime, x.name) <
           std::tie(y.created.dwHighDateTime, y.created.dwLowDateTime, y.name);
  });
  taken.reserve(taken.size() + others.size());
  // A candidate depends only on the stem's first six characters and the
  // extension, and every number below the one a name of that family got is
  // taken for good, so the next name of the family starts after it (a
  // folder of many alike names costs one pass, not one per name).
  std::unordered_map<std::u16string, unsigned> next_number;
  std::u16string stem, extension, family;
  for (std::uint32_t index : others) {
    ShortNameParts(entries[index].name, &stem, &extension);
    family.assign(stem, 0, 6).append(1, u'.').append(extension);
    unsigned& first = next_number[family];
    for (unsigned number = std::max(first, 1u);; ++number) {
      MakeCandidate(stem, extension, number, &text);
      if (taken.insert(text.Key()).second) {
        names[index] = text.Text();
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

// The short names of a host folder's entries of one kind, by long name.
std::unordered_map<std::u16string, std::u16string> ShortNamesOfKind(const fsys::path& folder, const Kind& kind) {
  struct Owned {
    FILETIME created;
    std::u16string name;
  };
  std::vector<Owned> owned;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* item = ::readdir(dir)) {
      if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
      std::u16string name = FromUtf8(item->d_name);
      if (IsLegalShortName(name)) {
        owned.push_back({FILETIME{}, std::move(name)});
        continue;
      }
      if (!(KindOf(name) == kind)) continue;
      struct stat lst;
      const fsys::path host = folder / item->d_name;
      if (::lstat(host.c_str(), &lst) != 0) continue;
      owned.push_back({CreationTimeOf(host, lst), std::move(name)});
    }
    ::closedir(dir);
  }
  std::vector<FolderName> entries;
  entries.reserve(owned.size());
  for (const auto& entry : owned) entries.push_back({entry.created, entry.name});
  std::vector<std::u16string> short_names = Assign(entries);
  std::unordered_map<std::u16string, std::u16string> names;
  for (std::size_t i = 0; i < owned.size(); ++i)
    if (!short_names[i].empty()) names.emplace(std::move(owned[i].name), std::move(short_names[i]));
  return names;
}

}  // namespace

bool IsLegalShortName(std::u16string_view name) {
  if (name.empty() || name == u"." || name == u"..") return false;
  const std::size_t dot = name.find(u'.');
  if (dot != std::u16string_view::npos && name.find(u'.', dot + 1) != std::u16string_view::npos) return false;
  const std::size_t base = dot == std::u16string_view::npos ? name.size() : dot;
  const std::size_t extension = dot == std::u16string_view::npos ? 0 : name.size() - dot - 1;
  if (base == 0 || base > 8 || extension > 3 || (dot != std::u16string_view::npos && extension == 0)) return false;
  return std::all_of(name.begin(), name.end(), [](char16_t c) { return c == u'.' || IsShortNameUnit(c); });
}

std::vector<std::u16string> ShortNamesOf(const std::vector<FolderName>& entries) { return Assign(entries); }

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
