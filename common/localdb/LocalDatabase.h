// The local database's connection text: "SQLITE:" followed by kv_local.db
// in the product's folder under the common application-data folder.
#pragma once

#include <string>

namespace nq2utils {

// The database file's path; empty when the folder cannot be obtained.
std::u16string GetLocalDbPath();
// "SQLITE:" followed by GetLocalDbPath ("SQLITE:" alone without a path).
std::u16string GetLocalDbConnectionString();
// The product's folder under the common application-data folder (created
// when missing), e.g. "C:\ProgramData\Ostrel\Calvorix\2.0"; empty when the
// folder cannot be obtained.
std::u16string GetProductDataFolder();

}  // namespace nq2utils
