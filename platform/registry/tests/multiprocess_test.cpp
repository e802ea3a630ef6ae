// Several processes writing one prefix's registry at once lose nothing.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "registry_fixture.h"
#include "win/text.h"

extern char** environ;

namespace {

std::filesystem::path WriterProgram() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "platform_registry_writer";
}

struct CWriter {
  pid_t pid = -1;
  int start_fd = -1;
};

CWriter Spawn(const std::string& key, const std::string& tag, int count) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  std::string program = WriterProgram().string();
  std::string count_text = std::to_string(count);
  char* argv[] = {program.data(), const_cast<char*>(key.c_str()), const_cast<char*>(tag.c_str()), count_text.data(),
                  nullptr};
  CWriter writer;
  EXPECT_EQ(posix_spawn(&writer.pid, program.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[0]);
  writer.start_fd = fds[1];
  return writer;
}

// Waits for the process to end within a bounded time; its exit code, or -1.
int Join(pid_t pid, std::chrono::seconds limit) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  return -1;
}

}  // namespace

TEST_F(RegistryTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kCount = 300;
  const std::string key = "SOFTWARE\\Ostrel\\Race";
  std::vector<CWriter> writers = {Spawn(key, "first", kCount), Spawn(key, "second", kCount)};
  // Both start together, and this process writes the same key meanwhile.
  for (auto& w : writers) {
    ASSERT_EQ(::write(w.start_fd, "x", 1), 1);
    ::close(w.start_fd);
  }
  for (int i = 0; i < kCount / 3; ++i)
    ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, win::FromUtf8(key), u"third-" + win::FromUtf8(std::to_string(i)),
                                      static_cast<DWORD>(i)),
              ERROR_SUCCESS);
  for (auto& w : writers) EXPECT_EQ(Join(w.pid, std::chrono::seconds(120)), 0);

  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, win::FromUtf8(key).c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD values = 0, sub_keys = 0;
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &sub_keys, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 2u * kCount + kCount / 3);
  EXPECT_EQ(sub_keys, 2u * (kCount / 10));
  for (const char* tag : {"first", "second"}) {
    for (int i = 0; i < kCount; ++i) {
      std::u16string name = win::FromUtf8(std::string(tag) + "-" + std::to_string(i));
      DWORD value = 0xFFFFFFFF, size = sizeof value, type = 0;
      ASSERT_EQ(RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
                ERROR_SUCCESS)
          << tag << i;
      EXPECT_EQ(type, REG_DWORD);
      EXPECT_EQ(value, static_cast<DWORD>(i));
    }
  }
  RegCloseKey(k);
}
