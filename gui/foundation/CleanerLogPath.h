// Where the registry cleaner keeps its report, as the program's pages read
// and empty it.
#pragma once

#include <string>

// The log's full path: the all-users application-data folder +
// "\Ostrel\Calvorix\2.0\cleaner_log.log"; empty when that folder is not
// known. The folder is the services' to create, never the program's.
std::u16string GetCleanerLogPath();
