// The machine of the privacy tools' tests: one fresh prefix (registry,
// drive C: as a folder, COM joined) for the test program, and helpers that
// make files on drive C: through the host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "state/base/ProfileFolders.h"
#include "win/types.h"

// The host path of a path on drive C:.
std::filesystem::path HostOf(const std::u16string& windows_path);
// Writes a file (creating its folders) on drive C:.
void WriteHostFile(const std::u16string& windows_path, const std::string& bytes);
std::string ReadHostFile(const std::u16string& windows_path);
bool Exists(const std::u16string& windows_path);
// A new empty folder on drive C: for one test ("C:\t\<name>-<n>").
std::u16string FreshFolder(const std::string& name);

// Runs a shell command; its standard output, and its exit status in `status`.
std::string RunCommand(const std::string& command, int* status = nullptr);
// Quoted for the shell.
std::string Quote(const std::filesystem::path& path);
// Runs SQL text on an SQLite file with the sqlite3 tool; its output.
std::string Sqlite(const std::filesystem::path& database, const std::string& sql);
// A fixture file of these tests (tests/fixtures/<name>).
std::filesystem::path FixtureFile(const std::string& name);

// Routes the log object's records (every type) into a file of drive C:,
// whose text LoggedText reads back.
void LogIntoFile(const std::u16string& windows_path);
std::string LoggedText(const std::u16string& windows_path);

// A user of the default layout whose profile folder is a fresh folder.
ProfileFolders MakeUser(const std::string& name);
