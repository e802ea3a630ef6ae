// Where a database path of the suite lives on the host.
#pragma once

#include <string>

namespace kvdb {

// The host path (UTF-8) of the database file that the suite names by the
// path: a Windows drive path ("C:\ProgramData\…\kv_local.db") is resolved
// through the prefix's drives; any other path is taken as a host path.
// False when a drive path lies on no folder drive of the prefix.
bool HostPathOfDatabase(const std::u16string& path, std::string* host_path);

}  // namespace kvdb
