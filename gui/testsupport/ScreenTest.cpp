// The screenshot tests' main on a real X server (see ScreenTest.h).
#include "gui/testsupport/ScreenTest.h"

#include <cstdio>
#include <memory>
#include <string>

bool StartScreenServer(CXvfbServer& server) {
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "FAIL: %s\n", error.c_str());
    return false;
  }
  qputenv("DISPLAY", server.Display().c_str());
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
