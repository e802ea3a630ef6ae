// GetLocalComputerName over GetComputerNameW with the 16-character buffer
// the engine has always used (a NetBIOS name has at most 15).
#include "common/notify/LocalComputerName.h"

#include "win/sysinfo.h"

void GetLocalComputerName(std::u16string& name) {
  WCHAR buffer[16] = {};
  DWORD size = 16;
  if (!GetComputerNameW(buffer, &size)) {
    name.clear();
    return;
  }
  name.assign(buffer, size < 16 ? size : 15);
}
