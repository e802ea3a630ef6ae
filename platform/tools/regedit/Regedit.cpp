// The registry editor of the machine, as scripts and programs run it:
//   regedit /e FILE [KEY]   export KEY and its subtree to FILE; without KEY
//                           the whole registry
//   regedit /s FILE         import FILE without asking
//   regedit FILE            import FILE (there is no window to ask in)
// Switches are read without case, with "/" or "-". The .reg text is the
// registry module's, the same the prefix tool's reg-import and reg-export
// use. Exit code 0 on success, 1 on any failure; the reason goes to stderr.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/fs.h"
#include "win/process.h"
#include "win/regfile.h"
#include "win/text.h"

namespace {

int Fail(const std::string& what, unsigned long code) {
  std::fprintf(stderr, "regedit: %s (error %lu)\n", what.c_str(), code);
  return 1;
}

int Usage() {
  std::fprintf(stderr, "usage: regedit /e FILE [KEY] | regedit /s FILE | regedit FILE\n");
  return 1;
}

// The switch letter of "/x" or "-x", lower-cased; 0 for anything else.
char16_t SwitchOf(const std::u16string& argument) {
  if (argument.size() != 2 || (argument[0] != u'/' && argument[0] != u'-')) return 0;
  char16_t c = argument[1];
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// A file named by the command line: a Windows path on the machine's drives.
bool HostFile(const std::u16string& name, std::filesystem::path* host) {
  DWORD error = win::fs::HostPathOf(name, host);
  if (error != ERROR_SUCCESS) {
    Fail("cannot reach " + win::ToUtf8(name), error);
    return false;
  }
  return true;
}

int Export(const std::u16string& file, const std::u16string* key) {
  HKEY root = nullptr;
  std::u16string path;
  if (key && win::registry::ParseKeyName(*key, &root, &path) != ERROR_SUCCESS)
    return Fail("not a registry key name: " + win::ToUtf8(*key), ERROR_INVALID_PARAMETER);
  std::filesystem::path host;
  if (!HostFile(file, &host)) return 1;
  std::string message;
  LSTATUS status = win::registry::ExportRegFile(root, path, host, &message);
  return status == ERROR_SUCCESS ? 0 : Fail(message, static_cast<unsigned long>(status));
}

int Import(const std::u16string& file) {
  std::filesystem::path host;
  if (!HostFile(file, &host)) return 1;
  std::string message;
  LSTATUS status = win::registry::ImportRegFile(host, &message);
  return status == ERROR_SUCCESS ? 0 : Fail(message, static_cast<unsigned long>(status));
}

}  // namespace

int main() {
  std::vector<std::u16string> args = win::process::SplitCommandLine(GetCommandLineW());
  bool export_mode = false;
  std::vector<std::u16string> names;
  for (std::size_t i = 1; i < args.size(); ++i) {
    switch (SwitchOf(args[i])) {
      case u'e':
        export_mode = true;
        break;
      case u's':
        break;  // silent: there is nothing to ask anyway
      case 0:
        names.push_back(args[i]);
        break;
      default:
        return Usage();
    }
  }
  if (export_mode) {
    if (names.empty() || names.size() > 2) return Usage();
    return Export(names[0], names.size() == 2 ? &names[1] : nullptr);
  }
  if (names.size() != 1) return Usage();
  return Import(names[0]);
}
