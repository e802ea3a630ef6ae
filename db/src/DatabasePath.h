// Where a database path of the suite lives on the host.
#pragma once

#include <string>

namespace kvdb {

// The host path (UTF-8) of the database file that the suite names by the
// path. Paths are host paths for now; Windows drive paths are resolved here
// through the prefix's drives once the platform's file system offers it.
// False when the path names no place on the host.
bool HostPathOfDatabase(const std::u16string& path, std::string* host_path);

}  // namespace kvdb
