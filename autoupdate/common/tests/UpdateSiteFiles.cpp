// The update tests' file helpers (see UpdateSiteFiles.h).
#include "autoupdate/common/tests/UpdateSiteFiles.h"

#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "win/errors.h"
#include "win/registry.h"
#include "win/text.h"
#include "win/uniquehandle.h"

// Builds what an update run reads: registry values for the installed version and the settings, and
// a folder with a package and the version file that announces it. WriteUpdateSite ties the helpers
// together: it reads the test package, writes a copy, hashes the same bytes for the version file
// and reads the copy back to compare. ReadFileBytes gives an empty string for a file that cannot
// be opened, so a missing file and an empty one look alike to its callers.
std::string ReadFileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Sha256Hex(const std::string& data) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest);
  std::string hex;
  // Two digits and the terminating null. The leading zero is kept, so byte 10 gives "0a" and every
  // byte adds exactly two characters.
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

bool WriteInstalledVersion(unsigned long version) {
  win::UniqueKey key;
  // REG_DWORD takes four bytes and unsigned long may be wider, so the value is narrowed before its
  // address and size are passed.
  const DWORD value = static_cast<DWORD>(version);
  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                         key.Put(), nullptr) == ERROR_SUCCESS &&
         RegSetValueExW(key.Get(), u"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
             ERROR_SUCCESS;
}

bool WriteUpdateSite(const std::filesystem::path& root, unsigned long version) {
  const std::string package =
      ReadFileBytes(std::filesystem::canonical("/proc/self/exe").parent_path() / "autoupd_test_package");
  if (package.empty()) return false;
  // Keeps create_directories from throwing; a folder that could not be made shows in the
  // comparison at the end.
  std::error_code ec;
  std::filesystem::create_directories(root / "upd", ec);
  // The temporary stream closes at the end of the statement, so the bytes are flushed before they
  // are read back.
  std::ofstream(root / "upd" / "pkg.exe", std::ios::binary) << package;
  std::ofstream(root / "upd" / "update.ini", std::ios::binary)
      << "Version=" << version
      << "\r\nDescription=Calvorix 2.1\r\nUpdateFileNameIntel=pkg.exe\r\n#UpdateFileSha256=" << Sha256Hex(package)
      << "\r\n";
  return ReadFileBytes(root / "upd" / "pkg.exe") == package;
}

bool WriteUpdateSettings(unsigned short port, bool install) {
  const std::pair<const char16_t*, std::u16string> values[] = {
      {u"Software_Name", u"Calvorix"},
      {u"Version_Info_Path", u"Software\\Ostrel\\Calvorix\\2.0"},
      {u"Version_Registry_Name", u"Version"},
      {u"Version_Ini_Filename", u"update.ini"},
      {u"Update_Root_Dir", u"upd"},
      {u"Protocol", u"http"},
      {u"Http_Url", u"http://127.0.0.1:" + win::FromUtf8(std::to_string(port)) + u"/upd"},
      {u"Auto_Check", u"Yes"},
      {u"Install_Option", install ? u"Install" : u"Notify"},
  };
  for (const auto& [name, value] : values)
    if (win::registry::SetString(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0\\AutoUpdSettings", name,
                                 value) != 0)
      return false;
  return true;
}
