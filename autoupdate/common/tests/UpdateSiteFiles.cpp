// The update tests' file helpers (see UpdateSiteFiles.h).
#include "UpdateSiteFiles.h"

#include <openssl/sha.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "win/errors.h"
#include "win/registry.h"
#include "win/uniquehandle.h"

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
  char pair[3];
  for (unsigned char byte : digest) {
    std::snprintf(pair, sizeof pair, "%02x", byte);
    hex += pair;
  }
  return hex;
}

bool WriteInstalledVersion(unsigned long version) {
  win::UniqueKey key;
  const DWORD value = static_cast<DWORD>(version);
  return RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Software\\Ostrel\\Calvorix\\2.0", 0, nullptr, 0, KEY_ALL_ACCESS,
                         nullptr, key.Put(), nullptr) == ERROR_SUCCESS &&
         RegSetValueExW(key.Get(), u"Version", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
             ERROR_SUCCESS;
}
