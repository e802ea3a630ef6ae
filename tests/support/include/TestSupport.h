// What many test programs need alike: a fresh machine prefix of their own
// (a new temporary folder "cvx-<label>-XXXXXX" that CALVORIX_PREFIX names,
// removed again when the TestPrefix goes), and starting a helper program
// that is built beside the test program and waiting for it to end.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

class TestPrefix {
 public:
  // Makes the folder and sets CALVORIX_PREFIX to it; throws when the folder
  // cannot be made, which fails the test that asked for it.
  explicit TestPrefix(const std::string& label);
  ~TestPrefix();
  TestPrefix(const TestPrefix&) = delete;
  TestPrefix& operator=(const TestPrefix&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Starts `program_beside_this_test` (a file name in this test program's own
// folder) with `args`, in this process's environment; returns its pid, or -1
// when it could not be started.
pid_t SpawnHelper(const std::string& program_beside_this_test, const std::vector<std::string>& args);
// Waits for a helper to end and returns its exit status, -1 when it was
// killed, or -2 when it could not be waited for.
int WaitHelper(pid_t pid);
