// Where a test finds the build's programs and the source tree's files: the
// build's programs folder (bin/), which the test's environment names
// (CALVORIX_BIN_DIR), else the one beside the test's own folder; and a file
// of the source tree (CALVORIX_SOURCE_DIR, else the one the build folder
// above the program's own folder was made from). Found at run time rather than
// compiled in, so that a clone in another folder compiles the same.
#pragma once

#include <string>

std::string BuildProgramsDir();
std::string BuildProgram(const std::string& file_name);
std::string SourceFile(const std::string& relative_path);
