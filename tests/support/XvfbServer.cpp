// Xvfb for the tests that need a real X server (see XvfbServer.h). The server picks its
// display itself (-displayfd) and writes the number to a pipe once it
// accepts connections, so two test programs never race for one number.
//
// The server must never outlive the test program, however that ends: a
// crashed test's server, still holding the output that ctest reads, kept
// ctest waiting until it was killed. So the server writes to /dev/null,
// not to the test's output, and the kernel ends it when the test program
// goes (PR_SET_PDEATHSIG); its X clients then lose their connection and end
// too.
#include "tests/support/include/XvfbServer.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

// How long a loaded machine may take to start an X server.
constexpr int kStartLimitMs = 60000;

// The program `name` as the shell would find it on PATH, looked up before
// fork (after it, in a process that may have threads, only async-signal-safe
// calls are allowed); empty when there is none.
std::string ProgramOnPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream folders(path != nullptr && *path != 0 ? path : "/usr/local/bin:/usr/bin:/bin");
  for (std::string folder; std::getline(folders, folder, ':');) {
    const std::string candidate = (folder.empty() ? std::string(".") : folder) + "/" + name;
    struct stat st {};
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return {};
}

// Starts `program` with `args` as a child that ends when this process does
// (SIGTERM, so that an X server removes its lock file and socket), its
// standard streams on /dev/null and `pass_fd` as its descriptor 3; -1 when
// it could not be started. The death signal follows the thread that forks:
// the test programs start their server from the main thread, which lives
// as long as the process.
pid_t SpawnBoundToThisProcess(const std::string& program, std::vector<std::string> args, int pass_fd) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return -1;
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(report[0]);
    ::close(report[1]);
    return -1;
  }
  if (pid == 0) {
    // The parent may have gone before the signal was asked for.
    if (::prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || ::getppid() != parent) ::_exit(127);
    const int null = ::open("/dev/null", O_RDWR);
    // dup2 onto itself would keep the close-on-exec flag.
    const bool passed = pass_fd == 3 ? ::fcntl(3, F_SETFD, 0) == 0 : ::dup2(pass_fd, 3) == 3;
    if (null < 0 || ::dup2(null, STDIN_FILENO) < 0 || ::dup2(null, STDOUT_FILENO) < 0 ||
        ::dup2(null, STDERR_FILENO) < 0 || !passed)
      ::_exit(127);
    ::execve(program.c_str(), argv.data(), environ);
    const int error = errno;
    (void)!::write(report[1], &error, sizeof error);
    ::_exit(127);
  }
  ::close(report[1]);
  // The report pipe closes at a successful exec; an error number means none.
  int error = 0;
  ssize_t got;
  while ((got = ::read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got > 0) {
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return -1;
  }
  return pid;
}

}  // namespace

CXvfbServer::~CXvfbServer() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool CXvfbServer::Start(std::string* error, std::string size) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = "no pipe for Xvfb";
    return false;
  }
  // Only the write end goes to the server, at a known number.
  const std::string fd = "3";
  // A test of how the program fits a smaller screen names its size.
  if (const char* wanted = std::getenv("CALVORIX_SCREEN_SIZE"); size.empty() && wanted && *wanted) size = wanted;
  if (size.empty()) size = "1280x1024";
  const std::string program = ProgramOnPath("Xvfb");
  m_pid = program.empty()
              ? -1
              : SpawnBoundToThisProcess(
                    program, {"Xvfb", "-displayfd", fd, "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"},
                    fds[1]);
  ::close(fds[1]);
  if (m_pid <= 0) {
    ::close(fds[0]);
    m_pid = -1;
    *error = "Xvfb could not be started (is the package xvfb installed?)";
    return false;
  }
  std::string number;
  pollfd waiting{fds[0], POLLIN, 0};
  while (number.empty() || number.back() != '\n') {
    const int ready = ::poll(&waiting, 1, kStartLimitMs);
    if (ready < 0 && errno == EINTR) continue;
    char buffer[16];
    const ssize_t got = ready > 0 ? ::read(fds[0], buffer, sizeof buffer) : 0;
    if (got <= 0) break;
    number.append(buffer, static_cast<size_t>(got));
  }
  ::close(fds[0]);
  if (number.empty() || number.back() != '\n') {
    *error = "Xvfb did not announce its display";
    return false;
  }
  m_display = std::stoi(number);
  return true;
}
