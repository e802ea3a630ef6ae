// Idle wake-ups: how often the engine service, the agent service and the
// main program wake while nothing happens, beside an idle `sleep` process
// and a bare Qt table window (startup_bare_window) on the same Xvfb
// display, counted over the same stretch of time.
//
// A wake-up is a context switch of any thread of the process, voluntary or
// not, read from /proc/<pid>/task/*/status at the start and at the end of
// the stretch (a thread that ends inside it loses its count; an idle
// process starts and ends none). The threads that woke are listed by name,
// so that a regression shows where it is.
//
//   idle_wakeups_bench [seconds]     (60 seconds, after a settling time)
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/BenchRounds.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "tests/support/include/BuildTree.h"
#include "win/svc.h"
#include "win/uniquehandle.h"

namespace {

// Time for each program to finish starting (services answering, the main
// window shown, their first registry reads) before the count begins.
constexpr auto kSettle = std::chrono::seconds(15);

// Context switches of each thread of a process, by "tid name".
std::map<std::string, long long> ThreadSwitches(qint64 pid) {
  std::map<std::string, long long> switches;
  const QString base = QStringLiteral("/proc/%1/task").arg(pid);
  for (const QString& tid : QDir(base).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    QFile comm(base + QLatin1Char('/') + tid + QStringLiteral("/comm"));
    QFile status(base + QLatin1Char('/') + tid + QStringLiteral("/status"));
    if (!status.open(QIODevice::ReadOnly)) continue;
    const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : QByteArray();
    long long count = 0;
    for (const QByteArray& line : status.readAll().split('\n'))
      if (line.startsWith("voluntary_ctxt_switches:") || line.startsWith("nonvoluntary_ctxt_switches:"))
        count += line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    switches[tid.toStdString() + " " + name.toStdString()] = count;
  }
  return switches;
}

// The switches made between the two readings: those of the threads seen at
// the end, less what each had made at the start (a thread that ended
// inside the stretch is not counted).
long long Between(const std::map<std::string, long long>& before, const std::map<std::string, long long>& after) {
  long long total = 0;
  for (const auto& [thread, count] : after) {
    const auto it = before.find(thread);
    total += count - (it == before.end() ? 0 : it->second);
  }
  return total;
}

// The process id of a running service, 0 when it does not run.
qint64 ServicePid(const char16_t* name) {
  win::UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
  win::UniqueServiceHandle service(OpenServiceW(manager.Get(), name, SERVICE_QUERY_STATUS));
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (!QueryServiceStatusEx(service.Get(), SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status), sizeof status,
                            &needed))
    return 0;
  return status.dwCurrentState == SERVICE_RUNNING ? status.dwProcessId : 0;
}

struct Subject {
  Subject(const char* what, qint64 id) : label(what), pid(id) {}
  const char* label;
  qint64 pid = 0;
  std::map<std::string, long long> before;
  std::map<std::string, long long> after;
  double PerSecond(double seconds) const { return static_cast<double>(Between(before, after)) / seconds; }
};

void PrintThreads(const Subject& subject, double seconds) {
  for (const auto& [thread, count] : subject.after) {
    const auto it = subject.before.find(thread);
    const long long woke = count - (it == subject.before.end() ? 0 : it->second);
    if (woke > 0) std::printf("    thread %-28s %8.2f /s\n", thread.c_str(), static_cast<double>(woke) / seconds);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
  CXvfbServer server;
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "X server: %s\n", error.c_str());
    return 1;
  }
  qputenv("DISPLAY", server.Display().c_str());
  qputenv("QT_QPA_PLATFORM", "xcb");
  QCoreApplication application(argc, argv);
  CGuiTestMachine machine("idlebench");
  if (const std::string failed = machine.Start(); !failed.empty()) {
    std::fprintf(stderr, "test machine: %s\n", failed.c_str());
    return 1;
  }
  const QString program = QString::fromStdString(BuildProgram("Calvorix.exe"));
  const QString bareProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/startup_bare_window");
  QProcess main, bare, sleeper;
  main.start(program, {});
  bare.start(bareProgram, {QStringLiteral("bare table window")});
  sleeper.start(QStringLiteral("sleep"), {QString::number(seconds + 3600)});
  if (!main.waitForStarted() || !bare.waitForStarted() || !sleeper.waitForStarted()) {
    std::fprintf(stderr, "a program did not start\n");
    return 1;
  }
  std::this_thread::sleep_for(kSettle);

  std::vector<Subject> subjects = {{"Nq2Engine.exe (service)", ServicePid(u"Nq2Engine")},
                                   {"Nq2Agent.exe (service)", ServicePid(u"Nq2Agent")},
                                   {"Calvorix.exe (main program)", main.processId()},
                                   {"bare table window (baseline)", bare.processId()},
                                   {"sleep (baseline)", sleeper.processId()}};
  for (Subject& subject : subjects) {
    if (subject.pid == 0) {
      std::fprintf(stderr, "%s is not running\n", subject.label);
      return 1;
    }
    subject.before = ThreadSwitches(subject.pid);
  }
  const auto start = benchcommon::Clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  for (Subject& subject : subjects) subject.after = ThreadSwitches(subject.pid);
  const double elapsed = benchcommon::Seconds(benchcommon::Clock::now() - start);

  benchcommon::PrintLoad();
  std::printf("wake-ups (context switches of all threads) per second, idle, over %.0f s:\n", elapsed);
  const double bareRate = subjects[3].PerSecond(elapsed);
  for (const Subject& subject : subjects) {
    const double rate = subject.PerSecond(elapsed);
    std::printf("  %-30s %8.2f /s", subject.label, rate);
    if (bareRate > 0) std::printf("   ratio to the bare window: %.2f", rate / bareRate);
    std::printf("\n");
    PrintThreads(subject, elapsed);
  }

  QProcess::execute(program, {QStringLiteral("/terminate")});
  if (!main.waitForFinished(60000)) main.kill();
  bare.terminate();
  bare.waitForFinished(60000);
  sleeper.kill();
  sleeper.waitForFinished(60000);
  return 0;
}
