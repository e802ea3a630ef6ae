// Where the registry cleaner keeps its report, as the program's pages read
// and empty it.
#pragma once

#include <QString>

#include <cstddef>
#include <string>

// The log's full path: the all-users application-data folder +
// "\Ostrel\Calvorix\2.0\cleaner_log.log"; empty when that folder is not
// known. The folder is the services' to create, never the program's.
std::u16string GetCleanerLogPath();

// A log larger than this shows only its newest part, so that a runaway file
// cannot take the program's memory.
inline constexpr std::size_t kCleanerLogReadLimit = 32u << 20;

// The log decoded from UTF-16LE: its newest `limit` bytes at most, starting
// on a whole UTF-16 unit, without a leading byte-order mark; empty when the
// file is missing or unreadable.
QString ReadCleanerLog(const std::u16string& path, std::size_t limit = kCleanerLogReadLimit);
// Truncates the log to nothing (a missing log is left missing); false when
// it cannot be opened.
bool EmptyCleanerLog(const std::u16string& path);
