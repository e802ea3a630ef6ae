// A start of the main program as its entry makes it, for the tests of the
// single instance: it hands "/terminate" or a second start over to the
// running instance before building anything, and otherwise builds the
// application object, which takes over the claim, and runs the event loop
// until told to end. "account" instead checks what a start of another
// account finds: its own first instance, which hears its own message.
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "gui/core/App.h"
#include "gui/core/KvSingleApp.h"
#include "win/com.h"

namespace {

class HearingInstance : public CKvSingleApp {
 public:
  void OnMessage(const InstanceMessage& message) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_heard = message.text;
    m_changed.notify_all();
  }
  std::u16string WaitHeard() {
    std::unique_lock<std::mutex> guard(m_lock);
    m_changed.wait_for(guard, std::chrono::seconds(60), [this] { return !m_heard.empty(); });
    return m_heard;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_changed;
  std::u16string m_heard;
};

int AccountProbe() {
  HearingInstance instance;
  std::printf("%s%s", instance.IsAnotherInstanceRunning() ? "second" : "first",
              instance.IsListening() ? " listening" : "");
  SendInstanceMessage(u"Wake Up");
  const std::u16string heard = instance.WaitHeard();
  std::printf(" heard %s\n", QString::fromStdU16String(heard).toUtf8().constData());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  if (argc > 1 && std::strcmp(argv[1], "account") == 0) return AccountProbe();
  bool terminate = false;
  for (int i = 1; i < argc; ++i) terminate = terminate || std::strcmp(argv[i], "/terminate") == 0;
  if (terminate) {
    SendInstanceMessage(u"terminate");
    return 0;
  }
  if (!ClaimSingleInstance()) {
    SendInstanceMessage(u"Wake Up");
    return 0;
  }
  CApp app(argc, argv);
  if (app.IsAnotherInstanceRunning()) return 1;
  QObject::connect(&app, &CApp::messageReceived, &app, &CApp::OnMessageReceived, Qt::QueuedConnection);
  return app.exec();
}
