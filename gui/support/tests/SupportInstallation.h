// The suite installed in the program folder of a test machine (a
// CGuiTestMachine): the programs and libraries linked from the
// build, SQLite as "sqlite3.dll", the elevation worker with its manifest,
// and the support driver in the system's drivers folder.
#pragma once

#include <filesystem>
#include <string>

inline constexpr char16_t kSupportInstallFolder[] = u"C:\\Program Files\\Ostrel\\Calvorix\\";

class CGuiTestMachine;

// Starts `machine` and installs the suite there: an empty text, or which
// step failed; `folder` gets the host folder of the installation.
std::string InstallSuiteForSupport(CGuiTestMachine& machine, std::filesystem::path* folder);
