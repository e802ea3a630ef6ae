// The test program that owns one titled top-level window in a process of
// its own (platform_ui_window_owner, beside the test programs): started
// with the title, ready once it said its window can be reached; it exits
// with kClosedByMessage when the window is asked to close.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

extern char** environ;

class CWindowOwnerProcess {
 public:
  static constexpr int kClosedByMessage = 7;

  explicit CWindowOwnerProcess(const std::string& title) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::string program =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "platform_ui_window_owner").string();
    std::string argument = title;
    char* argv[] = {program.data(), argument.data(), nullptr};
    if (::posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv, environ) != 0) m_pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    char said[6] = {};
    m_ready = m_pid > 0 && ::read(fds[0], said, sizeof said) == 6 && std::string(said, 6) == "ready\n";
    ::close(fds[0]);
  }
  ~CWindowOwnerProcess() {
    if (m_pid > 0) {
      ::kill(m_pid, SIGKILL);
      Wait();
    }
  }
  CWindowOwnerProcess(const CWindowOwnerProcess&) = delete;
  CWindowOwnerProcess& operator=(const CWindowOwnerProcess&) = delete;

  bool Ready() const { return m_ready; }
  pid_t Pid() const { return m_pid; }
  // The exit code; -1 when it did not exit by itself.
  int Wait() {
    int status = 0;
    const bool ended = ::waitpid(m_pid, &status, 0) == m_pid;
    m_pid = -1;
    return ended && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t m_pid = -1;
  bool m_ready = false;
};
