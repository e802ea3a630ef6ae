// The shared main of the main program's test programs (see TestMain.h):
//   <program> <Class> [Qt Test arguments...]
// runs one registered class; the program's name stays argv[0], so that the
// class finds what lies beside it (applicationDirPath) as before.
//
// A class compiled into a program but given no CTest entry would never run:
// the build writes the classes that have an entry into the program
// (kTestEntries, ending with nullptr), and the program refuses to run any
// class while one registered class is missing from that list.
#include "gui/testsupport/TestMain.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

extern const char* const kTestEntries[];

namespace {

std::map<std::string, TestClassMain>& Classes() {
  static std::map<std::string, TestClassMain> classes;
  return classes;
}

bool HasEntry(const std::string& name) {
  for (const char* const* entry = kTestEntries; *entry != nullptr; ++entry)
    if (name == *entry) return true;
  return false;
}

void PrintClasses(const char* program) {
  std::fprintf(stderr, "usage: %s <test class> [Qt Test arguments]; its classes:\n", program);
  for (const auto& [name, main] : Classes()) std::fprintf(stderr, "  %s\n", name.c_str());
}

}  // namespace

bool RegisterTestClass(const char* name, TestClassMain main) {
  if (!Classes().emplace(name, main).second) {
    // Two sources of one program registered the same name: which one runs
    // would depend on the link order.
    std::fprintf(stderr, "test class %s is registered twice\n", name);
    std::abort();
  }
  return true;
}

int main(int argc, char** argv) {
  bool complete = true;
  for (const auto& [name, main] : Classes()) {
    if (!HasEntry(name)) {
      std::fprintf(stderr,
                   "FAIL: test class %s is compiled into this program but has no test entry "
                   "(calvorix_gui_test in its folder's CMakeLists.txt)\n",
                   name.c_str());
      complete = false;
    }
  }
  if (!complete) return 1;
  if (argc < 2) {
    PrintClasses(argv[0]);
    return 1;
  }
  const auto found = Classes().find(argv[1]);
  if (found == Classes().end()) {
    std::fprintf(stderr, "FAIL: no test class %s in this program\n", argv[1]);
    PrintClasses(argv[0]);
    return 1;
  }
  // The class sees the program's name and the arguments after its own.
  std::vector<char*> arguments{argv[0]};
  for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
  arguments.push_back(nullptr);
  return found->second(static_cast<int>(arguments.size()) - 1, arguments.data());
}
