// The COM runtime across processes: activation of an in-process library
// and of a local server program by CLSID and ProgID, singletons, objects
// handed out by objects, calls from many threads, error information,
// callbacks, the caller's identity, a client's death releasing its
// objects, a server's death failing calls and a new activation starting a
// new server, and malformed requests on the server's socket.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <thread>

#include "ComTest.h"
#include "platform/com/tests/TestPrefix.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/prefix.h"
#include "win/registry.h"
#include "win/sysinfo.h"
#include "win/text.h"

extern char** environ;

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;

std::atomic<int> g_live_callbacks{0};

class CCallback : public win::atl::CComObjectRoot<ITestCallback> {
 public:
  CCallback() { ++g_live_callbacks; }
  ~CCallback() override { --g_live_callbacks; }
  HRESULT STDMETHODCALLTYPE Notify(LONG value, BSTR text, LONG* answer) override {
    if (!answer) return E_POINTER;
    *answer = value + 1000 * static_cast<LONG>(SysStringLen(text));
    return S_OK;
  }
};

// Runs a program to its end; its exit code.
int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Waits (bounded) until `condition` holds.
template <typename F>
bool WaitFor(F condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return condition();
}

class ComProcessTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // The server registers itself from its script; the library through
    // its exported DllRegisterServer.
    ASSERT_EQ(RunProgram({comtest::BinPath("ComTestServer.exe"), "/RegServer"}), 0);
    void* library = ::dlopen(comtest::BinPath("ComTestInproc.dll").c_str(), RTLD_NOW);
    ASSERT_NE(library, nullptr) << ::dlerror();
    auto do_register = reinterpret_cast<HRESULT (*)()>(::dlsym(library, "DllRegisterServer"));
    ASSERT_NE(do_register, nullptr);
    ASSERT_EQ(do_register(), S_OK);
  }

  static CComPtr<ITestEcho> Local(REFCLSID clsid = CLSID_TestEcho) {
    CComPtr<ITestEcho> echo;
    EXPECT_EQ(echo.CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    return echo;
  }
  static LONG Pid(ITestEcho* echo) {
    LONG pid = 0;
    EXPECT_EQ(echo->ProcessId(&pid), S_OK);
    return pid;
  }
};

TEST_F(ComProcessTest, InprocessLibraryIsActivatedFromTheRegistry) {
  CLSID clsid;
  ASSERT_EQ(CLSIDFromProgID(u"Calvorix.TestInproc.1", &clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_TestInproc);
  CComPtr<ITestEcho> echo;
  ASSERT_EQ(echo.CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(Pid(echo), static_cast<LONG>(getpid()));
  CComBSTR caller;
  EXPECT_EQ(echo->CallerName(&caller), S_OK);
  EXPECT_EQ(caller.str(), u"(in-process)");
  DWORD serving = 0;
  EXPECT_TRUE(win::com::ServerProcessOf(echo, &serving));
  EXPECT_EQ(serving, static_cast<DWORD>(getpid()));
  // Only the in-process context is registered for it.
  CComPtr<ITestEcho> none;
  EXPECT_EQ(none.CoCreateInstance(CLSID_TestInproc, nullptr, CLSCTX_LOCAL_SERVER), CO_E_SERVER_EXEC_FAILURE);
  // Unregistered classes and unknown ProgIDs.
  const CLSID unknown = {0x5C1F7A10, 0x2B7E, 0x4C55, {0x9E, 0x0B, 0x6B, 0x1D, 0x2F, 0x0A, 0x10, 0xEE}};
  EXPECT_EQ(none.CoCreateInstance(unknown, nullptr, CLSCTX_ALL), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CLSIDFromProgID(u"Calvorix.NoSuchThing", &clsid), CO_E_CLASSSTRING);
}

TEST_F(ComProcessTest, ModulePathsMayNameADriveLetter) {
  // The library named by its Windows path on a drive attached to the build folder.
  ASSERT_EQ(win::fs::AttachDrive('q', std::filesystem::path(comtest::BinPath("."))), ERROR_SUCCESS);
  WCHAR clsid[40];
  StringFromGUID2(CLSID_TestInproc, clsid, 40);
  const std::u16string key = u"CLSID\\" + std::u16string(clsid) + u"\\InprocServer32";
  std::u16string registered;
  ASSERT_EQ(win::registry::GetString(HKEY_CLASSES_ROOT, key, u"", &registered), ERROR_SUCCESS);
  ASSERT_EQ(win::registry::SetString(HKEY_CLASSES_ROOT, key, u"", u"Q:\\COMTESTINPROC.DLL"), ERROR_SUCCESS);
  CComPtr<ITestEcho> echo;
  EXPECT_EQ(echo.CoCreateInstance(CLSID_TestInproc, nullptr, CLSCTX_INPROC_SERVER), S_OK);
  EXPECT_EQ(win::registry::SetString(HKEY_CLASSES_ROOT, key, u"", registered), ERROR_SUCCESS);
  win::fs::DetachDrive('q');
}

TEST_F(ComProcessTest, LocalServerIsStartedAndFoundByClsidAndProgId) {
  CComPtr<ITestEcho> by_clsid = Local();
  ASSERT_TRUE(by_clsid);
  LONG server = Pid(by_clsid);
  EXPECT_NE(server, static_cast<LONG>(getpid()));

  CComPtr<ITestEcho> by_prog_id;
  ASSERT_EQ(by_prog_id.CoCreateInstance(u"Calvorix.TestEcho", nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_EQ(Pid(by_prog_id), server);  // the running server serves the second activation
  EXPECT_FALSE(by_prog_id.IsEqualObject(by_clsid));

  LPOLESTR prog_id = nullptr;
  ASSERT_EQ(ProgIDFromCLSID(CLSID_TestEcho, &prog_id), S_OK);
  EXPECT_EQ(std::u16string(prog_id), u"Calvorix.TestEcho.1");
  CoTaskMemFree(prog_id);

  // CoCreateInstanceEx: this computer by name, several interfaces at once.
  OLECHAR local_name[] = u"localhost";
  COSERVERINFO here{0, local_name, nullptr, 0};
  MULTI_QI results[3] = {{&IID_ITestEcho, nullptr, 0}, {&IID_IDispatch, nullptr, 0}, {&IID_ITestChild, nullptr, 0}};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestEcho, nullptr, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, &here, 3, results),
            CO_S_NOTALLINTERFACES);
  EXPECT_EQ(results[0].hr, S_OK);
  EXPECT_EQ(results[1].hr, S_OK);
  EXPECT_EQ(results[2].hr, E_NOINTERFACE);
  for (auto& result : results)
    if (result.pItf) result.pItf->Release();
  // This computer's own name, in any case, is local too.
  WCHAR computer[256];
  DWORD size = 256;
  ASSERT_TRUE(GetComputerNameW(computer, &size));
  for (DWORD i = 0; i < size; ++i)
    if (computer[i] >= u'A' && computer[i] <= u'Z') computer[i] = static_cast<WCHAR>(computer[i] + 32);
  COSERVERINFO by_name{0, computer, nullptr, 0};
  MULTI_QI named{&IID_ITestEcho, nullptr, 0};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestEcho, nullptr, CLSCTX_REMOTE_SERVER, &by_name, 1, &named), S_OK);
  if (named.pItf) named.pItf->Release();
  // Another computer is not reachable.
  OLECHAR remote_name[] = u"FAR-AWAY-HOST";
  COSERVERINFO there{0, remote_name, nullptr, 0};
  MULTI_QI one{&IID_ITestEcho, nullptr, 0};
  EXPECT_EQ(CoCreateInstanceEx(CLSID_TestEcho, nullptr, CLSCTX_REMOTE_SERVER, &there, 1, &one),
            HRESULT_RPC_SERVER_UNAVAILABLE);
  EXPECT_EQ(one.hr, HRESULT_RPC_SERVER_UNAVAILABLE);

  // The proxy accepts a security blanket.
  EXPECT_EQ(CoSetProxyBlanket(by_clsid, RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                              RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE),
            S_OK);
  // The server learns who calls from the socket.
  CComBSTR caller;
  EXPECT_EQ(by_clsid->CallerName(&caller), S_OK);
  EXPECT_EQ(caller.str(), win::CurrentUser().name);
  // And the client learns which process serves a proxy, from the same socket.
  DWORD serving = 0;
  EXPECT_TRUE(win::com::ServerProcessOf(by_clsid, &serving));
  EXPECT_EQ(serving, static_cast<DWORD>(server));
}

TEST_F(ComProcessTest, SingletonAndObjectsHandedOutByObjects) {
  CComPtr<ITestEcho> first = Local(CLSID_TestSingleton), second = Local(CLSID_TestSingleton);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(first.IsEqualObject(second));
  EXPECT_EQ(first->put_Name(CComBSTR(u"shared")), S_OK);
  CComBSTR name;
  EXPECT_EQ(second->get_Name(&name), S_OK);
  EXPECT_EQ(name.str(), u"shared");

  CComPtr<ITestChild> child;
  ASSERT_EQ(first->CreateChild(CComBSTR(u"kid"), &child), S_OK);
  CComPtr<ITestEcho> parent;
  ASSERT_EQ(child->GetParent(&parent), S_OK);
  EXPECT_TRUE(parent.IsEqualObject(first));
  CComPtr<ITestChildEx> child_ex;
  ASSERT_EQ(child.QueryInterface(&child_ex), S_OK);
  EXPECT_EQ(child_ex->Rename(CComBSTR(u"grown")), S_OK);
  EXPECT_EQ(child->GetName(&name), S_OK);
  EXPECT_EQ(name.str(), u"grown");

  // A callback object of this process, called by the server.
  CComPtr<ITestCallback> callback;
  ASSERT_EQ(win::atl::CComObject<CCallback>::CreateInstance(IID_ITestCallback, reinterpret_cast<void**>(&callback)),
            S_OK);
  LONG answer = 0;
  EXPECT_EQ(first->CallBack(callback, 7, &answer), S_OK);
  EXPECT_EQ(answer, 4007);
}

TEST_F(ComProcessTest, AnObjectPassedBackToItsServerIsTheObjectItselfThere) {
  CComPtr<ITestEcho> echo = Local();
  ASSERT_TRUE(echo);
  LONG before = 0;
  ASSERT_EQ(echo->LiveObjects(&before), S_OK);
  {
    // The server's own child comes back as the child itself, not as a
    // proxy calling back through this process; so it does again and again.
    CComPtr<ITestChild> child;
    ASSERT_EQ(echo->CreateChild(CComBSTR(u"kid"), &child), S_OK);
    for (int round = 0; round < 3; ++round) {
      VARIANT_BOOL own = VARIANT_FALSE;
      ASSERT_EQ(echo->IsOwnChild(child, &own), S_OK);
      EXPECT_EQ(own, VARIANT_TRUE);
    }
    // Through a derived interface's proxy too.
    CComPtr<ITestChildEx> child_ex;
    ASSERT_EQ(child.QueryInterface(&child_ex), S_OK);
    VARIANT_BOOL own = VARIANT_FALSE;
    ASSERT_EQ(echo->IsOwnChild(child_ex, &own), S_OK);
    EXPECT_EQ(own, VARIANT_TRUE);

    // A child of another process (this one's in-process server) reaches the
    // server as a proxy; and a child of the server that the server gives
    // back in a reply stays a proxy here.
    CComPtr<ITestEcho> inproc;
    ASSERT_EQ(inproc.CoCreateInstance(CLSID_TestInproc, nullptr, CLSCTX_INPROC_SERVER), S_OK);
    CComPtr<ITestChild> local_child;
    ASSERT_EQ(inproc->CreateChild(CComBSTR(u"here"), &local_child), S_OK);
    ASSERT_EQ(echo->IsOwnChild(local_child, &own), S_OK);
    EXPECT_EQ(own, VARIANT_FALSE);
    CComPtr<ITestEcho> parent;
    ASSERT_EQ(child->GetParent(&parent), S_OK);
    EXPECT_TRUE(parent.IsEqualObject(echo));
  }
  // No reference was lost or kept on the way: the server's objects go.
  EXPECT_TRUE(WaitFor([&] {
    LONG now = -1;
    return echo->LiveObjects(&now) == S_OK && now == before;
  }));
}

TEST_F(ComProcessTest, CallsFromSeveralThreadsRunAtOnceAndReturnTheirOwnResults) {
  CComPtr<ITestEcho> echo = Local();
  ASSERT_TRUE(echo);
  constexpr int kThreads = 6;
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      CoInitializeEx(nullptr, COINIT_MULTITHREADED);
      if (echo->Block(kThreads) != S_OK) ++wrong;
      for (int i = 0; i < 100; ++i) {
        LONG sum = 0;
        if (echo->Add(t * 1000, i, &sum) != S_OK || sum != t * 1000 + i) ++wrong;
        CComBSTR out;
        std::u16string text(static_cast<size_t>(i + 1), static_cast<char16_t>(u'a' + t));
        if (echo->EchoString(CComBSTR(text), &out) != S_OK || out.str() != text) ++wrong;
      }
      CoUninitialize();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

TEST_F(ComProcessTest, ErrorInformationCrossesTheProcessBoundary) {
  CComPtr<ITestEcho> echo = Local();
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->Fail(E_INVALIDARG, CComBSTR(u"The drive is busy")), E_INVALIDARG);
  CComPtr<IErrorInfo> info;
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  CComBSTR description, source;
  info->GetDescription(&description);
  info->GetSource(&source);
  EXPECT_EQ(description.str(), u"The drive is busy");
  EXPECT_EQ(source.str(), u"Calvorix.TestEcho.1");
}

TEST_F(ComProcessTest, AKilledClientsObjectsAreReleased) {
  CComPtr<ITestEcho> watcher = Local();
  ASSERT_TRUE(watcher);
  LONG before = 0;
  ASSERT_EQ(watcher->LiveObjects(&before), S_OK);

  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  std::string client = comtest::BinPath("ComTestClient.exe");
  char* argv[] = {client.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, client.c_str(), &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  char line[64] = {};
  ssize_t n = ::read(out[0], line, sizeof(line) - 1);
  ::close(out[0]);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(line), "ready 6\n");

  LONG during = 0;
  watcher->LiveObjects(&during);
  EXPECT_EQ(during, before + 6);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  EXPECT_TRUE(WaitFor([&] {
    LONG now = -1;
    return watcher->LiveObjects(&now) == S_OK && now == before;
  }));
}

TEST_F(ComProcessTest, AKilledServerFailsCallsAndTheNextActivationStartsANewOne) {
  CComPtr<ITestEcho> echo = Local();
  ASSERT_TRUE(echo);
  CComPtr<ITestChild> child;
  ASSERT_EQ(echo->CreateChild(CComBSTR(u"orphan"), &child), S_OK);
  // The server holds an object of this process; its death gives it back.
  {
    CComPtr<ITestCallback> callback;
    ASSERT_EQ(win::atl::CComObject<CCallback>::CreateInstance(IID_ITestCallback, reinterpret_cast<void**>(&callback)),
              S_OK);
    ASSERT_EQ(echo->KeepCallback(callback), S_OK);
  }
  EXPECT_EQ(g_live_callbacks, 1);
  LONG old_server = Pid(echo);
  ASSERT_EQ(::kill(old_server, SIGKILL), 0);
  // The server is this process's child: gone once its exit is collected.
  EXPECT_TRUE(WaitFor([&] { return ::kill(old_server, 0) != 0; }));

  LONG sum = 0;
  EXPECT_EQ(echo->Add(1, 2, &sum), HRESULT_RPC_SERVER_UNAVAILABLE);
  CComBSTR name;
  EXPECT_EQ(child->GetName(&name), HRESULT_RPC_SERVER_UNAVAILABLE);
  EXPECT_EQ(echo->Add(1, 2, &sum), HRESULT_RPC_SERVER_UNAVAILABLE);  // and it stays so
  EXPECT_TRUE(WaitFor([] { return g_live_callbacks == 0; }));

  CComPtr<ITestEcho> fresh = Local();
  ASSERT_TRUE(fresh);
  LONG new_server = Pid(fresh);
  EXPECT_NE(new_server, old_server);
  EXPECT_EQ(fresh->Add(1, 2, &sum), S_OK);
  EXPECT_EQ(sum, 3);
  child.Release();
  echo.Release();  // releasing proxies of the dead server is harmless
}

TEST_F(ComProcessTest, MalformedRequestsOnTheServersSocketLeaveItServing) {
  CComPtr<ITestEcho> echo = Local();
  ASSERT_TRUE(echo);
  WCHAR clsid_text[40];
  StringFromGUID2(CLSID_TestEcho, clsid_text, 40);
  std::ifstream file(win::PrefixPath("run") / "com" / ("class-" + win::ToUtf8(win::WideView(clsid_text))));
  std::string endpoint;
  std::getline(file, endpoint);
  ASSERT_FALSE(endpoint.empty());

  auto connect_raw = [&] {
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, endpoint.c_str(), sizeof(address.sun_path) - 1);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    timeval timeout{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof(timeout));
    return fd;
  };
  auto reply_hr = [](int fd) -> LONG {
    BYTE header[16];
    if (::recv(fd, header, 16, MSG_WAITALL) != 16) return 0x7FFFFFFF;
    uint32_t size;
    std::memcpy(&size, header, 4);
    std::vector<BYTE> body(size - 12);
    if (::recv(fd, body.data(), body.size(), MSG_WAITALL) != static_cast<ssize_t>(body.size()) || body.size() < 4)
      return 0x7FFFFFFF;
    LONG hr;
    std::memcpy(&hr, body.data(), 4);
    return hr;
  };
  {
    // An unknown request type and a call on an unknown object are answered.
    int fd = connect_raw();
    BYTE wrong_type[] = {12, 0, 0, 0, 0x42, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
    ASSERT_EQ(::send(fd, wrong_type, sizeof(wrong_type), MSG_NOSIGNAL), static_cast<ssize_t>(sizeof(wrong_type)));
    EXPECT_EQ(reply_hr(fd), RPC_E_INVALID_DATA);
    std::vector<BYTE> call(4 + 12 + 8 + 16 + 4, 0);
    uint32_t size = static_cast<uint32_t>(call.size() - 4);
    std::memcpy(call.data(), &size, 4);
    call[4] = 1;  // a call
    uint64_t oid = 0x1234;
    std::memcpy(call.data() + 16, &oid, 8);
    std::memcpy(call.data() + 24, &IID_ITestEcho, 16);
    ULONG method = 7;
    std::memcpy(call.data() + 40, &method, 4);
    ASSERT_EQ(::send(fd, call.data(), call.size(), MSG_NOSIGNAL), static_cast<ssize_t>(call.size()));
    EXPECT_EQ(reply_hr(fd), RPC_E_DISCONNECTED);
    ::close(fd);
  }
  {
    // An oversized frame is dropped.
    int fd = connect_raw();
    BYTE oversized[] = {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0};
    ::send(fd, oversized, sizeof(oversized), MSG_NOSIGNAL);
    BYTE byte;
    EXPECT_LE(::recv(fd, &byte, 1, 0), 0);  // closed (or reset: the frame was not read)
    ::close(fd);
  }
  {
    // A truncated frame, then the connection ends.
    int fd = connect_raw();
    BYTE truncated[] = {100, 0, 0, 0, 1, 0, 0, 0, 9};
    ::send(fd, truncated, sizeof(truncated), MSG_NOSIGNAL);
    ::close(fd);
  }
  LONG sum = 0;
  EXPECT_EQ(echo->Add(2, 40, &sum), S_OK);
  EXPECT_EQ(sum, 42);
}

TEST_F(ComProcessTest, ServersThatCannotStartFailTheActivation) {
  struct Case {
    CLSID clsid;
    std::u16string command;
  };
  const Case cases[] = {
      {{0x5C1F7A10, 0x2B7E, 0x4C55, {0x9E, 0x0B, 0x6B, 0x1D, 0x2F, 0x0A, 0x10, 0xE1}}, u"/nonexistent/Server.exe"},
      {{0x5C1F7A10, 0x2B7E, 0x4C55, {0x9E, 0x0B, 0x6B, 0x1D, 0x2F, 0x0A, 0x10, 0xE2}}, u"\"/bin/false\" -x"},
  };
  for (const Case& c : cases) {
    WCHAR text[40];
    StringFromGUID2(c.clsid, text, 40);
    ASSERT_EQ(win::registry::SetString(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(text) + u"\\LocalServer32", u"",
                                       c.command),
              ERROR_SUCCESS);
    CComPtr<ITestEcho> echo;
    EXPECT_EQ(echo.CoCreateInstance(c.clsid, nullptr, CLSCTX_LOCAL_SERVER), CO_E_SERVER_EXEC_FAILURE)
        << win::ToUtf8(c.command);
  }
}

std::atomic<int> g_service_starts{0};
std::u16string g_service_name, g_service_parameters;

HRESULT StartTestService(const std::u16string& name, const std::u16string& parameters) {
  ++g_service_starts;
  g_service_name = name;
  g_service_parameters = parameters;
  std::string program = comtest::BinPath("ComTestServer.exe");
  std::string argument = win::ToUtf8(parameters);
  char* argv[] = {program.data(), argument.data(), nullptr};
  pid_t pid = 0;
  return ::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ) == 0 ? S_OK : E_FAIL;
}

TEST_F(ComProcessTest, ClassesOfAServiceAreStartedThroughTheServiceManagerHook) {
  WCHAR clsid[40];
  StringFromGUID2(CLSID_TestService, clsid, 40);
  const std::u16string app_id = u"{5C1F7A10-2B7E-4C55-9E0B-6B1D2F0A1020}";
  ASSERT_EQ(win::registry::SetString(HKEY_CLASSES_ROOT, u"CLSID\\" + std::u16string(clsid), u"AppID", app_id),
            ERROR_SUCCESS);
  ASSERT_EQ(win::registry::SetString(HKEY_CLASSES_ROOT, u"AppID\\" + app_id, u"LocalService", u"ComTestService"),
            ERROR_SUCCESS);
  ASSERT_EQ(win::registry::SetString(HKEY_CLASSES_ROOT, u"AppID\\" + app_id, u"ServiceParameters", u"-Service"),
            ERROR_SUCCESS);
  CComPtr<ITestEcho> echo;
  // The platform's service manager knows no such service, and there is no
  // program to fall back on.
  EXPECT_EQ(echo.CoCreateInstance(CLSID_TestService, nullptr, CLSCTX_LOCAL_SERVER),
            HRESULT_FROM_WIN32(ERROR_SERVICE_DOES_NOT_EXIST));

  win::com::SetServiceStarter(&StartTestService);
  g_service_starts = 0;
  ASSERT_EQ(echo.CoCreateInstance(CLSID_TestService, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_EQ(g_service_starts, 1);
  EXPECT_EQ(g_service_name, u"ComTestService");
  EXPECT_EQ(g_service_parameters, u"-Service");
  EXPECT_NE(Pid(echo), static_cast<LONG>(getpid()));
  // A running service is used again, not started twice.
  CComPtr<ITestEcho> again;
  ASSERT_EQ(again.CoCreateInstance(CLSID_TestService, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  EXPECT_EQ(g_service_starts, 1);
  LONG service = Pid(echo);
  EXPECT_EQ(Pid(again), service);
  win::com::SetServiceStarter(nullptr);
  // The service stops (as its manager would stop it).
  ::kill(service, SIGKILL);
  ::waitpid(service, nullptr, 0);
}

}  // namespace
