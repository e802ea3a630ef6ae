// The local database's path and connection text (see LocalDatabase.h).
#include "common/localdb/LocalDatabase.h"

#include "win/core.h"
#include "win/shell.h"

namespace nq2utils {

std::u16string GetProductDataFolder() {
  // SHGetFolderPathW takes no buffer size and may write up to MAX_PATH (260) characters, so the
  // buffer must not be made shorter than that.
  WCHAR folder[512] = {};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, folder)))
    return std::u16string();
  std::u16string path(folder);
  if (path.empty()) return path;
  return path + u"\\Ostrel\\Calvorix\\2.0";
}

std::u16string GetLocalDbPath() {
  std::u16string folder = GetProductDataFolder();
  // Without this test a failed lookup would give "\kv_local.db", a file in the current drive's
  // root.
  if (folder.empty()) return folder;
  return folder + u"\\kv_local.db";
}

std::u16string GetLocalDbConnectionString() { return u"SQLITE:" + GetLocalDbPath(); }

}  // namespace nq2utils
