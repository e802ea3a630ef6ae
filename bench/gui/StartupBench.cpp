// The main program's start-up: from launching Calvorix.exe to its main
// window mapped on the screen, beside the same for a bare Qt window (the
// raw cost of starting a Qt program and showing a window), both on one
// Xvfb display, in alternating rounds, with the medians and their ratio.
// The program runs in a private test machine with the engine and agent
// services, so its start-up meets the real servers.
//
//   startup_bench [rounds]     (5 rounds)
//   startup_bench --bare-window    (the baseline program itself)
#include <QApplication>
#include <QProcess>
#include <QThread>
#include <QWidget>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "BenchRounds.h"
#include "BuildTree.h"
#include "GuiTestMachine.h"
#include "ScreenTest.h"

namespace {

constexpr int kBoundMs = 120000;
const QString kProgramTitle = QStringLiteral("Calvorix PC Optimizer");
const QString kBareTitle = QStringLiteral("bare start-up window");

bool Viewable(const QString& title) {
  QProcess info;
  info.start(QStringLiteral("xwininfo"), {QStringLiteral("-name"), title});
  return info.waitForFinished(kBoundMs) && info.exitCode() == 0 &&
         info.readAllStandardOutput().contains("IsViewable");
}

// Seconds from the start of `program` to its window `title` being mapped;
// then `stop` ends it. Negative when it never showed.
double TimeToWindow(const QString& program, const QStringList& args, const QString& title,
                    const std::function<void(QProcess&)>& stop) {
  QProcess process;
  const auto start = benchcommon::Clock::now();
  process.start(program, args);
  bool shown = false;
  while (!shown && process.state() != QProcess::NotRunning &&
         benchcommon::Clock::now() - start < std::chrono::milliseconds(kBoundMs)) {
    shown = Viewable(title);
    if (!shown) process.waitForFinished(5);
  }
  const double seconds = benchcommon::Seconds(benchcommon::Clock::now() - start);
  stop(process);
  if (!process.waitForFinished(kBoundMs)) process.kill();
  process.waitForFinished(kBoundMs);
  return shown ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "--bare-window") == 0) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(kBareTitle);
    window.resize(900, 700);
    window.show();
    return application.exec();
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  CXvfbServer server;
  QString error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "X server: %s\n", qPrintable(error));
    return 1;
  }
  qputenv("DISPLAY", server.Display().toLocal8Bit());
  qputenv("QT_QPA_PLATFORM", "xcb");
  QCoreApplication application(argc, argv);
  CGuiTestMachine machine("startbench");
  if (const std::string failed = machine.Start(); !failed.empty()) {
    std::fprintf(stderr, "test machine: %s\n", failed.c_str());
    return 1;
  }
  const QString program = QString::fromStdString(BuildProgram("Calvorix.exe"));
  const QString self = QCoreApplication::applicationFilePath();
  auto calvorix = [&] {
    return TimeToWindow(program, {}, kProgramTitle, [&](QProcess&) {
      QProcess::execute(program, {QStringLiteral("/terminate")});
    });
  };
  auto bare = [&] {
    return TimeToWindow(self, {QStringLiteral("--bare-window")}, kBareTitle, [](QProcess& p) { p.terminate(); });
  };
  // One start of each first, untimed: the first start of a program pays
  // for the page cache.
  calvorix();
  bare();
  const auto samples = benchcommon::Alternate(rounds, {calvorix, bare});
  for (const auto& side : samples)
    for (double s : side)
      if (s < 0) {
        std::fprintf(stderr, "a window never showed\n");
        return 1;
      }
  benchcommon::PrintLoad();
  benchcommon::PrintSamples("Calvorix.exe to its main window", samples[0], "s");
  benchcommon::PrintSamples("bare Qt program to its window", samples[1], "s");
  std::printf("ratio (Calvorix / bare): %.2f\n", benchcommon::Median(samples[0]) / benchcommon::Median(samples[1]));
  return 0;
}
