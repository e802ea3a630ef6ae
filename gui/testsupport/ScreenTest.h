// A real X server for the screenshot tests: Xvfb on a display number it
// finds free itself, ended by its pid when the test program ends (and by
// the kernel when the program dies without ending it), its output not the
// program's; and the main function of a Qt Test program that runs on it.
// Its screen is 1280 x 1024, or the size in CALVORIX_SCREEN_SIZE
// ("800x600").
#pragma once

#include <sys/types.h>

#include <QApplication>
#include <QString>
#include <QTest>

#include "gui/testsupport/TestMain.h"

class CXvfbServer {
 public:
  CXvfbServer() = default;
  ~CXvfbServer();
  CXvfbServer(const CXvfbServer&) = delete;
  CXvfbServer& operator=(const CXvfbServer&) = delete;

  // Starts the server and waits until it serves; false with a message when
  // it could not be started.
  bool Start(QString* error);
  // ":<number>", for DISPLAY.
  QString Display() const { return QStringLiteral(":%1").arg(m_display); }
  // The server's process, -1 when none was started.
  pid_t Pid() const { return m_pid; }

 private:
  pid_t m_pid = -1;
  int m_display = -1;
};

// Starts the server and points Qt's xcb platform at it (pictures measured
// in pixels); false with a message on stderr when it could not start. For
// a test program whose application object is not a plain QApplication.
bool StartScreenServer(CXvfbServer& server);

// Starts the X server, points Qt's xcb platform at it and runs the test
// object's tests, as QTEST_MAIN does offscreen; a screen test's source ends
// with CALVORIX_SCREEN_TEST_MAIN(Class) (TestMain.h).
int RunScreenTest(int argc, char** argv, QObject* (*make)());

#define CALVORIX_SCREEN_TEST_MAIN(TestObject)                                               \
  CALVORIX_TEST_CLASS_MAIN(TestObject) {                                                    \
    return RunScreenTest(argc, argv, [] { return static_cast<QObject*>(new TestObject); }); \
  }
