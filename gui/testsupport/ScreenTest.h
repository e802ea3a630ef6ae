// The main function of a Qt Test program that runs on a real X server of
// its own (CXvfbServer): its screen is 1280 x 1024, or the size in
// CALVORIX_SCREEN_SIZE ("800x600").
#pragma once

#include <QApplication>
#include <QString>
#include <QTest>

#include "gui/testsupport/TestMain.h"
#include "tests/support/include/XvfbServer.h"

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
