// The cost of a COM call from one process to another, beside the floor it
// stands on: a raw Unix-socket ping-pong between two processes carrying
// the same bytes each way (the call's frame out, its reply back). Both are
// measured in this run, in alternating rounds, and the median of each is
// printed with their ratio.
//
//   com_bench [--calls N] [--rounds R]
//
// A child process serves the object (registered as a local server class in
// a private prefix); this process activates it and calls it.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "ComBench.h"
#include "win/atl.h"

namespace {

using Clock = std::chrono::steady_clock;

class CComBench : public win::atl::CComObjectRoot<IComBench> {
 public:
  HRESULT STDMETHODCALLTYPE Add(LONG a, LONG b, LONG* sum) override {
    if (!sum) return E_POINTER;
    *sum = a + b;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Echo(BSTR text, BSTR* echoed) override {
    if (!echoed) return E_POINTER;
    *echoed = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(text), SysStringByteLen(text));
    return S_OK;
  }
};

// Frame sizes on the wire: a 16-byte frame header; a call adds object id,
// interface id and method (28 bytes) before its arguments and a flag per
// [out] argument; a reply adds
// its result, two flags and then the results.
constexpr size_t kFrameHeader = 16;
constexpr size_t kCallHead = 28;
constexpr size_t kReplyHead = 6;

// ---------------------------------------------------------------- the server child
[[noreturn]] void Serve(int ready_fd) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  auto* factory = new win::atl::CComClassFactory<CComBench>();
  DWORD cookie = 0;
  HRESULT hr = CoRegisterClassObject(CLSID_ComBench, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie);
  char byte = SUCCEEDED(hr) ? 1 : 0;
  (void)!::write(ready_fd, &byte, 1);
  ::close(ready_fd);
  for (;;) ::pause();
}

// ---------------------------------------------------------------- the raw floor
// A child that answers every `out`-byte message on `fd` with `back` bytes
// (`other`, the parent's end, is closed in it).
pid_t StartEcho(int fd, int other, size_t out, size_t back) {
  pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::close(other);
  std::vector<char> in(out), reply(back, 'r');
  for (;;) {
    if (::recv(fd, in.data(), out, MSG_WAITALL) != static_cast<ssize_t>(out)) ::_exit(0);
    if (::send(fd, reply.data(), back, MSG_NOSIGNAL) != static_cast<ssize_t>(back)) ::_exit(0);
  }
}

double RawRound(int fd, size_t out, size_t back, int count) {
  std::vector<char> message(out, 'm'), reply(back);
  auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (::send(fd, message.data(), out, MSG_NOSIGNAL) != static_cast<ssize_t>(out)) return -1;
    if (::recv(fd, reply.data(), back, MSG_WAITALL) != static_cast<ssize_t>(back)) return -1;
  }
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count() / count;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

struct CCase {
  const char* name;
  size_t out;   // bytes of the call's frame
  size_t back;  // bytes of the reply's frame
  std::function<bool()> call;
};

}  // namespace

int main(int argc, char** argv) {
  int calls = 20000, rounds = 7;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--calls") == 0) calls = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--rounds") == 0) rounds = std::max(1, std::atoi(argv[i + 1]));
  }
  std::string pattern = (std::filesystem::temp_directory_path() / "cvx-combench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  ::setenv("CALVORIX_PREFIX", pattern.c_str(), 1);

  int ready[2];
  if (::pipe(ready) != 0) return 1;
  pid_t server = ::fork();
  if (server == 0) {
    ::close(ready[0]);
    Serve(ready[1]);
  }
  ::close(ready[1]);
  char byte = 0;
  if (::read(ready[0], &byte, 1) != 1 || byte != 1) {
    std::fprintf(stderr, "the server did not start\n");
    return 1;
  }
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  IComBench* bench = nullptr;
  HRESULT hr =
      CoCreateInstance(CLSID_ComBench, nullptr, CLSCTX_LOCAL_SERVER, IID_IComBench, reinterpret_cast<void**>(&bench));
  if (FAILED(hr)) {
    std::fprintf(stderr, "activation failed: 0x%08x\n", static_cast<unsigned>(hr));
    return 1;
  }

  std::u16string text(2048, u'x');  // 4 KiB each way
  BSTR payload = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  std::vector<CCase> cases = {
      {"Add(long, long) -> long", kFrameHeader + kCallHead + 8 + 1, kFrameHeader + kReplyHead + 4,
       [&] {
         LONG sum = 0;
         return bench->Add(20, 22, &sum) == S_OK && sum == 42;
       }},
      {"Echo(4 KiB BSTR) -> BSTR", kFrameHeader + kCallHead + 4 + 4096 + 1, kFrameHeader + kReplyHead + 4 + 4096,
       [&] {
         BSTR echoed = nullptr;
         bool ok = bench->Echo(payload, &echoed) == S_OK && SysStringByteLen(echoed) == 4096;
         SysFreeString(echoed);
         return ok;
       }},
  };

  std::printf("COM call across processes vs raw Unix-socket ping-pong of the same bytes\n");
  std::printf("%d calls per round, %d rounds, median per call; load average at start: ", calls, rounds);
  if (FILE* load = std::fopen("/proc/loadavg", "r")) {
    char line[64] = {};
    if (std::fgets(line, sizeof line, load)) std::printf("%s", line);
    std::fclose(load);
  }
  bool all_ok = true;
  for (const CCase& c : cases) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 1;
    pid_t echo = StartEcho(pair[1], pair[0], c.out, c.back);
    ::close(pair[1]);
    for (int i = 0; i < 1000; ++i) c.call();  // warm both paths
    RawRound(pair[0], c.out, c.back, 1000);
    std::vector<double> com, raw;
    for (int r = 0; r < rounds; ++r) {
      auto start = Clock::now();
      for (int i = 0; i < calls; ++i) all_ok = c.call() && all_ok;
      com.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count() / calls);
      raw.push_back(RawRound(pair[0], c.out, c.back, calls));
    }
    ::close(pair[0]);
    ::waitpid(echo, nullptr, 0);
    double com_us = Median(com), raw_us = Median(raw);
    std::fflush(stdout);
    std::printf("  %-26s frames %5zu B out, %5zu B back:  COM %7.2f us   raw socket %7.2f us   ratio %.2f\n", c.name,
                c.out, c.back, com_us, raw_us, com_us / raw_us);
  }
  SysFreeString(payload);
  bench->Release();
  ::kill(server, SIGKILL);
  ::waitpid(server, nullptr, 0);
  std::error_code ignored;
  std::filesystem::remove_all(pattern, ignored);
  if (!all_ok) std::fprintf(stderr, "some calls failed\n");
  return all_ok ? 0 : 1;
}
