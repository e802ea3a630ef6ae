// Registry commands of the prefix tool: import and export .reg files as the
// registry editor does, print a tree with its values, count keys and values
// per root, and register an in-process server library as regsvr32 does.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/tools/PrefixTool.h"
#include "win/com.h"
#include "win/core.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/module.h"
#include "win/regfile.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

namespace {

// Turns command arguments into calls on the registry and reports failures through cvxprefix::Fail.
// reg-print and reg-summary share one path: WalkPath opens a key, Walk goes through its subtree,
// and VisitKey counts each key and its values, printing them only when asked. Printed values pass
// through TypeName and FormatData. Import, export and server registration check their arguments
// here and leave the work itself to the win:: functions.
const char* TypeName(DWORD type, char* buffer, std::size_t size) {
  // The type number is the index, so the order must follow the REG_ constants, from REG_NONE = 0
  // to REG_QWORD = 11. Type 12 lies past the end and is written into the caller's buffer as "0xc",
  // so that buffer must live as long as the result is used.
  static const char* const kNames[] = {"REG_NONE",
                                       "REG_SZ",
                                       "REG_EXPAND_SZ",
                                       "REG_BINARY",
                                       "REG_DWORD",
                                       "REG_DWORD_BIG_ENDIAN",
                                       "REG_LINK",
                                       "REG_MULTI_SZ",
                                       "REG_RESOURCE_LIST",
                                       "REG_FULL_RESOURCE_DESCRIPTOR",
                                       "REG_RESOURCE_REQUIREMENTS_LIST",
                                       "REG_QWORD"};
  if (type < sizeof kNames / sizeof kNames[0]) return kNames[type];
  std::snprintf(buffer, size, "0x%x", type);
  return buffer;
}

// Two upper-case digits for each byte with no separator: the bytes 0A and FF give "0AFF", and
// empty data gives an empty string.
std::string Hex(const std::vector<BYTE>& data) {
  std::string out;
  char b[4];
  for (BYTE x : data) {
    std::snprintf(b, sizeof b, "%02X", x);
    out += b;
  }
  return out;
}

// The data as a person reads it: text for well-formed strings, numbers for
// DWORD and QWORD, hex bytes for everything else.
std::string FormatData(DWORD type, const std::vector<BYTE>& data) {
  // An odd number of bytes cannot be whole UTF-16 units, so such data falls through to the hex
  // form at the end.
  if ((type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) && data.size() % 2 == 0) {
    std::u16string text(data.size() / 2, u'\0');
    if (!data.empty()) std::memcpy(text.data(), data.data(), data.size());
    // The trailing NULs end the last string and the list, so they are dropped; those left separate
    // the strings and are shown as \0. The units a, NUL, b, NUL, NUL print as a\0b.
    if (type == REG_MULTI_SZ) {
      while (!text.empty() && text.back() == u'\0') text.pop_back();
      std::string out;
      for (char16_t c : text) out += c == u'\0' ? std::string("\\0") : win::ToUtf8(std::u16string(1, c));
      return out;
    }
    // One closing NUL is taken off. Text without it, or with another NUL inside, goes on to hex so
    // that no part of the data is hidden from the reader. Empty data prints as empty text.
    if (text.empty() || text.back() == u'\0') {
      if (!text.empty()) text.pop_back();
      if (text.find(u'\0') == std::u16string::npos) return win::ToUtf8(text);
    }
  }
  char buffer[64];
  if ((type == REG_DWORD || type == REG_DWORD_BIG_ENDIAN) && data.size() == 4) {
    // The bytes 00 00 01 00 are 0x10000 (65536) as REG_DWORD and 0x100 (256) as
    // REG_DWORD_BIG_ENDIAN. The top byte is cast before its shift because 0x80 or more shifted by
    // 24 does not fit a signed int.
    DWORD v = type == REG_DWORD ? data[0] | (data[1] << 8) | (data[2] << 16) | (static_cast<DWORD>(data[3]) << 24)
                                : data[3] | (data[2] << 8) | (data[1] << 16) | (static_cast<DWORD>(data[0]) << 24);
    std::snprintf(buffer, sizeof buffer, "0x%x (%u)", v, v);
    return buffer;
  }
  if (type == REG_QWORD && data.size() == 8) {
    unsigned long long v = 0;
    // Starts at the last byte, the most significant one, and shifts each earlier byte in below it.
    for (int i = 7; i >= 0; --i) v = (v << 8) | data[i];
    std::snprintf(buffer, sizeof buffer, "0x%llx (%llu)", v, v);
    return buffer;
  }
  return Hex(data);
}

// Running totals supplied by whoever starts a walk; VisitKey adds to them and nothing resets them.
// The key the walk starts from is counted too.
struct CCounts {
  unsigned long keys = 0;
  unsigned long values = 0;
};

// One key's line and its values; `print` writes them.
LSTATUS VisitKey(HKEY key, const std::string& name, bool print, CCounts* counts) {
  ++counts->keys;
  if (print) std::printf("%s\n", name.c_str());
  // A value name has at most 16383 characters, so with its closing NUL it fits and one buffer
  // serves every value of the key.
  std::vector<WCHAR> value_name(16384);
  std::vector<BYTE> data;
  for (DWORD i = 0;; ++i) {
    DWORD name_size = static_cast<DWORD>(value_name.size()), type = 0, size = 0;
    // The first call asks for type and size without the data, which is enough for counting and
    // tells how much room printing needs.
    LSTATUS status = RegEnumValueW(key, i, value_name.data(), &name_size, nullptr, &type, nullptr, &size);
    if (status == ERROR_NO_MORE_ITEMS) break;
    if (status != ERROR_SUCCESS) return status;
    ++counts->values;
    if (!print) continue;
    data.resize(size);
    // The first call replaced the buffer's capacity with the length of the name, so the capacity
    // must be set again or the second call would see too small a buffer.
    name_size = static_cast<DWORD>(value_name.size());
    status = RegEnumValueW(key, i, value_name.data(), &name_size, nullptr, &type, data.data(), &size);
    if (status != ERROR_SUCCESS) return status;
    // The second call stored in size the bytes it really delivered; data is cut to that before it
    // is formatted.
    data.resize(size);
    std::u16string vname(value_name.data(), name_size);
    char type_buffer[16];
    std::printf("    %s    %s    %s\n", vname.empty() ? "(Default)" : win::ToUtf8(vname).c_str(),
                TypeName(type, type_buffer, sizeof type_buffer), FormatData(type, data).c_str());
  }
  if (print) std::printf("\n");
  return ERROR_SUCCESS;
}

// Walks a key and its subtree, depth first, with a stack of its own rather
// than the program's: a tree as deep as keys may lie (kMaxKeyDepth below
// the key walked) holds one open key per level. Keys deeper than that
// (only a registry written before keys were limited has them) are counted
// as left out, never walked.
LSTATUS Walk(HKEY top, const std::string& top_name, bool print, CCounts* counts) {
  // `next` is the index of the subkey to ask for next, so a level goes on where it stopped once a
  // child's whole subtree is done.
  struct CLevel {
    win::UniqueKey key;
    std::string name;
    DWORD next = 0;
  };
  std::vector<CLevel> levels;
  if (LSTATUS status = VisitKey(top, top_name, print, counts); status != ERROR_SUCCESS) return status;
  // The first level holds no key of its own: `top` belongs to the caller, and owning it here would
  // close it when the level is popped. key_of puts `top` in its place.
  levels.push_back(CLevel{win::UniqueKey(), top_name});
  auto key_of = [&](const CLevel& level) { return level.key.Get() ? level.key.Get() : top; };
  unsigned long left_out = 0;
  while (!levels.empty()) {
    // This reference ends with the push_back below, which may move the elements; the child's name
    // is therefore built from level.name before it.
    CLevel& level = levels.back();
    WCHAR sub_name[256];
    DWORD size = 256;
    // The index advances before any `continue` below, so a subkey that is passed over is not asked
    // for again.
    LSTATUS status = RegEnumKeyExW(key_of(level), level.next++, sub_name, &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) {
      levels.pop_back();
      continue;
    }
    if (status != ERROR_SUCCESS) return status;
    // The top key is a level too, so levels.size() equals the depth of the child just found. Were
    // the limit 2, children found with one or two levels on the stack would be walked and those
    // found with three left out.
    if (levels.size() > win::registry::kMaxKeyDepth) {
      ++left_out;
      continue;
    }
    win::UniqueKey sub;
    status = RegOpenKeyExW(key_of(level), std::u16string(sub_name, size).c_str(), 0, KEY_READ, sub.Put());
    // A subkey deleted between being listed and being opened is passed over; any other error ends
    // the whole walk.
    if (status == ERROR_FILE_NOT_FOUND) continue;
    if (status != ERROR_SUCCESS) return status;
    std::string name = level.name + "\\" + win::ToUtf8(std::u16string(sub_name, size));
    if (status = VisitKey(sub.Get(), name, print, counts); status != ERROR_SUCCESS) return status;
    levels.push_back(CLevel{std::move(sub), std::move(name)});
  }
  if (print && left_out > 0)
    std::printf("(%lu keys more than %zu levels below %s not shown, nor their subkeys)\n\n", left_out,
                win::registry::kMaxKeyDepth, top_name.c_str());
  return ERROR_SUCCESS;
}

// An empty path means the root itself. Printed names begin with RootKeyName's form of the root,
// not with what the user typed, and the key is closed whether or not the walk succeeded.
LSTATUS WalkPath(HKEY root, const std::u16string& path, bool print, CCounts* counts) {
  HKEY key = nullptr;
  LSTATUS status = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key);
  if (status != ERROR_SUCCESS) return status;
  std::string name = win::ToUtf8(win::registry::RootKeyName(root));
  if (!path.empty()) name += "\\" + win::ToUtf8(path);
  status = Walk(key, name, print, counts);
  RegCloseKey(key);
  return status;
}

// ERROR_INVALID_PARAMETER is worded as a bad key name because the export and print commands pass
// it here when ParseKeyName fails, whatever code that returned.
std::string Describe(LSTATUS code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
      return "the key does not exist";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_INVALID_PARAMETER:
      return "not a registry key name (HKEY_LOCAL_MACHINE\\..., HKCU\\... )";
    default:
      return "the registry cannot be read";
  }
}

int ImportCommand(const std::vector<std::string>& args) {
  if (args.size() != 1) return cvxprefix::Fail("usage: reg-import FILE", ERROR_INVALID_PARAMETER);
  std::string message;
  LSTATUS status = win::registry::ImportRegFile(args[0], &message);
  if (status != ERROR_SUCCESS) return cvxprefix::Fail("reg-import: " + message, static_cast<unsigned long>(status));
  return 0;
}

int ExportCommand(const std::vector<std::string>& args) {
  if (args.size() != 2) return cvxprefix::Fail("usage: reg-export KEY FILE", ERROR_INVALID_PARAMETER);
  HKEY root = nullptr;
  std::u16string path;
  if (win::registry::ParseKeyName(win::FromUtf8(args[0]), &root, &path) != ERROR_SUCCESS)
    return cvxprefix::Fail("reg-export: " + args[0] + ": " + Describe(ERROR_INVALID_PARAMETER),
                           ERROR_INVALID_PARAMETER);
  std::string message;
  LSTATUS status = win::registry::ExportRegFile(root, path, args[1], &message);
  // A missing key gets the same words as in reg-print; for other failures the message from
  // ExportRegFile is kept.
  if (status == ERROR_FILE_NOT_FOUND) message = Describe(status);
  if (status != ERROR_SUCCESS)
    return cvxprefix::Fail("reg-export: " + args[0] + ": " + message, static_cast<unsigned long>(status));
  return 0;
}

int PrintCommand(const std::vector<std::string>& args) {
  if (args.size() > 1) return cvxprefix::Fail("usage: reg-print [KEY]", ERROR_INVALID_PARAMETER);
  CCounts counts;
  if (args.empty()) {
    // These two roots are enough for the whole registry: HKEY_CURRENT_USER and HKEY_CLASSES_ROOT
    // are views of keys beneath them and would be printed twice.
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_USERS})
      if (LSTATUS status = WalkPath(root, u"", true, &counts); status != ERROR_SUCCESS)
        return cvxprefix::Fail("reg-print: " + Describe(status), static_cast<unsigned long>(status));
    return 0;
  }
  HKEY root = nullptr;
  std::u16string path;
  if (win::registry::ParseKeyName(win::FromUtf8(args[0]), &root, &path) != ERROR_SUCCESS)
    return cvxprefix::Fail("reg-print: " + args[0] + ": " + Describe(ERROR_INVALID_PARAMETER), ERROR_INVALID_PARAMETER);
  if (LSTATUS status = WalkPath(root, path, true, &counts); status != ERROR_SUCCESS)
    return cvxprefix::Fail("reg-print: " + args[0] + ": " + Describe(status), static_cast<unsigned long>(status));
  return 0;
}

int SummaryCommand(const std::vector<std::string>& args) {
  if (!args.empty()) return cvxprefix::Fail("usage: reg-summary", ERROR_INVALID_PARAMETER);
  for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_USERS, HKEY_CURRENT_USER, HKEY_CLASSES_ROOT}) {
    // Fresh for each root, so each line is that root's own total. The lines overlap, since the
    // current user's keys also lie under HKEY_USERS, and must not be added up.
    CCounts counts;
    if (LSTATUS status = WalkPath(root, u"", false, &counts); status != ERROR_SUCCESS)
      return cvxprefix::Fail("reg-summary: " + Describe(status), static_cast<unsigned long>(status));
    std::printf("%-20s %8lu keys %8lu values\n", win::ToUtf8(win::registry::RootKeyName(root)).c_str(), counts.keys,
                counts.values);
  }
  return 0;
}

cvxprefix::PrefixCommand reg_import("reg-import", "FILE", "import a .reg file (all of it or nothing)", ImportCommand);
cvxprefix::PrefixCommand reg_export("reg-export", "KEY FILE", "export a key and its subtree to a .reg file",
                                    ExportCommand);
cvxprefix::PrefixCommand reg_print("reg-print", "[KEY]", "print a key's tree with values, types and data",
                                   PrintCommand);
cvxprefix::PrefixCommand reg_summary("reg-summary", "", "count keys and values under each root", SummaryCommand);

// The library is loaded by its machine name, so that the paths it registers
// (its own, from GetModuleFileNameW) are the machine's.
cvxprefix::PrefixCommand server_register(
    "server-register", "PATH [/u]", "register (or with /u unregister) a server library, as regsvr32 does",
    [](const std::vector<std::string>& args) {
      if (args.empty() || args.size() > 2 || (args.size() == 2 && args[1] != "/u"))
        return cvxprefix::Fail("server-register: expected a library and, to unregister, /u", ERROR_INVALID_PARAMETER);
      std::error_code ec;
      const std::u16string name = win::fs::MachinePathOf(std::filesystem::absolute(args[0], ec));
      // The check above lets a second argument through only if it is /u, so the count alone
      // decides between registering and unregistering.
      const bool add = args.size() == 1;
      const HRESULT hr = win::com::UpdateServerLibrary(name, add);
      if (FAILED(hr))
        return cvxprefix::Fail("server-register: " + std::string(add ? "DllRegisterServer" : "DllUnregisterServer") +
                                   " of " + args[0] + " failed",
                               static_cast<DWORD>(hr));
      return 0;
    });

}  // namespace
