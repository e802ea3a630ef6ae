// Stands in for the system's installer program in the launcher's tests: it
// writes the command line it was given into the file that its first
// environment names, and ends with 7, which the launcher must not pass on.
#include <cstdlib>
#include <fstream>

#include "win/process.h"
#include "win/text.h"

int main() {
  const char* record = std::getenv("CVX_INSTALLER_RECORD");
  if (!record) return 1;
  std::ofstream(record, std::ios::app) << win::ToUtf8(GetCommandLineW()) << '\n';
  return 7;
}
