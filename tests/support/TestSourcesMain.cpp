// The main of a test program that several CTest entries share, each running
// the tests of its own sources (calvorix_test(... PROGRAM <program>)). The
// entry names them in CALVORIX_TEST_SOURCES, paths below the tree separated
// by ':'; the tests defined elsewhere are left out on top of any filter
// given (--gtest_filter or GTEST_FILTER). Without the variable every test
// runs, as in any other test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

namespace {

// The sources named, each as given (relative to the tree).
std::set<std::string> NamedSources(const std::string& list) {
  std::set<std::string> sources;
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string::npos) end = list.size();
    if (end > start) sources.insert(list.substr(start, end - start));
    start = end + 1;
  }
  return sources;
}

// Whether a test's file is one of the sources. The compiler names it as it
// was reached: relative to the tree, or through a batch file in the build
// folder ("<build>/…/unity/<target>/../../…/<source>"), so the name is
// compared after "." and ".." are resolved, by its whole tail.
bool DefinedIn(const char* file, const std::set<std::string>& sources) {
  const std::string path = std::filesystem::path(file).lexically_normal().generic_string();
  for (const std::string& source : sources) {
    if (path == source) return true;
    if (path.size() > source.size() && path.ends_with(source) && path[path.size() - source.size() - 1] == '/') {
      return true;
    }
  }
  return false;
}

// Adds every test not defined in the sources to the filter's negative
// patterns: a test then runs when the given filter selects it and one of
// the sources defines it.
void KeepOnlyTestsOf(const std::set<std::string>& sources) {
  std::string excluded;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  for (int s = 0; s < unit.total_test_suite_count(); ++s) {
    const testing::TestSuite& suite = *unit.GetTestSuite(s);
    for (int t = 0; t < suite.total_test_count(); ++t) {
      const testing::TestInfo& test = *suite.GetTestInfo(t);
      if (!DefinedIn(test.file(), sources)) {
        excluded += ':';
        excluded += std::string(suite.name()) + "." + test.name();
      }
    }
  }
  if (excluded.empty()) return;
  // A filter is "positive[-negative]"; the first '-' starts the negative part.
  std::string filter = GTEST_FLAG_GET(filter);
  if (filter.find('-') == std::string::npos) {
    filter += "-" + excluded.substr(1);
  } else {
    filter += excluded;
  }
  GTEST_FLAG_SET(filter, filter);
}

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (const char* sources = std::getenv("CALVORIX_TEST_SOURCES")) {
    KeepOnlyTestsOf(NamedSources(sources));
  }
  return RUN_ALL_TESTS();
}
