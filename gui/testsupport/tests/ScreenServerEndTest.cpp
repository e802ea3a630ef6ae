// No helper of a screen test outlives it: a real screen test program that
// aborts with its window up (CalvorixDyingScreenTest) is run with its output
// on a pipe, as ctest runs it. The pipe must close (nothing it started keeps
// the output ctest waits on), its X server must not have written to that
// output, and the server must end with it. This program adopts the orphans
// of its children (PR_SET_CHILD_SUBREAPER), so that it can wait for the
// server's end itself.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTest>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "gui/testsupport/TestMain.h"

extern char** environ;

namespace {

// Far above what a loaded machine needs to start Xvfb and a Qt program.
constexpr auto kBound = std::chrono::seconds(180);

// The value after "<key> " on a line of `text`; empty when there is none.
std::string Field(const std::string& text, const std::string& key) {
  const std::string wanted = "\n" + key + " ";
  const std::string lines = "\n" + text;
  const size_t at = lines.find(wanted);
  if (at == std::string::npos) return {};
  const size_t start = at + wanted.size();
  return lines.substr(start, lines.find('\n', start) - start);
}

}  // namespace

class ScreenServerEndTest : public QObject {
  Q_OBJECT

 private slots:
  void aCrashedScreenTestLeavesNoServerAndItsOutputCloses() {
    QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    int output[2];
    QCOMPARE(::pipe2(output, O_CLOEXEC), 0);
    const std::string program = QCoreApplication::applicationDirPath().toStdString() + "/CalvorixDyingScreenTest";
    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    // No debugger run on the dying program: its stack is of no interest.
    environment.emplace_back("QTEST_DISABLE_STACK_DUMP=1");
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDERR_FILENO);
    pid_t helper = -1;
    const int spawned = ::posix_spawn(&helper, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(output[1]);
    QCOMPARE(spawned, 0);

    // Everything the program and its children wrote, up to the pipe's end.
    std::string text;
    bool closed = false;
    const auto give_up = std::chrono::steady_clock::now() + kBound;
    while (!closed && std::chrono::steady_clock::now() < give_up) {
      pollfd waiting{output[0], POLLIN, 0};
      if (::poll(&waiting, 1, 1000) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::read(output[0], buffer, sizeof buffer);
      if (got > 0) text.append(buffer, static_cast<size_t>(got));
      closed = got == 0;
    }
    ::close(output[0]);
    if (!closed) ::kill(helper, SIGKILL);
    int status = 0;
    QCOMPARE(::waitpid(helper, &status, 0), helper);
    const pid_t server = static_cast<pid_t>(std::atoi(Field(text, "server").c_str()));

    // The server, adopted by this program once its parent died, ends, and
    // so does anything else the dying program started.
    bool server_ended = false, all_ended = false;
    while (!all_ended && std::chrono::steady_clock::now() < give_up) {
      const pid_t ended = ::waitpid(-1, nullptr, WNOHANG);
      server_ended = server_ended || (server > 0 && ended == server);
      all_ended = ended < 0 && errno == ECHILD;
      if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (server > 0 && !server_ended) {
      ::kill(server, SIGKILL);
      ::waitpid(server, nullptr, 0);
    }

    QVERIFY2(WIFSIGNALED(status) && WTERMSIG(status) == SIGABRT, text.c_str());
    QVERIFY2(server > 0, text.c_str());
    QCOMPARE(Field(text, "server-output"), std::string("/dev/null"));
    QVERIFY2(closed, "the crashed test's output stayed open");
    QVERIFY2(server_ended, "the crashed test's X server outlived it");
    QVERIFY2(all_ended, "a process the crashed test started outlived it");
  }
};

CALVORIX_GUI_TEST_MAIN(ScreenServerEndTest)
#include "ScreenServerEndTest.moc"
