// A subscriber's listener for the listener tests, as a program of its own
// so that it can run as another account:
//   ListenerProbe [--as-nobody] listen <connection id> <ready file>
//     activates the test's server class (the test process), listens on the
//     connection id admitting that server, writes a record of type 1 to its
//     own slot, creates <ready file>, and once a record of type 3 came (or
//     after 20 s) prints the types it was given, in order, and exits 0
//   ListenerProbe write <connection id> <type>
//     writes one record of <type> (its sequence number too) and exits 0
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/notify/ListenerBase.h"
#include "common/notify/tests/ListenerProbe.h"
#include "tests/support/include/TestSupport.h"
#include "win/text.h"

namespace {

class CProbeListener : public CListenerBase<CProbeListener> {
 public:
  void OnNotification(uint32_t type, const NotificationBuffer&) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_types.push_back(type);
  }
  std::vector<uint32_t> Types() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_types;
  }

 protected:
  bool AcceptRepeatedSequence() override { return true; }

 private:
  std::mutex m_lock;
  std::vector<uint32_t> m_types;
};

int Listen(const std::u16string& id, const char* ready_file) {
  IClassFactory* server = nullptr;
  const HRESULT hr = CoGetClassObject(CLSID_ListenerProbeServer, CLSCTX_LOCAL_SERVER, nullptr, IID_IClassFactory,
                                      reinterpret_cast<void**>(&server));
  if (FAILED(hr)) {
    std::printf("no server: 0x%08X\n", static_cast<unsigned>(hr));
    return 3;
  }
  CProbeListener listener;
  if (const DWORD error = listener.StartListening(id)) {
    std::printf("no slot: %u\n", error);
    return 4;
  }
  if (!listener.AdmitServer(server)) {
    std::printf("no server process\n");
    return 4;
  }
  if (const DWORD error = WriteProbeRecord(id, 1)) {
    std::printf("no record: %u\n", error);
    return 5;
  }
  if (std::FILE* ready = std::fopen(ready_file, "w")) std::fclose(ready);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  std::vector<uint32_t> types;
  while (std::chrono::steady_clock::now() < deadline) {
    types = listener.Types();
    if (!types.empty() && types.back() == 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  listener.StopListening();
  server->Release();
  std::string line;
  for (uint32_t type : types) line += (line.empty() ? "" : " ") + std::to_string(type);
  std::printf("%s\n", line.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const int first = TakeAsNobodySwitch(argc, argv);
  if (first < 0) {
    std::printf("cannot become the other account\n");
    return 125;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  const int left = argc - first;
  if (left == 3 && std::strcmp(argv[first], "listen") == 0)
    return Listen(win::FromUtf8(argv[first + 1]), argv[first + 2]);
  if (left == 3 && std::strcmp(argv[first], "write") == 0)
    return static_cast<int>(
        WriteProbeRecord(win::FromUtf8(argv[first + 1]), static_cast<uint32_t>(std::stoul(argv[first + 2]))));
  return 2;
}
