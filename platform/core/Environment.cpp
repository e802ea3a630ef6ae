// The process environment as Windows code sees it.
//
// The table starts from the host environment plus the variables every
// Windows process has (SystemRoot, TEMP, USERPROFILE ...), pointing into the
// prefix's C: drive. A host value that is a POSIX path (TMP=/tmp) does not
// replace a Windows default. Names are matched without case; changes are
// mirrored into the host environment so that child processes and the C
// library (TZ) see them.

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/core/CaseFold.h"
#include "win/core.h"
#include "win/environment.h"
#include "win/handles.h"
#include "win/prefix.h"
#include "win/strings.h"
#include "win/text.h"

// Keeps one process-wide table of variable names and values, built on first use from Windows
// defaults and the host environment, and answers the Win32 environment calls from it. Lookups,
// changes, expansion and the block copy hold the table's mutex while they touch it, and a change
// is written through to the host before the mutex is released. The host is read into the table
// only once, so a later direct setenv does not show up here.
extern char** environ;

namespace {

struct Environment {
  std::mutex lock;
  // Holds at most one entry per name, compared with SameName, in the order of insertion. Code that
  // adds an entry must search first, because Find stops at the first match.
  std::vector<std::pair<std::u16string, std::u16string>> variables;
};

bool SameName(const std::u16string& a, std::u16string_view b) { return win::core::EqualNoCase(a, b); }

std::vector<std::pair<std::u16string, std::u16string>> WindowsDefaults() {
  const auto& user = win::CurrentUser();
  // Uid 0 is treated as the system account, whose profile and temp folder lie under C:\Windows.
  // For another user named dev, temp becomes C:\Users\dev\AppData\Local\Temp.
  const bool system = user.uid == 0;
  const std::u16string profile = system ? u"C:\\Windows\\system32\\config\\systemprofile" : u"C:\\Users\\" + user.name;
  const std::u16string local = profile + u"\\AppData\\Local";
  const std::u16string temp = system ? u"C:\\Windows\\TEMP" : local + u"\\Temp";
  return {
      {u"SystemDrive", u"C:"},
      {u"SystemRoot", u"C:\\Windows"},
      {u"windir", u"C:\\Windows"},
      {u"ComSpec", u"C:\\Windows\\system32\\cmd.exe"},
      {u"OS", u"Windows_NT"},
      {u"PROCESSOR_ARCHITECTURE", u"AMD64"},
      {u"ProgramFiles", u"C:\\Program Files"},
      {u"ProgramFiles(x86)", u"C:\\Program Files (x86)"},
      {u"ProgramW6432", u"C:\\Program Files"},
      {u"CommonProgramFiles", u"C:\\Program Files\\Common Files"},
      {u"ProgramData", u"C:\\ProgramData"},
      {u"ALLUSERSPROFILE", u"C:\\ProgramData"},
      {u"PUBLIC", u"C:\\Users\\Public"},
      {u"USERNAME", user.name},
      {u"USERPROFILE", profile},
      {u"APPDATA", profile + u"\\AppData\\Roaming"},
      {u"LOCALAPPDATA", local},
      {u"TEMP", temp},
      {u"TMP", temp},
  };
}

Environment& Env() {
  // The static initializer runs once even when several threads arrive together, so filling the
  // table needs no lock. The object is never deleted and so stays usable while other statics are
  // destroyed at exit.
  static Environment* env = [] {
    auto* e = new Environment;
    e->variables = WindowsDefaults();
    for (char** p = environ; p && *p; ++p) {
      const char* equals = std::strchr(*p, '=');
      // Skips entries without '=' and those that start with it, as they would have an empty name.
      if (!equals || equals == *p) continue;
      std::u16string name = win::FromUtf8(std::string_view(*p, equals - *p));
      std::u16string value = win::FromUtf8(equals + 1);
      bool replaced = false;
      for (auto& [n, v] : e->variables) {
        if (!SameName(n, name)) continue;
        replaced = true;
        // An empty host value does not replace an existing one either. The rule also applies
        // between host entries: if two differ only in case, the later one overwrites the value of
        // the first unless it is empty or starts with '/'. A name not in the table yet is added
        // whatever its value, so a POSIX PATH comes in unchanged.
        if (!value.empty() && value[0] != u'/') v = value;
        break;
      }
      if (!replaced) e->variables.emplace_back(std::move(name), std::move(value));
    }
    return e;
  }();
  return *env;
}

// Mirrors a change into the host environment (any spelling of the name goes).
void MirrorToHost(const std::u16string& name, const std::u16string* value) {
  const std::string narrow = win::ToUtf8(name);
  // The names are copied out first because unsetenv changes the array that environ points to,
  // which would upset a loop still walking it.
  std::vector<std::string> spellings;
  for (char** p = environ; p && *p; ++p) {
    const char* equals = std::strchr(*p, '=');
    if (equals && SameName(name, win::FromUtf8(std::string_view(*p, static_cast<size_t>(equals - *p)))))
      spellings.emplace_back(*p, equals - *p);
  }
  for (const std::string& s : spellings) unsetenv(s.c_str());
  if (value) setenv(narrow.c_str(), win::ToUtf8(*value).c_str(), 1);
}

// The result points into the vector, so it is valid only while the caller holds the lock and the
// table is unchanged.
const std::u16string* Find(Environment& env, std::u16string_view name) {
  for (auto& [n, v] : env.variables)
    if (SameName(n, name)) return &v;
  return nullptr;
}

}  // namespace

extern "C" {

DWORD GetEnvironmentVariableW(LPCWSTR name, LPWSTR buffer, DWORD size) {
  if (!name || !*name) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  Environment& env = Env();
  std::lock_guard<std::mutex> guard(env.lock);
  const std::u16string* value = Find(env, win::WideView(name));
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return 0;
  }
  // Too small a buffer is left untouched and the size including the NUL is returned; on success
  // the NUL is not counted. For the value "C:", size 2 returns 3, while size 3 copies three units
  // and returns 2.
  if (!buffer || size <= value->size()) return static_cast<DWORD>(value->size() + 1);
  std::memcpy(buffer, value->c_str(), (value->size() + 1) * sizeof(WCHAR));
  // An empty value returns 0 just as a missing one does, so the last error is cleared to let
  // callers tell them apart.
  if (value->empty()) SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(value->size());
}

BOOL SetEnvironmentVariableW(LPCWSTR name, LPCWSTR value) {
  // The search for '=' starts at the second character, so a name may begin with '='.
  if (!name || !*name || wcschr(name + 1, u'=')) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::u16string key(win::WideView(name));
  Environment& env = Env();
  std::lock_guard<std::mutex> guard(env.lock);
  auto& vars = env.variables;
  for (auto it = vars.begin(); it != vars.end(); ++it) {
    if (!SameName(it->first, key)) continue;
    if (value) {
      it->second = win::WideView(value);
      // The table keeps the spelling it first had, while the host entry takes the caller's
      // spelling.
      MirrorToHost(key, &it->second);
    } else {
      vars.erase(it);
      MirrorToHost(key, nullptr);
    }
    return TRUE;
  }
  if (!value) {
    SetLastError(ERROR_ENVVAR_NOT_FOUND);
    return FALSE;
  }
  vars.emplace_back(key, std::u16string(win::WideView(value)));
  MirrorToHost(key, &vars.back().second);
  return TRUE;
}

// %NAME% is replaced when NAME is defined and left as it is otherwise.
// Returns the units needed including the NUL, whether or not they fit.
DWORD ExpandEnvironmentStringsW(LPCWSTR source, LPWSTR destination, DWORD size) {
  if (!source) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view in = win::WideView(source);
  std::u16string out;
  {
    Environment& env = Env();
    std::lock_guard<std::mutex> guard(env.lock);
    size_t i = 0;
    while (i < in.size()) {
      if (in[i] != u'%') {
        out += in[i++];
        continue;
      }
      const size_t close = in.find(u'%', i + 1);
      if (close == std::u16string_view::npos) {
        out.append(in.substr(i));
        break;
      }
      const std::u16string_view name = in.substr(i + 1, close - i - 1);
      const std::u16string* value = name.empty() ? nullptr : Find(env, name);
      if (value) {
        // The inserted value is not scanned again, so a %NAME% inside it stays as text.
        out += *value;
        i = close + 1;
      } else {
        // Undefined: keep the text and let the closing '%' start a new name.
        out.append(in.substr(i, close - i));
        // With A undefined and B defined, "%A%B%" first yields "%A", then the middle '%' opens B
        // and its value follows.
        i = close;
      }
    }
  }
  const DWORD needed = static_cast<DWORD>(out.size() + 1);
  if (destination && size >= needed) std::memcpy(destination, out.c_str(), needed * sizeof(WCHAR));
  return needed;
}

LPWSTR GetEnvironmentStringsW() {
  Environment& env = Env();
  std::lock_guard<std::mutex> guard(env.lock);
  std::u16string block;
  for (const auto& [name, value] : env.variables) {
    block += name + u"=" + value;
    block += u'\0';
  }
  // The extra NUL after the last entry marks the end of the block.
  block += u'\0';
  auto* copy = static_cast<LPWSTR>(std::malloc(block.size() * sizeof(WCHAR)));
  if (copy) std::memcpy(copy, block.data(), block.size() * sizeof(WCHAR));
  return copy;
}

BOOL FreeEnvironmentStringsW(LPWSTR block) {
  std::free(block);
  return TRUE;
}
}

std::u16string win::ExpandEnvironmentText(const std::u16string& text) {
  const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  if (needed == 0) return text;
  std::u16string expanded(needed, u'\0');
  const DWORD written = ExpandEnvironmentStringsW(text.c_str(), expanded.data(), needed);
  // The lock is released between the two calls, so a variable may have grown meanwhile. The buffer
  // was then not filled, and the text is returned unexpanded. If the result shrank, the resize
  // below cuts it to the new length without the NUL.
  if (written == 0 || written > needed) return text;
  expanded.resize(written - 1);
  return expanded;
}
