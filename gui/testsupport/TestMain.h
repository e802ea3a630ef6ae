// The main program's test programs hold the test classes of one folder
// each, compiled together; one shared main (TestMain.cpp) runs the class its
// first argument names, with the Qt Test arguments after it, and each CTest
// entry starts its class in a process of its own, so a crash or a leaked
// global stays inside that entry.
//
// A test source ends with one of these in place of Qt Test's main:
//   CALVORIX_GUI_TEST_MAIN(Class)      a QApplication, as QTEST_MAIN
//   CALVORIX_GUILESS_TEST_MAIN(Class)  a QCoreApplication, as QTEST_GUILESS_MAIN
//   CALVORIX_SCREEN_TEST_MAIN(Class)   its own X server (ScreenTest.h)
//   CALVORIX_TEST_CLASS_MAIN(Class) { ... }
//                                      a main of its own (a test machine to
//                                      start first, another application
//                                      object), given argc and argv
// cmake/Gui.cmake reads the class's name from it for the CTest entry.
#pragma once

#include <QApplication>
#include <QCoreApplication>
#include <QTest>

using TestClassMain = int (*)(int argc, char** argv);

// Adds a class to the program's table; called by the macros below from a
// static initialiser. Always true.
bool RegisterTestClass(const char* name, TestClassMain main);

#define CALVORIX_TEST_CLASS_MAIN(Class)                                                                 \
  static int Class##_TestMain(int argc, char** argv);                                                   \
  [[maybe_unused]] static const bool Class##_Registered = RegisterTestClass(#Class, &Class##_TestMain); \
  static int Class##_TestMain([[maybe_unused]] int argc, [[maybe_unused]] char** argv)

// What QTEST_MAIN and QTEST_GUILESS_MAIN do, with the application object as
// given.
#define CALVORIX_QT_TEST_MAIN(Class, Application) \
  CALVORIX_TEST_CLASS_MAIN(Class) {               \
    QTest::Internal::callInitMain<Class>();       \
    Application app(argc, argv);                  \
    app.setAttribute(Qt::AA_Use96Dpi, true);      \
    Class test;                                   \
    QTest::setMainSourcePath(__FILE__);           \
    return QTest::qExec(&test, argc, argv);       \
  }

#define CALVORIX_GUI_TEST_MAIN(Class) CALVORIX_QT_TEST_MAIN(Class, QApplication)
#define CALVORIX_GUILESS_TEST_MAIN(Class) CALVORIX_QT_TEST_MAIN(Class, QCoreApplication)
