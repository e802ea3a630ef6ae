// The log record of a file another account controls that a tool left
// because it is no plain file (a FIFO, a socket, a device): the privacy
// tools' reads and the duplicate finder write the same record, an error
// record of this id with this text (translated, %1 the file's path).
#pragma once

#include "win/types.h"

inline constexpr LONG kSkippedFileEventId = 0x400000C8;
inline constexpr char kSkippedFileText[] = "Skipped %1 because it is a pipe, a socket or a device, not a file.";
