// The registry cleaner's report as the options pages see it: read whole for
// the log viewer, emptied by the clear commands. The file lives in the
// machine's product folder, so it is reached through the file API.
#pragma once

#include <QString>

// The report decoded from UTF-16LE without a leading byte-order mark; empty
// when the file is missing or unreadable.
QString ReadCleanerReport();
// Truncates the report to nothing (a missing report is left missing);
// false when it cannot be opened.
bool EmptyCleanerReport();
