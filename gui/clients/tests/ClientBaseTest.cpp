// The clients' common ground against the real engine and agent of a test
// machine: the marshalled-interface holder used from several threads, the
// agent-hosted tool getters and the tool base's calls, and the drive
// manager's connection on this computer by name, with and without an
// explicit account.
#include <QTest>

#include <thread>
#include <vector>

#include "Nq2Engine.h"
#include "common/notify/SubscriberAddress.h"
#include "gui/clients/AgentTools.h"
#include "gui/clients/MarshalledInterface.h"
#include "gui/clients/Nq2ToolInterface.h"
#include "gui/clients/RemoteConnection.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "gui/testsupport/TestMain.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/core.h"
#include "win/logon.h"
#include "win/sysinfo.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

using CManagerHolder = CMarshalledInterface<IDriveManager, &IID_IDriveManager>;
using CCleanerHolder = CMarshalledInterface<INQ2RegCleaner, &IID_INQ2RegCleaner>;

// The size goes in as the buffer's capacity with room for the terminator and comes back as the
// length without it, so the returned string carries no trailing null.
std::u16string ThisComputerName() {
  char16_t name[MAX_COMPUTERNAME_LENGTH + 1] = {};
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  GetComputerNameW(name, &size);
  return std::u16string(name, size);
}

// A tool client over the agent's registry cleaner, as the cleaning clients
// derive from the base.
class CCleanerClient : public CNq2ToolInterface {
 public:
  // Creates the holder only once the agent has handed over its cleaner; if the getter fails, the
  // holder stays null and later tool calls fail as they did before Connect.
  HRESULT Connect() {
    CComPtr<INQ2RegCleaner> cleaner;
    HRESULT hr = GetAgentRegCleaner(&cleaner);
    if (FAILED(hr)) return hr;
    holder = std::make_unique<CCleanerHolder>();
    return holder->Create(cleaner);
  }
  // The base's calls, Stop among them, reach the agent through this override. It takes a cleaner
  // from the holder and asks that for INQ2Tool, passing on whichever error comes first.
  HRESULT GetToolInterface(INQ2Tool** tool) override {
    // A target that already holds an interface is refused before anything is written, because
    // overwriting it would lose a reference.
    if (!tool || *tool) return E_INVALIDARG;
    CComPtr<INQ2RegCleaner> cleaner;
    const HRESULT hr = GetFromHolder(holder.get(), &cleaner);
    if (FAILED(hr)) return hr;
    // The local cleaner reference ends with this function; the one added by QueryInterface is the
    // caller's to release.
    return cleaner->QueryInterface(IID_INQ2Tool, reinterpret_cast<void**>(tool));
  }
  std::unique_ptr<CCleanerHolder> holder;
};

}  // namespace

class ClientBaseTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // An empty string means the machine started; any other text is the reason, shown in the
    // failure message.
    const std::string failed = m_machine.Start();
    QVERIFY2(failed.empty(), failed.c_str());
  }

  void aMarshalledManagerServesManyThreadsUntilReleased() {
    CComPtr<IDriveManager> manager;
    QCOMPARE(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
    CManagerHolder holder;
    QCOMPARE(holder.Create(manager), S_OK);
    // With the first proxy gone, the threads below can reach the manager only through the holder.
    manager.Release();

    // Each thread unmarshals its own proxies from the one stream, at once.
    std::vector<std::thread> threads;
    // One preallocated element per thread, so no lock is needed, and E_FAIL stays visible if a
    // thread never stores its result.
    std::vector<HRESULT> results(6, E_FAIL);
    for (size_t t = 0; t < results.size(); ++t) {
      // The index is captured by value because the loop variable moves on while threads run. The
      // holder and results are captured by reference, which holds because the threads are joined
      // before either goes away.
      threads.emplace_back([&, t] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        HRESULT hr = S_OK;
        for (int i = 0; i < 20 && SUCCEEDED(hr); ++i) {
          // Declared inside the loop, the proxy is released on each round and before
          // CoUninitialize. Six threads of 20 rounds make 120 unmarshals when none fails.
          CComPtr<IDriveManager> proxy;
          hr = holder.Get(&proxy);
          CComBSTR volumes;
          if (SUCCEEDED(hr)) hr = proxy->get_VolumeGuids(&volumes);
        }
        results[t] = hr;
        CoUninitialize();
      });
    }
    for (std::thread& thread : threads) thread.join();
    // Results are compared here, after the joins, because a failing QCOMPARE returns from the
    // function it stands in; inside the lambda it would end only that thread's work.
    for (HRESULT hr : results) QCOMPARE(hr, S_OK);

    QCOMPARE(holder.Release(), LONG(0));
    CComPtr<IDriveManager> after;
    // A released holder and a missing holder give different codes: E_INVALIDARG here, E_POINTER
    // for the null holder below.
    QCOMPARE(holder.Get(&after), E_INVALIDARG);
    QVERIFY(!after);
    QCOMPARE(GetFromHolder(static_cast<CManagerHolder*>(nullptr), &after), E_POINTER);
    QCOMPARE(holder.Create(nullptr), E_POINTER);
  }

  void theToolBasePassesCallsToTheAgentsTool() {
    CCleanerClient client;
    // No holder yet: the base's calls fail from the empty holder.
    QCOMPARE(client.Stop(2), E_POINTER);
    QCOMPARE(client.Connect(), S_OK);
    // Started at -1, so a zero afterwards must have been written by the call.
    LONG busy = -1;
    QCOMPARE(client.BusyStatus(&busy), S_OK);
    QCOMPARE(busy, LONG(0));
    DATE last_run = -1;
    QCOMPARE(client.LastRun(&last_run), S_OK);
    // The same id goes to both calls, so the second removes the subscription the first one made.
    const std::u16string id = NewConnectionId();
    QCOMPARE(client.Subscribe(u"", id), S_OK);
    QCOMPARE(client.UnSubscribe(u"", id), S_OK);

    // An out-pointer that already holds an interface is refused as it is.
    CComPtr<INQ2Tool> held;
    QCOMPARE(client.GetToolInterface(&held), S_OK);
    // Both raw pointers are copies without a reference of their own; the smart pointer keeps the
    // interface alive while the refusal is checked.
    INQ2Tool* kept = held.get();
    INQ2Tool* in_out = kept;
    QCOMPARE(client.GetToolInterface(&in_out), E_INVALIDARG);
    QCOMPARE(in_out, kept);

    CComPtr<ITempRecycleClean> temp;
    QCOMPARE(GetAgentFreeSpace(&temp), S_OK);
    CComPtr<INq2WebBrowserCleaner> traces;
    QCOMPARE(GetAgentEraseTraces(&traces), S_OK);
    // The out-pointer must be empty.
    INq2WebBrowserCleaner* again = traces.get();
    // The agent getter refuses a filled pointer with E_FAIL, whereas the client's GetToolInterface
    // answers E_INVALIDARG.
    QCOMPARE(GetAgentEraseTraces(&again), E_FAIL);
    QCOMPARE(again, traces.get());
  }

  void theConnectionActivatesByNameAndChecksAnExplicitAccount() {
    const std::u16string here = ThisComputerName();
    const std::optional<OtherAccount> nobody = UnprivilegedAccount();
    // Gives the account a known password, so the right-password and wrong-password rows differ in
    // nothing but the password.
    if (nobody) QCOMPARE(win::SetAccountPassword(u"nobody", u"correct horse"), DWORD(ERROR_SUCCESS));
    struct Case {
      const char* what;
      std::u16string computer, domain, user, password;
      HRESULT expected;
      // Whether the connection is expected to hold a credentials block. In the rows here that
      // takes both a named computer and a user, and it does not depend on the connect succeeding.
      bool block;
    };
    std::vector<Case> cases = {
        {"local, credentials ignored", u"", u"dom", u"nobody", u"wrong", S_OK, false},
        {"this computer by name, no account", here, u"", u"", u"", S_OK, false},
        {"another computer", u"elsewhere-7", u"", u"", u"", HRESULT_RPC_SERVER_UNAVAILABLE, false},
    };
    // The rows with an explicit account on a named computer are added only where the machine
    // offers an unprivileged account.
    if (nobody) {
      cases.push_back({"this computer, right password", here, u"", u"nobody", u"correct horse", S_OK, true});
      cases.push_back({"this computer, wrong password", here, u"", u"nobody", u"wrong horse", E_ACCESSDENIED, true});
      cases.push_back({"another computer, an account", u"elsewhere-7", u"", u"nobody", u"correct horse",
                       HRESULT_RPC_SERVER_UNAVAILABLE, true});
    }
    for (const Case& c : cases) {
      CRemoteConnection connection(c.computer, c.domain, c.user, c.password);
      QCOMPARE(connection.Connect(CLSID_DriveManager, CLSCTX_LOCAL_SERVER), c.expected);
      QVERIFY2(bool(connection.Manager()) == SUCCEEDED(c.expected), c.what);
      QVERIFY2(bool(connection.Credentials()) == c.block, c.what);
      if (const COAUTHIDENTITY* block = connection.Credentials()) {
        QCOMPARE(block->Flags, ULONG(SEC_WINNT_AUTH_IDENTITY_UNICODE));
        QCOMPARE(std::u16string(reinterpret_cast<const char16_t*>(block->User), block->UserLength), c.user);
        // An empty domain has length zero but still points at a terminator, so reading its first
        // character is valid.
        QCOMPARE(block->DomainLength, ULONG(0));
        QCOMPARE(block->Domain[0], USHORT(0));
        QCOMPARE(std::u16string(reinterpret_cast<const char16_t*>(block->Password), block->PasswordLength), c.password);
      }
      if (connection.Manager()) {
        // A second connect releases the first manager and keeps the block.
        const COAUTHIDENTITY* block = connection.Credentials();
        QCOMPARE(connection.Connect(CLSID_DriveManager, CLSCTX_LOCAL_SERVER), S_OK);
        // Comparing the pointers, not the contents, shows that the block was kept and not rebuilt.
        QCOMPARE(connection.Credentials(), block);
        CComPtr<IDrive> drive;
        QCOMPARE(connection.Manager()->GetDrive(CComBSTR(u"G:"), &drive), S_OK);
        // This also runs for rows without credentials, where it must still return S_OK.
        QCOMPARE(connection.ApplySecurity(drive), S_OK);
        EDriveStatus status{};
        QCOMPARE(drive->get_Status(&status), S_OK);
      }
    }
    // Puts the account back to an empty password once all rows have run.
    if (nobody) QCOMPARE(win::SetAccountPassword(u"nobody", u""), DWORD(ERROR_SUCCESS));
  }

 private:
  CGuiTestMachine m_machine{"client-base"};
};

CALVORIX_GUI_TEST_MAIN(ClientBaseTest)
#include "ClientBaseTest.moc"
