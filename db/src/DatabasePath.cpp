// The one place where a database path of the suite becomes a host path.
#include "DatabasePath.h"

#include "win/text.h"

namespace kvdb {

bool HostPathOfDatabase(const std::u16string& path, std::string* host_path) {
  *host_path = win::ToUtf8(path);
  return true;
}

}  // namespace kvdb
