// Writing registry script files (see win/regfile.h), and the names of the
// root keys that both directions use.
#include <cstdio>
#include <cstring>
#include <fstream>

#include "platform/registry/KeyName.h"
#include "win/errors.h"
#include "win/regfile.h"
#include "win/text.h"

namespace win::registry {
namespace {

// One root key with its long and its short name. RootKeyName looks a row up by handle and returns
// the long name; ParseKeyName looks it up by text and takes either name.
struct CRootName {
  HKEY root;
  const char16_t* name;
  const char16_t* abbreviation;
};

// A root without a row here gets an empty name on export and is refused on import. A new row also
// needs a branch in Locate, which decides where changes under a root land.
const CRootName kRoots[] = {
    {HKEY_LOCAL_MACHINE, u"HKEY_LOCAL_MACHINE", u"HKLM"},   {HKEY_CURRENT_USER, u"HKEY_CURRENT_USER", u"HKCU"},
    {HKEY_CLASSES_ROOT, u"HKEY_CLASSES_ROOT", u"HKCR"},     {HKEY_USERS, u"HKEY_USERS", u"HKU"},
    {HKEY_CURRENT_CONFIG, u"HKEY_CURRENT_CONFIG", u"HKCC"},
};

// The editor breaks byte lists once a line reaches this column.
constexpr std::size_t kWrapColumn = 77;

// Puts a backslash before backslashes and quotes, so C:\a becomes "C:\\a". ParseQuoted undoes just
// these two escapes, so the two functions must change together.
std::u16string Quoted(std::u16string_view text) {
  std::u16string out = u"\"";
  for (WCHAR c : text) {
    if (c == u'\\' || c == u'"') out += u'\\';
    out += c;
  }
  return out + u"\"";
}

// High half first: 0x3f gives "3f". The result is two digits even for small bytes, which the
// column count in FormatValue relies on.
std::u16string HexByte(BYTE b) {
  static const char16_t kDigits[] = u"0123456789abcdef";
  return {kDigits[b >> 4], kDigits[b & 15]};
}

// A REG_SZ that reads back identically from the "..." form: whole UTF-16
// units, one terminator at the end and no other zero, no line breaks.
bool IsPlainString(const std::vector<BYTE>& data) {
  if (data.size() < 2 || data.size() % 2 != 0) return false;
  std::size_t units = data.size() / 2;
  for (std::size_t i = 0; i < units; ++i) {
    WCHAR c = static_cast<WCHAR>(data[2 * i] | (data[2 * i + 1] << 8));
    // The first zero decides. 41 00 00 00 is two units with the zero last, so it is plain; an
    // earlier zero would make the quoted form lose what follows it.
    if (c == 0) return i + 1 == units;
    if (c == u'\r' || c == u'\n') return false;
  }
  // No terminator was found. Import adds one to a quoted string, so such data has to go out as hex
  // to keep its exact bytes.
  return false;
}

// Tries the readable forms first and falls back to a byte list, so data that does not fit its type
// keeps its bytes: a REG_DWORD of 3 bytes is written as hex(4): and those 3 bytes. An empty name
// is the key's default value, written as @.
std::u16string FormatValue(const std::u16string& name, DWORD type, const std::vector<BYTE>& data) {
  std::u16string line = name.empty() ? u"@" : Quoted(name);
  line += u'=';
  if (type == REG_SZ && IsPlainString(data)) {
    // Leaves out the terminator. The subtraction cannot wrap, because IsPlainString accepts
    // nothing shorter than one unit.
    std::u16string text(data.size() / 2 - 1, u'\0');
    std::memcpy(text.data(), data.data(), text.size() * 2);
    return line + Quoted(text) + u"\r\n";
  }
  if (type == REG_DWORD && data.size() == 4) {
    char buffer[16];
    // The low byte is stored first, so 78 56 34 12 becomes dword:12345678. The top byte is widened
    // to DWORD before the shift to keep it out of an int's sign bit.
    DWORD v = data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24);
    std::snprintf(buffer, sizeof buffer, "dword:%08x", v);
    return line + FromUtf8(buffer) + u"\r\n";
  }
  if (type == REG_BINARY) {
    line += u"hex:";
  } else {
    char buffer[24];
    std::snprintf(buffer, sizeof buffer, "hex(%x):", type);
    line += FromUtf8(buffer);
  }
  // The name and the type prefix count too, so a long name leaves less room on the first line.
  // After "a"=hex: the column is 8 and reaches 77 after 23 bytes; continuation lines start at 2
  // and hold 25.
  std::size_t column = line.size();
  for (std::size_t i = 0; i < data.size(); ++i) {
    line += HexByte(data[i]);
    // Leaving before the comma keeps the list from ending in a comma or in a continuation with
    // nothing after it.
    if (i + 1 == data.size()) break;
    line += u',';
    column += 3;
    if (column >= kWrapColumn) {
      line += u"\\\r\n  ";
      column = 2;
    }
  }
  line += u"\r\n";
  return line;
}

// One key's section: its name and its values.
LSTATUS ExportValues(HKEY key, const std::u16string& full_name, std::vector<WCHAR>& name, std::u16string* out) {
  *out += u"[" + full_name + u"]\r\n";
  std::vector<BYTE> data;
  for (DWORD index = 0;; ++index) {
    // name_size goes in as the buffer's capacity and comes back as the name's length, so it must
    // be set again on each pass. With no data buffer, the call below reports just the type and the
    // size.
    DWORD name_size = static_cast<DWORD>(name.size()), type = 0, size = 0;
    LSTATUS status = RegEnumValueW(key, index, name.data(), &name_size, nullptr, &type, nullptr, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    std::u16string value_name(name.data(), name_size);
    data.resize(size);
    status = RegQueryValueExW(key, value_name.c_str(), nullptr, &type, data.data(), &size);
    if (status == ERROR_MORE_DATA) {  // grew meanwhile
      // Cancels the loop's increment so the same value is read again with its new size. At index 0
      // the unsigned value wraps round and the increment brings it back to 0.
      --index;
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    // The value may have shrunk between the two calls; the tail would otherwise be exported as
    // extra zero bytes.
    data.resize(size);
    *out += FormatValue(value_name, type, data);
  }
  *out += u"\r\n";
  return ERROR_SUCCESS;
}

// The key and its subtree, depth first, with a stack of its own (one open
// key per level). A key more than kMaxKeyDepth below the first (only a
// registry written before keys were limited has one) fails the export with
// ERROR_REGISTRY_CORRUPT: its file could not be imported.
LSTATUS ExportKey(HKEY top, const std::u16string& top_name, std::u16string* out) {
  struct CLevel {
    HKEY key;
    std::u16string name;
    // Index of the next subkey to visit, so the walk resumes here once a child's subtree is done.
    DWORD next = 0;
  };
  std::vector<WCHAR> name(kMaxValueNameLength + 2);
  // A key's section is written before those of its subkeys. For A with children B and D, and C
  // under B, the order is A, A\B, A\B\C, A\D.
  if (LSTATUS status = ExportValues(top, top_name, name, out); status != ERROR_SUCCESS) return status;
  std::vector<CLevel> levels{CLevel{top, top_name}};
  LSTATUS result = ERROR_SUCCESS;
  while (!levels.empty() && result == ERROR_SUCCESS) {
    CLevel& level = levels.back();
    DWORD name_size = static_cast<DWORD>(name.size());
    LSTATUS status =
        RegEnumKeyExW(level.key, level.next++, name.data(), &name_size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) {
      // The first level holds the caller's key, which ExportTree closes; the deeper ones were
      // opened here.
      if (levels.size() > 1) RegCloseKey(level.key);
      levels.pop_back();
      continue;
    }
    if (status != ERROR_SUCCESS) {
      result = status;
      break;
    }
    if (levels.size() > kMaxKeyDepth) {
      result = ERROR_REGISTRY_CORRUPT;
      break;
    }
    // Copied out at once, because ExportValues reuses the same name buffer.
    std::u16string sub_name(name.data(), name_size);
    HKEY sub = nullptr;
    status = RegOpenKeyExW(level.key, sub_name.c_str(), 0, KEY_READ, &sub);
    if (status == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (status != ERROR_SUCCESS) {
      result = status;
      break;
    }
    // Built before the push, which may move the vector's elements and leave `level` dangling.
    std::u16string full = level.name + u"\\" + sub_name;
    levels.push_back(CLevel{sub, std::move(full)});
    // The new key is already on the stack, so if this fails the loop ends and the cleanup below
    // closes it.
    result = ExportValues(sub, levels.back().name, name, out);
  }
  // After a full walk the stack is empty and this does nothing; after a failure it closes the
  // levels still open, again sparing the caller's key.
  for (std::size_t i = 1; i < levels.size(); ++i) RegCloseKey(levels[i].key);
  return result;
}

LSTATUS ExportTree(HKEY root, const std::u16string& path, std::u16string* text) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return status;
  KeyPath parts;
  SplitKeyPath(path, &parts);
  // The heading is rebuilt from the split path, with the root's long name in front; a root
  // exported by itself gets no trailing backslash.
  std::u16string full = RootKeyName(root);
  if (!parts.empty()) full += u"\\" + JoinKeyPath(parts);
  status = ExportKey(key, full, text);
  RegCloseKey(key);
  return status;
}

}  // namespace

std::u16string RootKeyName(HKEY root) {
  for (const auto& r : kRoots)
    if (r.root == root) return r.name;
  return u"";
}

LSTATUS ParseKeyName(std::u16string_view full_name, HKEY* root, std::u16string* path) {
  std::size_t slash = full_name.find(u'\\');
  std::u16string_view head = full_name.substr(0, slash);
  for (const auto& r : kRoots) {
    if (EqualNoCase(head, r.name) || EqualNoCase(head, r.abbreviation)) {
      *root = r.root;
      *path = slash == std::u16string_view::npos ? std::u16string() : std::u16string(full_name.substr(slash + 1));
      while (!path->empty() && path->back() == u'\\') path->pop_back();
      return ERROR_SUCCESS;
    }
  }
  return ERROR_INVALID_PARAMETER;
}

LSTATUS ExportRegText(HKEY root, const std::u16string& path, std::u16string* text) {
  try {
    *text = u"Windows Registry Editor Version 5.00\r\n\r\n";
    // A null root means the whole registry. HKLM and HKU are enough, since Locate maps the other
    // roots to places under these two.
    if (root) return ExportTree(root, path, text);
    for (HKEY r : {HKEY_LOCAL_MACHINE, HKEY_USERS})
      if (LSTATUS status = ExportTree(r, u"", text); status != ERROR_SUCCESS) return status;
    return ERROR_SUCCESS;
  } catch (const std::bad_alloc&) {
    return ERROR_OUTOFMEMORY;
  }
}

LSTATUS ExportRegFile(HKEY root, const std::u16string& path, const std::filesystem::path& file, std::string* message) {
  std::u16string text;
  LSTATUS status = ExportRegText(root, path, &text);
  if (status != ERROR_SUCCESS) {
    if (message)
      *message = "cannot read the key " + ToUtf8(RootKeyName(root)) + (path.empty() ? "" : "\\") + ToUtf8(path);
    return status;
  }
  // The mark for little-endian UTF-16, which Decode looks for first. The loop below writes the low
  // byte of each unit first to match.
  std::string bytes = "\xFF\xFE";
  bytes.reserve(2 + text.size() * 2);
  for (WCHAR c : text) {
    bytes += static_cast<char>(c & 0xFF);
    bytes += static_cast<char>(c >> 8);
  }
  // Written beside the target and renamed, so a reader never sees half a file.
  std::filesystem::path temp = file;
  temp += ".partial";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) {
      if (message) *message = "cannot create " + file.string();
      return ERROR_ACCESS_DENIED;
    }
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    // Flushing here brings a late write error, such as a full disk, to the check below, while the
    // target is still untouched.
    out.flush();
    if (!out) {
      if (message) *message = "cannot write " + file.string();
      std::error_code ec;
      std::filesystem::remove(temp, ec);
      return ERROR_WRITE_FAULT;
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    // The message has to be built before the cleanup, which reuses ec and would overwrite the
    // reason.
    if (message) *message = "cannot write " + file.string() + ": " + ec.message();
    std::filesystem::remove(temp, ec);
    return ERROR_WRITE_FAULT;
  }
  return ERROR_SUCCESS;
}

}  // namespace win::registry
