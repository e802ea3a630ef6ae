// A screen test that dies in the middle of its run, as a crashed test does:
// its window is up on the harness's X server when it aborts. Before it
// dies it prints the server's process ("server <pid>") and where that
// process's output goes ("server-output <path>"), for the test that checks
// what is left behind (ScreenServerEndTest.cpp).
#include <unistd.h>

#include <QTest>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "gui/testsupport/ScreenTest.h"

namespace {

pid_t g_server = -1;

std::string LinkTarget(const std::string& link) {
  char target[4096];
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
  return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string("?");
}

}  // namespace

class DyingScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void diesWithItsWindowOnTheServer() {
    QWidget window;
    window.resize(200, 100);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    std::printf("server %d\n", int(g_server));
    std::printf("server-output %s\n", LinkTarget("/proc/" + std::to_string(g_server) + "/fd/1").c_str());
    std::fflush(stdout);
    std::abort();
  }
};

int main(int argc, char** argv) {
  CXvfbServer server;
  if (!StartScreenServer(server)) return 1;
  g_server = server.Pid();
  QApplication app(argc, argv);
  DyingScreenTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "DyingScreenTest.moc"
