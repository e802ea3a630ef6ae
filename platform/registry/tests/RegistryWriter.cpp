// A second process for the registry tests: waits for one byte on standard
// input (the start signal), then writes `count` values named "<tag>-<i>"
// (DWORD i) into HKLM\<key> one call at a time, and a subkey "<tag>-<i>"
// for every tenth. Exits 0 when every write succeeded.
// With "--import FILE TIMES" it imports a .reg file that many times instead.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "win/errors.h"
#include "win/regfile.h"
#include "win/registry.h"
#include "win/text.h"

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--import") {
    char go = 0;
    if (::read(0, &go, 1) != 1) return 3;
    for (int i = 0; i < std::atoi(argv[3]); ++i) {
      std::string message;
      if (LSTATUS status = win::registry::ImportRegFile(argv[2], &message); status != ERROR_SUCCESS) {
        std::fprintf(stderr, "import: %d %s\n", status, message.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s KEY TAG COUNT\n", argv[0]);
    return 2;
  }
  char start = 0;
  if (::read(0, &start, 1) != 1) return 3;
  const std::u16string key_path = win::FromUtf8(argv[1]);
  const std::u16string tag = win::FromUtf8(argv[2]);
  const int count = std::atoi(argv[3]);
  HKEY key = nullptr;
  LSTATUS status =
      RegCreateKeyExW(HKEY_LOCAL_MACHINE, key_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    std::fprintf(stderr, "create: %d\n", status);
    return 1;
  }
  for (int i = 0; i < count; ++i) {
    std::u16string name = tag + u"-" + win::FromUtf8(std::to_string(i));
    DWORD value = static_cast<DWORD>(i);
    status = RegSetValueExW(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    if (status != ERROR_SUCCESS) {
      std::fprintf(stderr, "set %d: %d\n", i, status);
      return 1;
    }
    if (i % 10 == 0) {
      HKEY sub = nullptr;
      status = RegCreateKeyExW(key, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
      if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "create %d: %d\n", i, status);
        return 1;
      }
      RegCloseKey(sub);
    }
  }
  RegCloseKey(key);
  return 0;
}
