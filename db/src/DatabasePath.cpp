// The one place where a database path of the suite becomes a host path.
#include "db/src/DatabasePath.h"

#include "win/fs.h"
#include "win/text.h"

namespace kvdb {

namespace {

// "C:\…" or "C:/…": a path on one of the prefix's drives.
bool IsDrivePath(const std::u16string& path) {
  return path.size() >= 3 && ((path[0] >= u'A' && path[0] <= u'Z') || (path[0] >= u'a' && path[0] <= u'z')) &&
         path[1] == u':' && (path[2] == u'\\' || path[2] == u'/');
}

}  // namespace

bool HostPathOfDatabase(const std::u16string& path, std::string* host_path) {
  if (!IsDrivePath(path)) {
    *host_path = win::ToUtf8(path);
    return true;
  }
  std::filesystem::path resolved;
  if (win::fs::HostPathOf(path, &resolved) != 0) return false;
  *host_path = resolved.string();
  return true;
}

}  // namespace kvdb
