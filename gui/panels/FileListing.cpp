/*
 * Joins folder paths with entry names and turns split file sizes into one number.
 */
#include "gui/panels/FileListing.h"

#include "win/types.h"

std::u16string JoinPath(const std::u16string& dir, const std::u16string& name) {
  if (dir.empty()) return name;
  if (dir.back() == u'\\') return dir + name;
  return dir + u'\\' + name;
}

double FindDataSize(unsigned long high, unsigned long low) {
  // The high half counts units of 2^32: high 1 and low 5 give 4294967301.
  return static_cast<double>(static_cast<DWORD>(high)) * 4294967296.0 + static_cast<double>(static_cast<DWORD>(low));
}
