// The machine's server registration tool, as setup programs run it:
//   regsvr32 [/s] [/u] [/c] [/n] LIBRARY
// registers (with /u unregisters) an in-process server library. Switches
// are read without case, with "/" or "-"; /s (no message box), /c (console
// output) and /n change nothing here: there are no windows and the reason
// of a failure always goes to stderr. A library named without a folder is
// taken from the current folder. Exit codes are regsvr32's own: 0 success,
// 1 bad command line, 3 the library did not load, 4 it has no such entry
// point, 5 the entry point failed.
#include <cstdio>
#include <string>

#include "win/com.h"
#include "win/errors.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/text.h"

namespace {

constexpr int kBadArguments = 1;
constexpr int kLoadFailed = 3;
constexpr int kNoEntryPoint = 4;
constexpr int kCallFailed = 5;

int Fail(int code, const std::string& what, unsigned long error) {
  std::fprintf(stderr, "regsvr32: %s (error 0x%08lX)\n", what.c_str(), error & 0xFFFFFFFFul);
  return code;
}

// The switch letter of "/x" or "-x", lower-cased; 0 for anything else.
char16_t SwitchOf(const std::u16string& argument) {
  if (argument.size() != 2 || (argument[0] != u'/' && argument[0] != u'-')) return 0;
  const char16_t c = argument[1];
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// A bare name is the current folder's file, so that the library registers
// under its full path.
std::u16string LibraryPath(const std::u16string& name) {
  if (name.find_first_of(u"\\/:") != std::u16string::npos) return name;
  WCHAR folder[MAX_PATH] = {};
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, folder);
  if (length == 0 || length >= MAX_PATH) return name;
  std::u16string path(folder, length);
  if (path.back() != u'\\') path += u'\\';
  return path + name;
}

}  // namespace

int main() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!arguments) return Fail(kBadArguments, "cannot read the command line", GetLastError());
  bool add = true;
  std::u16string library;
  for (int i = 1; i < count; ++i) {
    const std::u16string argument = arguments[i];
    switch (SwitchOf(argument)) {
      case u'u':
        add = false;
        break;
      case u's':
      case u'c':
      case u'n':
        break;
      case 0:
        if (!library.empty()) return Fail(kBadArguments, "more than one library named", ERROR_INVALID_PARAMETER);
        library = argument;
        break;
      default:
        return Fail(kBadArguments, "unknown switch " + win::ToUtf8(argument), ERROR_INVALID_PARAMETER);
    }
  }
  LocalFree(arguments);
  if (library.empty()) return Fail(kBadArguments, "usage: regsvr32 [/s] [/u] LIBRARY", ERROR_INVALID_PARAMETER);
  bool loaded = false;
  const HRESULT hr = win::com::UpdateServerLibrary(LibraryPath(library), add, &loaded);
  if (SUCCEEDED(hr)) return 0;
  const std::string name = win::ToUtf8(library);
  if (!loaded) return Fail(kLoadFailed, name + " did not load", hr);
  if (hr == HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND)) return Fail(kNoEntryPoint, name + " has no entry point", hr);
  return Fail(kCallFailed, std::string(add ? "DllRegisterServer" : "DllUnregisterServer") + " of " + name + " failed",
              hr);
}
