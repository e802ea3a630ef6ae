// Xvfb for the screenshot tests (see ScreenTest.h). The server picks its
// display itself (-displayfd) and writes the number to a pipe once it
// accepts connections, so two test programs never race for one number.
#include "ScreenTest.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace {

// How long a loaded machine may take to start an X server.
constexpr int kStartLimitMs = 60000;

}  // namespace

CXvfbServer::~CXvfbServer() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGTERM);
  int status = 0;
  while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
  }
}

bool CXvfbServer::Start(QString* error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    *error = QStringLiteral("no pipe for Xvfb");
    return false;
  }
  // Only the write end goes to the server, at a known number.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  const std::string fd = "3";
  // A test of how the program fits a smaller screen names its size.
  std::string size = "1280x1024";
  if (const char* wanted = std::getenv("CALVORIX_SCREEN_SIZE"); wanted && *wanted) size = wanted;
  std::vector<std::string> args{"Xvfb", "-displayfd", fd, "-screen", "0", size + "x24", "-nolisten", "tcp", "-noreset"};
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const int spawned = ::posix_spawnp(&m_pid, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (spawned != 0) {
    ::close(fds[0]);
    m_pid = -1;
    *error = QStringLiteral("Xvfb could not be started (is the package xvfb installed?)");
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
    *error = QStringLiteral("Xvfb did not announce its display");
    return false;
  }
  m_display = std::stoi(number);
  return true;
}

bool StartScreenServer(CXvfbServer& server) {
  QString error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "FAIL: %s\n", qPrintable(error));
    return false;
  }
  qputenv("DISPLAY", server.Display().toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "xcb");
  // Pictures measured in pixels, whatever the server's resolution says.
  QCoreApplication::setAttribute(Qt::AA_Use96Dpi, true);
  return true;
}

int RunScreenTest(int argc, char** argv, QObject* (*make)()) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  int result = 0;
  {
    QApplication app(argc, argv);
    std::unique_ptr<QObject> test(make());
    result = QTest::qExec(test.get(), argc, argv);
  }
  return result;
}
