// The main program's start-up: from launching Calvorix.exe to its main
// window viewable on the screen, beside the same for a bare Qt program with
// a table window (startup_bare_window: the raw cost of starting Qt and
// showing a table), both on one Xvfb display, in alternating rounds, with
// the medians and their ratios. The program runs in a private test machine
// with the engine and agent services, so its start-up meets the real
// servers.
//
// The moments are the X server's own events, seen by this program as a
// client of the same server (no polling, no helper processes):
//  - viewable: the server maps the window (there is no window manager, so a
//    mapped top-level window is viewable at once);
//  - answering: the program's event loop answers a _NET_WM_PING sent right
//    after the map, so work it queued to run just after showing the window
//    is counted too.
// The resident size of each is read from /proc when it answers (what a
// user's machine holds for it once its window is up), again three seconds
// later (once the program has connected its servers and settled) and its
// peak just before it is ended.
//
//   startup_bench [rounds]     (7 rounds)
//
// With STARTUP_BENCH_WRAPPER set (say "perf record -g -o /tmp/p.data") the
// main program is started through that command, for profiling its start;
// the figures of such a run are the wrapper's.
#include <poll.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "bench/common/BenchRounds.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/ScreenTest.h"
#include "tests/support/include/BuildTree.h"

namespace {

// How long a start may take before the round is given up: a bound for a
// hung program, not a measure.
constexpr auto kBound = std::chrono::seconds(120);
// How long after answering the settled resident size is read.
constexpr auto kSettle = std::chrono::seconds(3);
const QString kProgramTitle = QStringLiteral("Calvorix PC Optimizer");
const QString kBareTitle = QStringLiteral("bare table window");

struct StartSample {
  double viewable = 0;    // seconds to the window mapped
  double answering = 0;   // seconds to the first answered ping after it
  double cpu = 0;         // processor seconds (all threads) when it answered
  double residentMb = 0;  // resident size when it answered
  double settledMb = 0;   // resident size three seconds after it answered
  double peakMb = 0;      // peak resident size before it was ended
};

// "VmRSS" or "VmHWM" of a process, in MiB; 0 when unreadable.
double StatusMb(qint64 pid, const char* field) {
  QFile status(QStringLiteral("/proc/%1/status").arg(pid));
  if (!status.open(QIODevice::ReadOnly)) return 0;
  const QByteArray prefix = QByteArray(field) + ':';
  for (const QByteArray& line : status.readAll().split('\n'))
    if (line.startsWith(prefix)) return line.mid(prefix.size()).trimmed().split(' ').value(0).toDouble() / 1024;
  return 0;
}

// Processor seconds a process has used, user and system, all its threads.
double ProcessorSeconds(qint64 pid) {
  QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return 0;
  const QByteArray text = stat.readAll();
  // The fields after the command name, which may hold spaces: utime and
  // stime are the 14th and 15th of the line.
  const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 13) return 0;
  return (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// This program's connection to the X server: it watches the root window for
// top-level windows being mapped and for the answers to its pings.
class CScreenWatch {
 public:
  bool Open() {
    int screenNumber = 0;
    m_connection = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(m_connection)) return false;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (int i = 0; i < screenNumber; ++i) xcb_screen_next(&screens);
    m_root = screens.data->root;
    m_protocols = Atom("WM_PROTOCOLS");
    m_ping = Atom("_NET_WM_PING");
    m_netName = Atom("_NET_WM_NAME");
    // A program answers a ping by sending it to the root window for these.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(m_connection);
    return true;
  }
  ~CScreenWatch() {
    if (m_connection != nullptr) xcb_disconnect(m_connection);
  }

  // Starts `program` and follows it until its window `title` is mapped and
  // has answered a ping; then `stop` ends it. Empty when it never got there.
  std::optional<StartSample> Follow(const QString& program, const QStringList& args, const QString& title,
                                    const std::function<void(QProcess&)>& stop) {
    Drain();
    QProcess process;
    StartSample sample;
    xcb_window_t window = XCB_WINDOW_NONE;
    bool answered = false;
    const auto start = benchcommon::Clock::now();
    process.start(program, args);
    while (!answered && benchcommon::Clock::now() - start < kBound) {
      pollfd watch{xcb_get_file_descriptor(m_connection), POLLIN, 0};
      if (::poll(&watch, 1, 100) == 0 && process.waitForFinished(0)) break;
      if (xcb_connection_has_error(m_connection)) break;
      while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) {
        const auto now = benchcommon::Clock::now();
        const uint8_t type = event->response_type & 0x7f;
        if (type == XCB_MAP_NOTIFY && window == XCB_WINDOW_NONE) {
          const auto* map = reinterpret_cast<xcb_map_notify_event_t*>(event);
          if (Title(map->window) == title) {
            sample.viewable = benchcommon::Seconds(now - start);
            window = map->window;
            Ping(window);
          }
        } else if (type == XCB_CLIENT_MESSAGE && window != XCB_WINDOW_NONE) {
          const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
          if (message->type == m_protocols && message->data.data32[0] == m_ping && message->data.data32[2] == window) {
            sample.answering = benchcommon::Seconds(now - start);
            sample.residentMb = StatusMb(process.processId(), "VmRSS");
            sample.cpu = ProcessorSeconds(process.processId());
            answered = true;
          }
        }
        std::free(event);
      }
    }
    if (answered) {
      // Its events are left to queue meanwhile; Drain drops them.
      process.waitForFinished(static_cast<int>(std::chrono::milliseconds(kSettle).count()));
      sample.settledMb = StatusMb(process.processId(), "VmRSS");
      sample.peakMb = StatusMb(process.processId(), "VmHWM");
    }
    stop(process);
    if (!process.waitForFinished(120000)) process.kill();
    process.waitForFinished(120000);
    if (!answered) return std::nullopt;
    return sample;
  }

 private:
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        m_connection, xcb_intern_atom(m_connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (reply == nullptr) return XCB_ATOM_NONE;
    const xcb_atom_t atom = reply->atom;
    std::free(reply);
    return atom;
  }

  QString Title(xcb_window_t window) {
    for (xcb_atom_t property : {m_netName, static_cast<xcb_atom_t>(XCB_ATOM_WM_NAME)}) {
      xcb_get_property_reply_t* reply = xcb_get_property_reply(
          m_connection, xcb_get_property(m_connection, 0, window, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
          nullptr);
      if (reply == nullptr) continue;
      const QString text = QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(reply)),
                                             xcb_get_property_value_length(reply));
      std::free(reply);
      if (!text.isEmpty()) return text;
    }
    return {};
  }

  void Ping(xcb_window_t window) {
    xcb_client_message_event_t message;
    std::memset(&message, 0, sizeof message);
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = m_protocols;
    message.data.data32[0] = m_ping;
    message.data.data32[1] = XCB_CURRENT_TIME;
    message.data.data32[2] = window;
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(m_connection);
  }

  // Events of an earlier round's windows.
  void Drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(m_connection)) std::free(event);
  }

  xcb_connection_t* m_connection = nullptr;
  xcb_window_t m_root = XCB_WINDOW_NONE;
  xcb_atom_t m_protocols = XCB_ATOM_NONE;
  xcb_atom_t m_ping = XCB_ATOM_NONE;
  xcb_atom_t m_netName = XCB_ATOM_NONE;
};

std::vector<double> Field(const std::vector<StartSample>& samples, double StartSample::*field) {
  std::vector<double> values;
  for (const StartSample& sample : samples) values.push_back(sample.*field);
  return values;
}

void PrintPair(const char* what, const std::vector<StartSample>& program, const std::vector<StartSample>& bare,
               double StartSample::*field, const char* unit) {
  const std::vector<double> ours = Field(program, field), base = Field(bare, field);
  std::printf("%s\n", what);
  benchcommon::PrintSamples("  Calvorix.exe", ours, unit);
  benchcommon::PrintSamples("  bare table window (baseline)", base, unit);
  std::printf("  ratio (Calvorix / bare): %.2f\n", benchcommon::Median(ours) / benchcommon::Median(base));
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
  CXvfbServer server;
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "X server: %s\n", error.c_str());
    return 1;
  }
  qputenv("DISPLAY", server.Display().c_str());
  qputenv("QT_QPA_PLATFORM", "xcb");
  QCoreApplication application(argc, argv);
  CScreenWatch screen;
  if (!screen.Open()) {
    std::fprintf(stderr, "no connection to the X server\n");
    return 1;
  }
  CGuiTestMachine machine("startbench");
  if (const std::string failed = machine.Start(); !failed.empty()) {
    std::fprintf(stderr, "test machine: %s\n", failed.c_str());
    return 1;
  }
  const QString program = QString::fromStdString(BuildProgram("Calvorix.exe"));
  const QString wrapper = qEnvironmentVariable("STARTUP_BENCH_WRAPPER");
  const QString started = wrapper.isEmpty() ? program : QStringLiteral("/bin/sh");
  const QStringList startArgs =
      wrapper.isEmpty() ? QStringList{}
                        : QStringList{QStringLiteral("-c"), QStringLiteral("exec %1 \"$0\"").arg(wrapper), program};
  const QString bareProgram = QCoreApplication::applicationDirPath() + QStringLiteral("/startup_bare_window");
  std::vector<StartSample> samples[2];
  bool failed = false;
  auto side = [&](int which) {
    std::optional<StartSample> sample =
        which == 0 ? screen.Follow(started, startArgs, kProgramTitle,
                                   [&](QProcess&) { QProcess::execute(program, {QStringLiteral("/terminate")}); })
                   : screen.Follow(bareProgram, {kBareTitle}, kBareTitle, [](QProcess& p) { p.terminate(); });
    if (!sample) failed = true;
    samples[which].push_back(sample.value_or(StartSample{}));
    return 0.0;
  };
  // One start of each first, untimed: the first start of a program pays
  // for the page cache (and the program's first start offers its wizard).
  side(0);
  side(1);
  samples[0].clear();
  samples[1].clear();
  benchcommon::Alternate(rounds, {[&] { return side(0); }, [&] { return side(1); }});
  if (failed) {
    std::fprintf(stderr, "a window never showed or never answered\n");
    return 1;
  }
  benchcommon::PrintLoad();
  PrintPair("start to the main window viewable (mapped):", samples[0], samples[1], &StartSample::viewable, "s");
  PrintPair("start to the window answering its first ping:", samples[0], samples[1], &StartSample::answering, "s");
  PrintPair("processor time to answering:", samples[0], samples[1], &StartSample::cpu, "s");
  PrintPair("resident size when it answers:", samples[0], samples[1], &StartSample::residentMb, "MiB");
  PrintPair("resident size three seconds after it answers:", samples[0], samples[1], &StartSample::settledMb, "MiB");
  PrintPair("peak resident size:", samples[0], samples[1], &StartSample::peakMb, "MiB");
  return 0;
}
