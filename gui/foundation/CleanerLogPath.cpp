#include "CleanerLogPath.h"

#include "win/core.h"
#include "win/shell.h"

std::u16string GetCleanerLogPath() {
  WCHAR folder[MAX_PATH] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder))) return {};
  return std::u16string(folder) + u"\\Ostrel\\Calvorix\\2.0\\cleaner_log.log";
}
