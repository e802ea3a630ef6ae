// The agent object and the module's bookkeeping inside this test process,
// on a fresh machine: the running schedules and their notifications to a
// real mailslot, the singleton object and its tools, the configuration
// object with its stores, and the local log over a real database file.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <algorithm>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "Nq2Agent.h"
#include "agent/service/AgentOp.h"
#include "agent/service/KvConfiguration.h"
#include "agent/service/ServiceModule.h"
#include "agent/service/scheduler/ScheduleTaskSteps.h"
#include "agent/service/scheduler/ToolOpListener.h"
#include "autoupdate/server/PrevUpdaterIniInterface.h"
#include "common/localdb/LocalDatabase.h"
#include "common/notify/SubscriberAddress.h"
#include "common/settings/AgentSettingsRecord.h"
#include "kvdb/DbOwners.h"
#include "kvdb/KvDb.h"
#include "kvdb/LocalSchema.h"
#include "kvdb/SqlBuilder.h"
#include "tests/support/include/BuildTree.h"
#include "tests/support/include/ClassRegistrations.h"
#include "tests/support/include/TestMachine.h"
#include "tests/support/include/TestSupport.h"
#include "win/atl.h"
#include "win/fs.h"
#include "win/ipc.h"
#include "win/module.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using win::atl::CComBSTR;
using win::atl::CComPtr;
using win::atl::CComVariant;

// A subscriber's mailslot read as raw messages.
class CRawSlot {
 public:
  CRawSlot() : m_id(NewConnectionId()) {
    m_slot = CreateMailslotW((u"\\\\.\\mailslot\\" + m_id).c_str(), 0, 200, nullptr);
  }
  ~CRawSlot() {
    if (m_slot != INVALID_HANDLE_VALUE) CloseHandle(m_slot);
  }
  const std::u16string& Id() const { return m_id; }
  // The next message, or nothing within the read time-out.
  std::vector<BYTE> Next() {
    std::vector<BYTE> message(4096);
    DWORD done = 0;
    if (!ReadFile(m_slot, message.data(), static_cast<DWORD>(message.size()), &done, nullptr)) return {};
    message.resize(done);
    return message;
  }

 private:
  std::u16string m_id;
  HANDLE m_slot = INVALID_HANDLE_VALUE;
};

std::vector<BYTE> Record(uint32_t sequence, uint32_t type, const std::u16string& name) {
  std::vector<BYTE> bytes;
  auto u32 = [&](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
  };
  u32(sequence);
  u32(type);
  u32(static_cast<uint32_t>(name.size()));
  for (char16_t c : name) {
    bytes.push_back(static_cast<BYTE>(c));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  return bytes;
}

// The utilities library's classes registered and the product key made,
// once for the test program.
class CAgentMachine : public ::testing::Environment {
 public:
  void SetUp() override {
    void* utilities = ::dlopen(BuildProgram("Nq2Utils.dll").c_str(), RTLD_NOW);
    ASSERT_NE(utilities, nullptr) << ::dlerror();
    auto register_server = reinterpret_cast<HRESULT (*)()>(::dlsym(utilities, "DllRegisterServer"));
    ASSERT_EQ(register_server ? register_server() : E_FAIL, S_OK);
    ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, kProductKey), 0);
    // The product's data folder, as the installation makes it.
    const std::u16string folder = nq2utils::GetProductDataFolder();
    for (size_t end = folder.find(u"\\Ostrel"); end != std::u16string::npos; end = folder.find(u'\\', end + 1))
      CreateDirectoryW(folder.substr(0, end).c_str(), nullptr);
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
  }
};

[[maybe_unused]] ::testing::Environment* const g_environment = ::testing::AddGlobalTestEnvironment(new CAgentMachine());

CComPtr<INQ2AgentOp> AgentObject() {
  CComPtr<IClassFactory> factory;
  factory.Attach(MakeAgentOpFactory());
  CComPtr<INQ2AgentOp> agent;
  factory->CreateInstance(nullptr, IID_INQ2AgentOp, reinterpret_cast<void**>(&agent));
  return agent;
}

TEST(RunningSchedulesTest, ARunBeginsOnceAndItsSubscribersHearItsStartAndEnd) {
  CRawSlot slot;
  CComPtr<INQ2AgentOp> agent = AgentObject();
  ASSERT_TRUE(agent);
  ASSERT_EQ(agent->Subscribe(CComBSTR(u""), CComBSTR(slot.Id().c_str())), S_OK);
  // Twice the same pair: one subscriber.
  ASSERT_EQ(agent->Subscribe(CComBSTR(u""), CComBSTR(slot.Id().c_str())), S_OK);

  ASSERT_TRUE(_Module.BeginScheduleRun(u"abcdefg"));
  const std::vector<BYTE> first = slot.Next();
  EXPECT_EQ(first, Record(0, 6000, u"abcdefg"));
  EXPECT_EQ(std::vector<BYTE>(first.begin(), first.begin() + 12),
            (std::vector<BYTE>{0, 0, 0, 0, 0x70, 0x17, 0, 0, 7, 0, 0, 0}));
  // The running schedule is refused a second begin, without a record.
  EXPECT_FALSE(_Module.BeginScheduleRun(u"abcdefg"));
  EXPECT_TRUE(_Module.EndScheduleRun(u"abcdefg"));
  EXPECT_EQ(slot.Next(), Record(1, 6001, u"abcdefg"));
  EXPECT_FALSE(_Module.EndScheduleRun(u"abcdefg"));
  EXPECT_TRUE(slot.Next().empty()) << "a single subscriber, and nothing for an end without a run";

  ASSERT_EQ(agent->UnSubscribe(CComBSTR(u""), CComBSTR(slot.Id().c_str())), S_OK);
  ASSERT_TRUE(_Module.BeginScheduleRun(u"abcdefg"));
  EXPECT_TRUE(slot.Next().empty());
  EXPECT_TRUE(_Module.EndScheduleRun(u"abcdefg"));
  // Unknown pairs and missing mailslots are no error.
  EXPECT_EQ(agent->UnSubscribe(CComBSTR(u""), CComBSTR(slot.Id().c_str())), S_OK);
  EXPECT_EQ(agent->Subscribe(CComBSTR(u""), CComBSTR(NewConnectionId().c_str())), S_OK);
}

TEST(RunningSchedulesTest, OnlyAMailslotOfThisComputerNamedByAConnectionIdIsSubscribed) {
  CComPtr<INQ2AgentOp> agent = AgentObject();
  ASSERT_TRUE(agent);
  const std::u16string id = NewConnectionId();
  std::u16string upper = id;
  for (char16_t& c : upper)
    if (c >= u'a' && c <= u'f') c = static_cast<char16_t>(c - u'a' + u'A');
  for (const auto& [computer, connection] : std::vector<std::pair<std::u16string, std::u16string>>{
           {u"", u"..\\..\\pipe\\x"}, {u"", upper}, {u"elsewhere", id}, {u"", u""}}) {
    EXPECT_EQ(agent->Subscribe(CComBSTR(computer.c_str()), CComBSTR(connection.c_str())), E_INVALIDARG)
        << win::ToUtf8(computer) << " " << win::ToUtf8(connection);
  }
}

// Past its quota an account's subscription is refused with the quota's
// error, as the engine answers it, rather than silently not added.
TEST(RunningSchedulesTest, ASubscriptionPastTheAccountsQuotaIsRefusedVisibly) {
  CComPtr<INQ2AgentOp> agent = AgentObject();
  ASSERT_TRUE(agent);
  std::vector<std::unique_ptr<CRawSlot>> slots;
  HRESULT last = S_OK;
  for (int i = 0; i < 100 && last == S_OK; ++i) {
    slots.push_back(std::make_unique<CRawSlot>());
    last = agent->Subscribe(CComBSTR(u""), CComBSTR(slots.back()->Id().c_str()));
  }
  EXPECT_EQ(last, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_QUOTA));
  EXPECT_GT(slots.size(), 1u);
  for (const auto& slot : slots) agent->UnSubscribe(CComBSTR(u""), CComBSTR(slot->Id().c_str()));
  EXPECT_EQ(agent->Subscribe(CComBSTR(u""), CComBSTR(slots.back()->Id().c_str())), S_OK);
  agent->UnSubscribe(CComBSTR(u""), CComBSTR(slots.back()->Id().c_str()));
}

TEST(AgentObjectTest, ConfigurationsAreNewAndToolsNotThereAnswerTheirActivationError) {
  CComPtr<INQ2AgentOp> agent = AgentObject();
  ASSERT_TRUE(agent);
  CComPtr<INQ2Configuration> first, second;
  ASSERT_EQ(agent->get_Configuration(&first), S_OK);
  ASSERT_EQ(agent->get_Configuration(&second), S_OK);
  CComPtr<IUnknown> one, two;
  first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&one));
  second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&two));
  EXPECT_NE(one.get(), two.get());
  EXPECT_EQ(agent->get_Configuration(nullptr), E_POINTER);

  // No tool library is registered on this machine: each read fails alike,
  // and each read tries again.
  using Getter = HRESULT (STDMETHODCALLTYPE INQ2AgentOp::*)(IDispatch**);
  for (Getter getter : {&INQ2AgentOp::get_RegCleaner, &INQ2AgentOp::get_FreeSpace, &INQ2AgentOp::get_EraseTraces}) {
    CComPtr<IDispatch> tool;
    const HRESULT hr = (agent->*getter)(&tool);
    EXPECT_TRUE(FAILED(hr));
    EXPECT_FALSE(tool);
    EXPECT_EQ((agent->*getter)(&tool), hr);
  }

  // It claims no safety for untrusted callers.
  CComPtr<IObjectSafety> safety;
  ASSERT_EQ(agent->QueryInterface(IID_IObjectSafety, reinterpret_cast<void**>(&safety)), S_OK);
  DWORD supported = 9, enabled = 9;
  EXPECT_EQ(safety->GetInterfaceSafetyOptions(IID_INQ2AgentOp, &supported, &enabled), S_OK);
  EXPECT_EQ(supported, 0u);
  EXPECT_EQ(safety->SetInterfaceSafetyOptions(IID_INQ2AgentOp, INTERFACESAFE_FOR_UNTRUSTED_CALLER,
                                              INTERFACESAFE_FOR_UNTRUSTED_CALLER),
            E_FAIL);
}

CComPtr<INQ2Configuration> Configuration() {
  CComPtr<INQ2Configuration> configuration;
  EXPECT_EQ(CreateKvConfiguration(&configuration), S_OK);
  return configuration;
}

TEST(ConfigurationTest, TheSettingsRecordTheWizardValueAndTheConnectionText) {
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, u"Security");
  CComPtr<INQ2Configuration> configuration = Configuration();
  LONG value = -7;
  // Defaults while nothing is stored.
  EXPECT_EQ(configuration->get_SchedulesFlag(&value), S_OK);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(configuration->get_PowerManagementFlag(&value), S_OK);
  EXPECT_EQ(value, 3);
  EXPECT_EQ(configuration->get_NonAdminUsersFlag(&value), S_OK);
  EXPECT_EQ(value, 2);
  CComBSTR text;
  EXPECT_EQ(configuration->get_SMPTServer(&text), S_OK);
  EXPECT_EQ(SysStringLen(text), 0u);
  EXPECT_EQ(configuration->get_SchedulesFlag(nullptr), E_POINTER);

  // NonAdminUsersFlag: bit value 1 wins and stores 0; 0 keeps the stored
  // number; a stored number other than 0 and 1 reads 0.
  struct Case {
    LONG put;
    uint32_t stored;
    LONG read;
  };
  for (const Case& c : {Case{3, 0, 1}, Case{2, 1, 2}, Case{0, 1, 2}, Case{1, 0, 1}}) {
    ASSERT_EQ(configuration->put_NonAdminUsersFlag(c.put), S_OK) << c.put;
    AgentSettingsRecord record;
    ASSERT_EQ(record.Load(), S_OK);
    EXPECT_EQ(record.GetNonAdminUsersFlag(), c.stored) << c.put;
    EXPECT_EQ(configuration->get_NonAdminUsersFlag(&value), S_OK);
    EXPECT_EQ(value, c.read) << c.put;
  }
  {
    AgentSettingsRecord record;
    ASSERT_EQ(record.Load(), S_OK);
    record.SetNonAdminUsersFlag(5);
    ASSERT_EQ(SaveAgentSettingsRecord(record), S_OK);
    EXPECT_EQ(configuration->get_NonAdminUsersFlag(&value), S_OK);
    EXPECT_EQ(value, 0);
  }
  // A put rewrites the whole record with the others kept.
  ASSERT_EQ(configuration->put_EmailTo(CComBSTR(u"ops@example.test")), S_OK);
  ASSERT_EQ(configuration->put_PowerManagementFlag(1), S_OK);
  AgentSettingsRecord record;
  ASSERT_EQ(record.Load(), S_OK);
  EXPECT_EQ(win::ToUtf8(record.GetEmailTo()), "ops@example.test");
  EXPECT_EQ(record.GetPowerManagementFlag(), 1u);
  EXPECT_EQ(record.GetNonAdminUsersFlag(), 5u);

  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, u"WizardOnStart");
  EXPECT_EQ(configuration->get_WizardOnStart(&value), S_OK);
  EXPECT_EQ(value, 0);
  ASSERT_EQ(configuration->put_WizardOnStart(4), S_OK);
  EXPECT_EQ(configuration->get_WizardOnStart(&value), S_OK);
  EXPECT_EQ(value, 4);

  CComBSTR connection;
  ASSERT_EQ(configuration->get_LocalDBConnectionString(&connection), S_OK);
  const std::string connection_text = win::ToUtf8(std::u16string(win::WideView(connection)));
  EXPECT_EQ(connection_text.rfind("SQLITE:", 0), 0u) << connection_text;
  EXPECT_TRUE(connection_text.ends_with("\\kv_local.db")) << connection_text;
}

TEST(ConfigurationTest, UpdateAddressesAreSplitIntoTheUpdateSettings) {
  CComPtr<INQ2Configuration> configuration = Configuration();
  CComBSTR address;
  // No update server: each update property answers its activation error.
  const HRESULT absent = configuration->get_AutoUpdateUrl(&address);
  EXPECT_TRUE(FAILED(absent));
  LONG flags = 0;
  EXPECT_EQ(configuration->get_AutoUpdateInstallFlag(&flags), absent);

  // The installation writes the update settings' key.
  ASSERT_EQ(win::registry::CreateKey(HKEY_LOCAL_MACHINE, std::u16string(kProductKey) + u"\\AutoUpdSettings"), 0);
  ClassRegistrations classes;
  classes.Register(CLSID_NQ2AutoUpdIniInterface, MakePrevUpdaterIniInterfaceFactory());
  struct Case {
    const char16_t* put;
    HRESULT result;
    const char16_t* read;  // after the put
  };
  for (const Case& c :
       {Case{u"ftp://h:2121/d", S_OK, u"ftp://h/d"},
        Case{u"ftp://user:secret@updates.example.test/pub/files/", S_OK, u"ftp://updates.example.test/pub/files/"},
        Case{u"https://secure.example.test/", E_INVALIDARG, u"ftp://updates.example.test/pub/files/"},
        Case{u"", HRESULT_FROM_WIN32(ERROR_INVALID_DATA), u"ftp://updates.example.test/pub/files/"},
        Case{u"not an address", HRESULT_FROM_WIN32(ERROR_INTERNET_INVALID_URL),
             u"ftp://updates.example.test/pub/files/"},
        Case{u"http://www.example.test:8080/update/?lang=en&x=1", S_OK,
             u"http://www.example.test:8080/update/?lang=en&x=1"}}) {
    EXPECT_EQ(configuration->put_AutoUpdateUrl(CComBSTR(c.put)), c.result) << win::ToUtf8(c.put);
    ASSERT_EQ(configuration->get_AutoUpdateUrl(&address), S_OK);
    EXPECT_EQ(win::ToUtf8(std::u16string(win::WideView(address))), win::ToUtf8(c.read)) << win::ToUtf8(c.put);
  }
  EXPECT_EQ(configuration->put_AutoUpdateUrl(nullptr), HRESULT_FROM_WIN32(ERROR_INVALID_DATA));

  for (const auto& [put, read] : std::vector<std::pair<LONG, LONG>>{{6, 4}, {3, 3}, {2, 2}, {5, 5}}) {
    ASSERT_EQ(configuration->put_AutoUpdateInstallFlag(put), S_OK);
    ASSERT_EQ(configuration->get_AutoUpdateInstallFlag(&flags), S_OK);
    EXPECT_EQ(flags, read) << put;
  }
  VARIANT_BOOL confirm = 0;
  ASSERT_EQ(configuration->put_AutoUpdateConfirmInstall(VARIANT_TRUE), S_OK);
  ASSERT_EQ(configuration->get_AutoUpdateInstallFlag(&flags), S_OK);
  EXPECT_EQ(flags & 4, 4);
  ASSERT_EQ(configuration->get_AutoUpdateConfirmInstall(&confirm), S_OK);
  EXPECT_EQ(confirm, VARIANT_TRUE);

  // The password reads back for the administrator and is kept only in the
  // settings' protected key.
  ASSERT_EQ(configuration->put_ProxyPassword(CComBSTR(u"pr0xy")), S_OK);
  CComBSTR password;
  ASSERT_EQ(configuration->get_ProxyPassword(&password), S_OK);
  EXPECT_EQ(win::ToUtf8(std::u16string(win::WideView(password))), "pr0xy");
  const std::u16string settings_key = std::u16string(kProductKey) + u"\\AutoUpdSettings";
  std::u16string stored;
  EXPECT_NE(win::registry::GetString(HKEY_LOCAL_MACHINE, settings_key.c_str(), u"Password", &stored), 0);
  ASSERT_EQ(win::registry::GetString(HKEY_LOCAL_MACHINE, (settings_key + u"\\Protected").c_str(), u"Password", &stored),
            0);
  EXPECT_EQ(win::ToUtf8(stored), "pr0xy");
  classes.RevokeAll();
}

// Rows of the local log: `count` log records of this computer at
// LogTime 1000 + i, inserted in a shuffled order, and one of a computer
// the database does not know.
void FillLog(int count) {
  const std::u16string path = nq2utils::GetLocalDbPath();
  kvdb::EnsureLocalSchema(path);
  kvdb::ConnectionPtr connection(kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + path));
  kvdb::IDbCommand* command = connection->GetCommand();
  command->Execute(u"DELETE FROM Logs;");
  command->Execute(u"INSERT OR REPLACE INTO Computers (ComputerId, ComputerName) VALUES ('localhost', 'HERE');");
  std::vector<int> order(count);
  for (int i = 0; i < count; ++i) order[i] = (i * 7) % count;  // count is not a multiple of 7
  for (int i : order) {
    kvdb::CSqlBuilder insert(
        u"INSERT INTO Logs (LogId, ComputerId, LogTime, Source, EventType, EventId, Message) "
        u"VALUES (%1%, 'localhost', %2%, 'Nq2Agent', 8, %3%, %4%);");
    insert.SetParam(1, kvdb::CreateNewIdentity());
    insert.SetParam(2, 1000.0 + i);
    insert.SetParam(3, i);
    insert.SetParam(4, u"record " + win::FromUtf8(std::to_string(i)));
    command->Execute(insert.CreateSql());
  }
  command->Execute(u"INSERT INTO Logs (LogId, ComputerId, LogTime) VALUES ('x', 'elsewhere', 1001.5);");
}

LONG TreeInt(INQ2AbstractData* tree, const char16_t* node, const char16_t* name) {
  CComVariant value;
  if (FAILED(tree->get_value(CComBSTR(node), CComBSTR(name), &value)) || value.vt != VT_I4) return -1;
  return value.lVal;
}

TEST(LocalLogTest, PagesComeInLogOrderAndNeverRepeatARow) {
  try {
    FillLog(45);
  } catch (const kvdb::CDbError& error) {
    FAIL() << win::ToUtf8(error.Description());
  }
  CComPtr<INQ2AgentOp> agent = AgentObject();
  ASSERT_TRUE(agent);

  std::set<LONG> seen;
  for (LONG offset = 0; offset < 45; offset += 10) {
    CComPtr<INQ2AbstractData> page;
    ASSERT_EQ(agent->ReadLocalDbLog(0.0, 5000.0, 10, offset, &page), S_OK);
    EXPECT_EQ(TreeInt(page, u"/", u"TotalAvailableLogPoints"), 45);
    const LONG rows = TreeInt(page, u"/", u"NumLogPoints");
    EXPECT_EQ(rows, std::min<LONG>(10, 45 - offset));
    for (LONG i = 1; i <= rows; ++i) {
      const std::u16string node = u"/" + win::FromUtf8(std::to_string(i));
      const LONG id = TreeInt(page, node.c_str(), u"EventId");
      EXPECT_EQ(id, offset + i - 1) << "in log order";
      EXPECT_TRUE(seen.insert(id).second) << "row " << id << " came twice";
      CComVariant time, computer;
      ASSERT_EQ(page->get_value(CComBSTR(node.c_str()), CComBSTR(u"LogTime"), &time), S_OK);
      EXPECT_EQ(time.vt, VT_R8);
      EXPECT_EQ(time.dblVal, 1000.0 + id);
      ASSERT_EQ(page->get_value(CComBSTR(node.c_str()), CComBSTR(u"ComputerName"), &computer), S_OK);
      EXPECT_EQ(win::ToUtf8(std::u16string(win::WideView(computer.bstrVal))), "HERE");
    }
  }
  EXPECT_EQ(seen.size(), 45u);

  // Both ends of the window count; an empty window and empty pages.
  struct Case {
    DATE from, to;
    LONG max, offset, total, rows;
  };
  for (const Case& c :
       {Case{1010.0, 1019.0, 100, 0, 10, 10}, Case{1019.0, 1010.0, 100, 0, 0, 0}, Case{0.0, 5000.0, 0, 0, 45, 0},
        Case{0.0, 5000.0, -3, 0, 45, 0}, Case{0.0, 5000.0, 10, 45, 45, 0}}) {
    CComPtr<INQ2AbstractData> page;
    ASSERT_EQ(agent->ReadLocalDbLog(c.from, c.to, c.max, c.offset, &page), S_OK);
    EXPECT_EQ(TreeInt(page, u"/", u"TotalAvailableLogPoints"), c.total) << c.from << " " << c.max;
    EXPECT_EQ(TreeInt(page, u"/", u"NumLogPoints"), c.rows) << c.from << " " << c.max;
  }
  EXPECT_EQ(agent->ReadLocalDbLog(0.0, 1.0, 1, 0, nullptr), E_POINTER);

  ASSERT_EQ(agent->ClearLocalDbLog(), S_OK);
  CComPtr<INQ2AbstractData> page;
  ASSERT_EQ(agent->ReadLocalDbLog(0.0, 5000.0, 10, 0, &page), S_OK);
  EXPECT_EQ(TreeInt(page, u"/", u"TotalAvailableLogPoints"), 0);
}

TEST(LocalLogTest, ADatabaseThatCannotBeReadIsAFailure) {
  FillLog(3);
  kvdb::ConnectionPtr connection(kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + nq2utils::GetLocalDbPath()));
  connection->GetCommand()->Execute(u"DROP TABLE Logs;");
  connection.reset();
  CComPtr<INQ2AgentOp> agent = AgentObject();
  CComPtr<INQ2AbstractData> page;
  const HRESULT hr = agent->ReadLocalDbLog(0.0, 5000.0, 10, 0, &page);
  EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
  EXPECT_FALSE(page);
  EXPECT_TRUE(FAILED(agent->ClearLocalDbLog()));
  kvdb::EnsureLocalSchema(nq2utils::GetLocalDbPath());
}

// A tool in this process that only takes subscriptions: the counterpart
// of the listener and of the agent object's tool properties.
template <typename Derived, typename Interface>
class CToolStandIn : public win::atl::CComObjectRoot<win::atl::IDispatchImpl<Derived, Interface>> {
 public:
  HRESULT STDMETHODCALLTYPE Analyze(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Stop(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetAdvice(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE GetResults(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Fix(BSTR, LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE AnalyzeAndFix(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Subscribe(BSTR computer, BSTR id) override {
    if (SysStringLen(computer) != 0) return E_INVALIDARG;
    subscribed = std::u16string(win::WideView(id));
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE UnSubscribe(BSTR, BSTR id) override {
    if (subscribed != win::WideView(id)) return E_INVALIDARG;
    subscribed.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_BusyStatus(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_LastRun(DATE*) override { return E_NOTIMPL; }

  std::u16string subscribed;
};

class CSubscribedTool : public CToolStandIn<CSubscribedTool, INQ2Tool> {};

// Writes tool records to a subscriber's mailslot as the tool would, each
// with the next sequence number.
class CToolRecords {
 public:
  explicit CToolRecords(const std::u16string& id)
      : m_slot(CreateFileW((u"\\\\.\\mailslot\\" + id).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           0, nullptr)) {}
  ~CToolRecords() {
    if (m_slot != INVALID_HANDLE_VALUE) CloseHandle(m_slot);
  }
  bool Send(uint32_t type, std::vector<uint32_t> payload = {}) { return SendNumbered(m_sequence++, type, payload); }
  bool SendNumbered(uint32_t sequence, uint32_t type, const std::vector<uint32_t>& payload) {
    std::vector<uint32_t> words{sequence, type};
    words.insert(words.end(), payload.begin(), payload.end());
    DWORD done = 0;
    return WriteFile(m_slot, words.data(), static_cast<DWORD>(words.size() * 4), &done, nullptr);
  }

 private:
  HANDLE m_slot;
  uint32_t m_sequence = 0;
};

// Records arrive on the listener's reader thread: wait for what they set.
bool WaitUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 2000 && !done(); ++i) Sleep(10);
  return done();
}

TEST(ToolOpListenerTest, AnEndCountsOnlyAfterAStart) {
  win::atl::CComObject<CSubscribedTool>* tool = nullptr;
  ASSERT_EQ(win::atl::CComObject<CSubscribedTool>::CreateInstance(&tool), S_OK);
  CComPtr<INQ2Tool> held(tool);

  CNQ2ToolOpListener listener;
  ASSERT_EQ(listener.Start(held), S_OK);
  EXPECT_EQ(tool->subscribed, listener.ConnectionId());
  EXPECT_TRUE(IsAcceptedSubscriberAddress(u"", listener.ConnectionId()));
  {
    // Records are read in order: once the start is seen, the end sent
    // before it has been read and not counted.
    CToolRecords records(listener.ConnectionId());
    ASSERT_TRUE(records.Send(1004));
    ASSERT_TRUE(records.Send(1001));
    ASSERT_TRUE(records.Send(1000));
    EXPECT_TRUE(WaitUntil([&] { return listener.IsStarted(); }));
    EXPECT_FALSE(listener.IsFinished());
    ASSERT_TRUE(records.Send(1001));
    ASSERT_TRUE(records.Send(1004));
    EXPECT_TRUE(WaitUntil([&] { return listener.IsFinished(); }));
  }
  EXPECT_EQ(listener.Stop(), S_OK);
  EXPECT_TRUE(tool->subscribed.empty());
  EXPECT_TRUE(listener.IsFinished()) << "the flag stays";

  // The state tools: phase 7 starts an analysis, phase 8 (stopped) ends it.
  CNQ2ToolOpListener phases;
  ASSERT_EQ(phases.Start(held), S_OK);
  CToolRecords records(phases.ConnectionId());
  ASSERT_TRUE(records.SendNumbered(0, 2000, {8}));  // an end before the start
  ASSERT_TRUE(records.SendNumbered(1, 2000, {3}));  // another tool's phase
  ASSERT_TRUE(records.SendNumbered(2, 2000, {}));   // too short for a phase
  ASSERT_TRUE(records.SendNumbered(3, 2000, {7}));
  EXPECT_TRUE(WaitUntil([&] { return phases.IsStarted(); }));
  EXPECT_FALSE(phases.IsFinished());
  ASSERT_TRUE(records.SendNumbered(6, 2000, {8}));
  EXPECT_TRUE(WaitUntil([&] { return phases.IsFinished(); }));
}

TEST(ToolOpListenerTest, RecordsOfAnotherAccountAreIgnored) {
  win::atl::CComObject<CSubscribedTool>* tool = nullptr;
  ASSERT_EQ(win::atl::CComObject<CSubscribedTool>::CreateInstance(&tool), S_OK);
  CComPtr<INQ2Tool> held(tool);
  CNQ2ToolOpListener listener;
  ASSERT_EQ(listener.Start(held), S_OK);
  const std::optional<OtherAccount> other = UnprivilegedAccount();
  if (!other) GTEST_SKIP() << "no unprivileged account";
  ::chmod(std::getenv("CALVORIX_PREFIX"), 0755);
  const std::string id = win::ToUtf8(listener.ConnectionId());
  const pid_t sender = SpawnHelper("AgentProbeClient.exe", {"--as-nobody", "send-records", id});
  EXPECT_EQ(WaitHelper(sender), 0);
  // A start of the agent's own account, read after whatever the other
  // account managed to send: had its end come through, the run would be
  // finished now.
  CToolRecords records(listener.ConnectionId());
  ASSERT_TRUE(records.SendNumbered(7, 1000, {}));
  EXPECT_TRUE(WaitUntil([&] { return listener.IsStarted(); }));
  EXPECT_FALSE(listener.IsFinished());
}

// A tool that never reports itself busy, counting the scheduled waits'
// polls of its status.
class CIdleTool : public CToolStandIn<CIdleTool, INQ2Tool> {
 public:
  HRESULT STDMETHODCALLTYPE get_BusyStatus(LONG* busy) override {
    ++polls;
    *busy = 0;
    return S_OK;
  }
  int polls = 0;
};

TEST(ToolOpListenerTest, AScheduledWaitEndsAtTheFirstIdlePollOnceTheListenerSawThePassEnd) {
  ASSERT_EQ(win::registry::SetDword(HKEY_LOCAL_MACHINE, kProductKey, u"TestSchedulerPollInterval", 1), 0);
  win::atl::CComObject<CIdleTool>* tool = nullptr;
  ASSERT_EQ(win::atl::CComObject<CIdleTool>::CreateInstance(&tool), S_OK);
  CComPtr<INQ2Tool> held(tool);

  // Without word of its end, an idle tool gets its eleven polls of grace.
  EXPECT_EQ(WaitForTool(u"Nightly", held, nullptr, kNoDeadline), S_OK);
  EXPECT_EQ(tool->polls, 12);

  CNQ2ToolOpListener listener;
  ASSERT_EQ(listener.Start(held), S_OK);
  CToolRecords records(listener.ConnectionId());
  ASSERT_TRUE(records.Send(1000));
  ASSERT_TRUE(records.Send(1004));
  ASSERT_TRUE(WaitUntil([&] { return listener.IsFinished(); }));
  tool->polls = 0;
  EXPECT_EQ(WaitForTool(u"Nightly", held, &listener, kNoDeadline), S_OK);
  EXPECT_EQ(tool->polls, 1);
  win::registry::DeleteValue(HKEY_LOCAL_MACHINE, kProductKey, u"TestSchedulerPollInterval");
}

// A registry cleaner in this process, standing for the cleaner's library.
class CRegCleanerStandIn : public CToolStandIn<CRegCleanerStandIn, INQ2RegCleaner> {
 public:
  HRESULT STDMETHODCALLTYPE RollBack() override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE IsRollBackAvailable(VARIANT_BOOL*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE BackUp(BSTR, BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE Restore(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_CleanOptions(LONG*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_CleanOptions(LONG) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_BackupPath(BSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE put_BackupPath(BSTR) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_DefaultBackupPath(BSTR*) override { return E_NOTIMPL; }
};

TEST(AgentObjectTest, AToolComesOnceItsClassIsThereAndIsTheSameForEveryRead) {
  CComPtr<INQ2AgentOp> agent = AgentObject();
  ASSERT_TRUE(agent);
  CComPtr<IDispatch> first;
  EXPECT_TRUE(FAILED(agent->get_RegCleaner(&first)));

  // The class comes (its library registered): the next read creates the
  // tool, every later read hands out that same tool.
  DWORD cookie = 0;
  IClassFactory* factory = new win::atl::CComClassFactory<CRegCleanerStandIn>();
  ASSERT_EQ(CoRegisterClassObject(CLSID_Nq2Cleaner, factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  factory->Release();
  ASSERT_EQ(agent->get_RegCleaner(&first), S_OK);
  CComPtr<IDispatch> second;
  ASSERT_EQ(agent->get_RegCleaner(&second), S_OK);
  CComPtr<IUnknown> one, two;
  first->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&one));
  second->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&two));
  EXPECT_EQ(one.get(), two.get());
  EXPECT_EQ(agent->get_RegCleaner(nullptr), E_POINTER);
  CoRevokeClassObject(cookie);
}

}  // namespace
