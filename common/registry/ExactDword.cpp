// ReadExactDword (see ExactDword.h).
#include "common/registry/ExactDword.h"

#include <cstring>
#include <vector>

#include "win/errors.h"

LSTATUS ReadExactDword(HKEY key, const char16_t* name, DWORD& value) {
  DWORD type = 0;
  std::vector<BYTE> data;
  if (const LSTATUS status = win::registry::ReadRaw(key, name, &type, &data)) return status;
  // The size is checked as well as the type, since a value's stored type does not bind its length;
  // the copy below relies on four bytes.
  if (type != REG_DWORD || data.size() != sizeof value) return ERROR_INVALID_DATA;
  std::memcpy(&value, data.data(), sizeof value);
  return ERROR_SUCCESS;
}
