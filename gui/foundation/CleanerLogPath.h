// Where the registry cleaner keeps its report, as the program's pages read
// and empty it.
#pragma once

#include <string>

// The product's folder under the common application-data folder followed
// by "\cleaner_log.log"; empty when that folder cannot be had.
std::u16string GetCleanerLogPath();
