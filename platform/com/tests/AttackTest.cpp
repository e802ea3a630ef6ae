// What another account can send to a COM server's socket, and plant in
// the folder of endpoints and class files: played by "nobody" against this
// process's own endpoint (the process serves itself) in a prefix of root.
// The server must answer or drop the peer and go on serving, with its
// memory and threads bounded, and must follow no planted link.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/com/ComInternal.h"
#include "platform/com/tests/EchoObject.h"
#include "platform/com/tests/TestPrefix.h"
#include "tests/support/include/TestSupport.h"
#include "win/registry.h"
#include "win/sharedfolder.h"

namespace {

using win::atl::CComObject;
using win::atl::CComPtr;
using namespace win::com;

int ConnectTo(const std::string& endpoint) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, endpoint.c_str(), sizeof(address.sun_path) - 1);
  if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool SendAllBytes(int fd, const std::vector<BYTE>& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// The HRESULT of the next reply on `fd`, or 1 when none came.
LONG NextReply(int fd) {
  BYTE header[kFramePrefix + 4];
  if (::recv(fd, header, sizeof header, MSG_WAITALL) != static_cast<ssize_t>(sizeof header)) return 1;
  uint32_t size;
  std::memcpy(&size, header, 4);
  std::vector<BYTE> rest(size - kFrameHeader - 4);
  if (!rest.empty() && ::recv(fd, rest.data(), rest.size(), MSG_WAITALL) != static_cast<ssize_t>(rest.size())) return 1;
  LONG hr;
  std::memcpy(&hr, header + kFramePrefix, 4);
  return hr;
}

// VmRSS of process `pid` in KiB (readable by any account).
long ResidentKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class ComAttackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    account_ = UnprivilegedAccount();
    if (!account_) GTEST_SKIP() << "needs root and an account \"nobody\" to play another user";
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ::chmod(comtest::TestPrefix().c_str(), 0755);
    ASSERT_EQ(CComObject<comtest::CTestEcho>::CreateInstance(IID_ITestEcho, reinterpret_cast<void**>(&echo_)), S_OK);
    // A reference held on behalf of a peer that never comes: the object's id.
    ASSERT_EQ(CExporter::Get().Export(echo_, IID_ITestEcho, 1, &oid_), S_OK);
    ASSERT_EQ(CExporter::Get().Endpoint(&endpoint_), S_OK);
    SetLoopbackProxies(true);
    CWireWriter w(static_cast<int>(::getpid()));
    PutItf(w, echo_, IID_ITestEcho);
    CWireReader r(w.bytes().data(), w.bytes().size());
    ITestEcho* proxy = nullptr;
    ASSERT_TRUE(GetItf(r, IID_ITestEcho, reinterpret_cast<void**>(&proxy)));
    proxy_.Attach(proxy);
  }
  void TearDown() override {
    if (!account_) return;
    proxy_.Release();
    CExporter::Get().PeerGone(1);
    echo_.Release();
    CoUninitialize();
  }

  // A call of `method` with `arguments`, framed as a peer sends it.
  std::vector<BYTE> CallFrame(ULONG method, const std::vector<BYTE>& arguments, uint64_t call_id = 1) {
    CWireWriter body;
    body.Pod(oid_);
    body.Pod(IID_ITestEcho);
    body.Pod(method);
    body.Raw(arguments.data(), arguments.size());
    return EncodeFrame(kFrameCall, call_id, body.bytes());
  }

  // The server still serves this account.
  void ExpectServing() {
    LONG sum = 0;
    EXPECT_EQ(proxy_->Add(40, 2, &sum), S_OK);
    EXPECT_EQ(sum, 42);
  }

  std::optional<OtherAccount> account_;
  CComPtr<ITestEcho> echo_, proxy_;
  uint64_t oid_ = 0;
  std::string endpoint_;
};

constexpr ULONG kEchoVariant = 11;
constexpr ULONG kBlock = 21;

TEST_F(ComAttackTest, DeeplyNestedVariantsGetAnErrorAndTheServerLives) {
  // An array of VARIANTs holding an array holding an array ... 100,000
  // deep: 1.2 MB that would take the serving thread's stack.
  CWireWriter arguments;
  for (int i = 0; i < 100000; ++i) {
    arguments.Pod(static_cast<VARTYPE>(VT_ARRAY | VT_VARIANT));
    arguments.Pod(static_cast<VARTYPE>(VT_VARIANT));
    arguments.Pod(static_cast<LONG>(0));
    arguments.Pod(static_cast<ULONG>(1));
  }
  arguments.Pod(static_cast<VARTYPE>(VT_EMPTY));
  arguments.Pod(static_cast<BYTE>(1));
  const std::vector<BYTE> frame = CallFrame(kEchoVariant, arguments.bytes());
  EXPECT_EQ(RunAs(*account_,
                  [&] {
                    int fd = ConnectTo(endpoint_);
                    if (fd < 0 || !SendAllBytes(fd, frame)) return 2;
                    return NextReply(fd) == RPC_E_INVALID_DATA ? 0 : 1;
                  }),
            0);
  ExpectServing();
}

TEST_F(ComAttackTest, HeadersAnnouncingLargeFramesCostNoMemoryAndStalledPeersAreDropped) {
  SetStallTimeout(1500);
  const pid_t server = ::getpid();
  const long before = ResidentKiB(server);
  ASSERT_GT(before, 0);
  // A header announcing a frame at the size limit, and a few bytes of it.
  std::vector<BYTE> header(kFramePrefix + 4, 0);
  PutFrameHeader(header.data(), kFrameCall, 1, kMaxFrame - kFrameHeader);
  EXPECT_EQ(RunAs(*account_,
                  [&] {
                    int fds[100];
                    for (int& fd : fds) {
                      fd = ConnectTo(endpoint_);
                      if (fd < 0) return 2;
                      ::send(fd, header.data(), header.size(), MSG_NOSIGNAL);
                    }
                    ::usleep(500000);
                    if (ResidentKiB(server) - before > 32 * 1024) return 3;
                    // Every connection ends: refused beyond the account's
                    // share, or dropped when the rest never comes.
                    timeval timeout{10, 0};
                    for (int fd : fds) {
                      ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                      char byte;
                      if (::recv(fd, &byte, 1, 0) != 0 && errno != ECONNRESET) return 4;
                    }
                    return 0;
                  }),
            0);
  SetStallTimeout(kDefaultStallMs);
  ExpectServing();
}

TEST_F(ComAttackTest, CallsOfAnotherAccountCannotTakeEveryServingThread) {
  // 800 calls that would each wait long, from 20 connections: the account
  // gets a share of the threads and a busy answer for the rest.
  CWireWriter arguments;
  arguments.Pod(static_cast<LONG>(1000000));
  std::vector<BYTE> calls;
  for (uint64_t id = 1; id <= 40; ++id) {
    std::vector<BYTE> frame = CallFrame(kBlock, arguments.bytes(), id);
    calls.insert(calls.end(), frame.begin(), frame.end());
  }
  const std::string tasks = "/proc/" + std::to_string(::getpid()) + "/task";
  EXPECT_EQ(RunAs(*account_,
                  [&] {
                    int fds[20];
                    for (int& fd : fds) {
                      fd = ConnectTo(endpoint_);
                      if (fd < 0 || !SendAllBytes(fd, calls)) return 2;
                    }
                    // The calls that run wait; every other one is answered.
                    int busy = 0;
                    timeval timeout{0, 200000};
                    for (int fd : fds) ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
                    while (busy < 800 - kMaxCallsPerOtherAccount && std::chrono::steady_clock::now() < deadline) {
                      for (int fd : fds) {
                        for (LONG hr; (hr = NextReply(fd)) != 1;)
                          if (hr == RPC_E_SERVERCALL_RETRYLATER) ++busy;
                      }
                    }
                    if (busy != 800 - kMaxCallsPerOtherAccount) return 3;
                    int threads = 0;
                    std::error_code ec;
                    for (auto it = std::filesystem::directory_iterator(tasks, ec);
                         !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
                      ++threads;
                    return threads <= kMaxServingThreads + 8 ? 0 : 4;
                  }),
            0);
  // This account is served meanwhile; then the waiting calls are let go.
  ExpectServing();
  EXPECT_EQ(echo_->Block(1), S_OK);
}

TEST_F(ComAttackTest, OneAccountsUnfinishedFramesHoldBoundedMemory) {
  // Every connection the account may open announces a frame near the
  // limit and sends 6 MiB of it: 192 MiB in all, past the account's share.
  const pid_t server = ::getpid();
  const long before = ResidentKiB(server);
  std::vector<BYTE> header(kFramePrefix, 0);
  PutFrameHeader(header.data(), kFrameCall, 1, kMaxFrame - kFrameHeader);
  const std::vector<BYTE> chunk(1u << 20, 0x5A);
  EXPECT_EQ(
      RunAs(*account_,
            [&] {
              std::vector<int> fds;
              for (int i = 0; i < kMaxConnectionsPerOtherAccount; ++i) {
                const int fd = ConnectTo(endpoint_);
                if (fd < 0) return 2;
                fds.push_back(fd);
              }
              int dropped = 0;
              for (int fd : fds) {
                bool sent = SendAllBytes(fd, header);
                for (int mib = 0; sent && mib < 6; ++mib) sent = SendAllBytes(fd, chunk);
                if (!sent) ++dropped;
              }
              if (dropped == 0) return 3;
              if (ResidentKiB(server) - before > static_cast<long>(kMaxPendingBytesPerOtherAccount / 1024) + 48 * 1024)
                return 4;
              for (int fd : fds) ::close(fd);
              return 0;
            }),
      0);
  ExpectServing();
}

TEST_F(ComAttackTest, ACallIntoAnotherAccountsSilentObjectTimesOut) {
  // The peer passes an object of its own that never answers; the server's
  // call into it gives up after the time-out and the server's thread is free.
  SetOtherAccountCallTimeout(1500);
  const std::string own_endpoint = EndpointFolder() + "/p" + std::to_string(::getpid() + 1) + "-0badf00d.sock";
  constexpr ULONG kCallBack = 16;
  const auto started = std::chrono::steady_clock::now();
  LONG answered = 0;
  EXPECT_EQ(RunAs(*account_,
                  [&] {
                    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
                    sockaddr_un address{};
                    address.sun_family = AF_UNIX;
                    std::strncpy(address.sun_path, own_endpoint.c_str(), sizeof(address.sun_path) - 1);
                    ::unlink(own_endpoint.c_str());
                    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                        ::listen(listener, 4) != 0)
                      return 2;
                    CWireWriter arguments;
                    arguments.Pod(static_cast<BYTE>(1));  // a reference this peer grants
                    arguments.Pod(static_cast<USHORT>(own_endpoint.size()));
                    arguments.Raw(own_endpoint.data(), own_endpoint.size());
                    arguments.Pod(static_cast<uint64_t>(7));
                    arguments.Pod(IID_ITestCallback);
                    arguments.Pod(static_cast<LONG>(5));
                    arguments.Pod(static_cast<BYTE>(1));
                    const int fd = ConnectTo(endpoint_);
                    if (fd < 0 || !SendAllBytes(fd, CallFrame(kCallBack, arguments.bytes()))) return 3;
                    // The server's call arrives and is never answered.
                    pollfd incoming{listener, POLLIN, 0};
                    if (::poll(&incoming, 1, 10000) != 1) return 4;
                    const int silent = ::accept(listener, nullptr, nullptr);
                    timeval timeout{20, 0};
                    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
                    const LONG hr = NextReply(fd);
                    ::close(silent);
                    ::close(fd);
                    ::unlink(own_endpoint.c_str());
                    return hr == RPC_E_TIMEOUT ? 0 : 5;
                  }),
            0);
  answered = static_cast<LONG>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
  EXPECT_LT(answered, 10);
  SetOtherAccountCallTimeout(kDefaultOtherAccountCallMs);
  ExpectServing();
}

TEST_F(ComAttackTest, AFolderPlantedAtAClassesNameCannotBlockItsPublication) {
  const CLSID published = {0x5C1F7A10, 0x2B7E, 0x4C55, {0x9E, 0x0B, 0x6B, 0x1D, 0x2F, 0x0A, 0x10, 0xA3}};
  const std::filesystem::path class_file = std::filesystem::path(EndpointFolder()) / ("class-" + GuidText(published));
  ASSERT_EQ(RunAs(*account_,
                  [&] {
                    std::error_code ec;
                    std::filesystem::create_directories(class_file / "inside", ec);
                    std::ofstream(class_file / "inside" / "kept") << "nobody's";
                    return ec ? 1 : 0;
                  }),
            0);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(published, echo_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  struct stat st {};
  ASSERT_EQ(::lstat(class_file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  std::string endpoint;
  uid_t owner = 1;
  ASSERT_TRUE(win::ReadSharedFile(class_file, &endpoint, &owner));
  EXPECT_EQ(endpoint, endpoint_);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
}

TEST_F(ComAttackTest, LinksPlantedInTheFolderOfClassesAreNotFollowed) {
  const std::filesystem::path outside = comtest::TestPrefix().string() + "-outside";
  std::filesystem::create_directories(outside);
  std::ofstream(outside / "precious") << "keep me";
  const CLSID published = {0x5C1F7A10, 0x2B7E, 0x4C55, {0x9E, 0x0B, 0x6B, 0x1D, 0x2F, 0x0A, 0x10, 0xA1}};
  const CLSID started = {0x5C1F7A10, 0x2B7E, 0x4C55, {0x9E, 0x0B, 0x6B, 0x1D, 0x2F, 0x0A, 0x10, 0xA2}};
  const std::filesystem::path folder = EndpointFolder();
  const std::string class_file = (folder / ("class-" + GuidText(published))).string();
  const std::string class_lock = (folder / ("class-" + GuidText(started) + ".0.lock")).string();
  const std::string precious = (outside / "precious").string(), created = (outside / "created").string();
  ASSERT_EQ(RunAs(*account_,
                  [&] {
                    return ::symlink(precious.c_str(), class_file.c_str()) == 0 &&
                                   ::symlink(created.c_str(), class_lock.c_str()) == 0
                               ? 0
                               : 1;
                  }),
            0);
  // Publishing a class replaces the link with root's own file.
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(published, echo_, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  struct stat st {};
  ASSERT_EQ(::lstat(class_file.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  // Starting a server takes the class's lock: the link goes, nothing is made.
  WCHAR text[40];
  StringFromGUID2(started, text, 40);
  ASSERT_EQ(win::registry::SetString(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(text) + u"\\LocalServer32", u"",
                                     u"\"/bin/false\""),
            ERROR_SUCCESS);
  CComPtr<ITestEcho> none;
  EXPECT_EQ(none.CoCreateInstance(started, nullptr, CLSCTX_LOCAL_SERVER), CO_E_SERVER_EXEC_FAILURE);
  std::ifstream in(outside / "precious");
  std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "keep me");
  EXPECT_FALSE(std::filesystem::exists(outside / "created"));
  std::error_code ignored;
  std::filesystem::remove_all(outside, ignored);
}

}  // namespace
