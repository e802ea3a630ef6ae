// The remote console's requests as the agent answers them, in this process
// (the agent object registered here as the service registers it) against a
// real Nq2Engine.exe with FAT image drives and a real kv_local.db: schedule
// requests and the console's own schedules, the report and what it books,
// volume upkeep, configuration and drive requests.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>
#include <vector>

#include "Nq2Agent.h"
#include "agent/data/ConsoleRecords.h"
#include "agent/data/VolumeRows.h"
#include "agent/service/AgentOp.h"
#include "agent/service/ConsoleLogic.h"
#include "agent/service/scheduler/AgentEventLog.h"
#include "agent/service/scheduler/ScheduleList.h"
#include "common/bytes/ByteReader.h"
#include "common/bytes/ByteWriter.h"
#include "common/com/StringListVariant.h"
#include "tests/support/include/BuildTree.h"
#include "tests/system/EngineClientSupport.h"
#include "win/atl.h"
#include "win/com.h"
#include "win/eventlog.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

using namespace std::chrono_literals;
using win::atl::CComBSTR;
using win::atl::CComPtr;

[[maybe_unused]] ::testing::Environment* const g_environment = engineclient::AddMachineEnvironment("console");

std::string Q(const std::filesystem::path& path) { return "'" + path.string() + "'"; }

// A request record written as a console writes it.
class CRequest {
 public:
  CRequest(ConsoleRequestCode code, const std::u16string& console)
      : CRequest(static_cast<std::uint32_t>(code), console) {}
  // A code no request has.
  CRequest(std::uint32_t raw_code, const std::u16string& console) { U32(raw_code).Text(console); }
  CRequest& U32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
    return *this;
  }
  CRequest& F64(double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) m_bytes.push_back(static_cast<BYTE>(bits >> (8 * i)));
    return *this;
  }
  CRequest& U8(BYTE v) {
    m_bytes.push_back(v);
    return *this;
  }
  CRequest& Text(const std::u16string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    for (char16_t c : text) m_bytes.push_back(static_cast<BYTE>(c)), m_bytes.push_back(static_cast<BYTE>(c >> 8));
    return *this;
  }
  CRequest& NoValue(size_t bytes) {  // an optional field without a value
    U8(1);
    m_bytes.insert(m_bytes.end(), bytes, 0);
    return *this;
  }
  const std::vector<BYTE>& Bytes() const { return m_bytes; }

 private:
  std::vector<BYTE> m_bytes;
};

// One schedule item of a PutSchedule request.
struct Item {
  std::u16string name;
  double start;
  std::int32_t period;
};

CRequest PutSchedule(const std::u16string& name, std::int32_t kind, const std::vector<Item>& items) {
  CRequest r(ConsoleRequestCode::PutSchedule, u"PC");
  r.Text(name)
      .U8(0)
      .U32(static_cast<std::uint32_t>(kind))
      .Text(u"odon=1")
      .U32(static_cast<std::uint32_t>(items.size()));
  for (const Item& item : items) r.Text(item.name).F64(item.start).U32(item.period).U32(0).U32(0);
  return r;
}

CRequest Named(ConsoleRequestCode code, const std::u16string& name) {
  return std::move(CRequest(code, u"PC").Text(name));
}

std::vector<BYTE> Send(const CRequest& request) {
  CCControlLogic logic;
  SerialBuffer reply;
  logic.dispatch(request.Bytes(), reply);
  return reply;
}

std::int32_t ResultOf(const std::vector<BYTE>& reply) {
  std::int32_t result = 1;
  if (reply.size() >= 8) std::memcpy(&result, reply.data() + 4, 4);
  return result;
}

// The parts of a report the tests look at, decoded field by field.
struct Report {
  std::int32_t result = -1;
  ComputerRow computer;
  std::vector<nq2utils::VolumeRow> volumes;
  std::vector<std::u16string> statisticsIds;  // analysis, online, offline rows in order
  ConfigRow config;
  std::vector<ConsoleSchedule> schedules;
  std::vector<ConsoleScheduleItem> items;
  std::vector<ConsoleScheduleRuns> runs;
};

Report Decode(const std::vector<BYTE>& bytes) {
  Report report;
  CByteReader in(bytes.data(), bytes.size());
  std::uint32_t code = 0, count = 0;
  double d = 0;
  std::int32_t i = 0;
  std::u16string t;
  auto skip = [&](int texts, int numbers) {
    for (int n = 0; n < texts; ++n) EXPECT_TRUE(in.Text(&t));
    for (int n = 0; n < numbers; ++n) EXPECT_TRUE(in.F64(&d));
  };
  EXPECT_TRUE(in.U32(&code) && in.I32(&report.result));
  EXPECT_EQ(code, 20009u);
  ComputerRow& c = report.computer;
  EXPECT_TRUE(in.Text(&c.ComputerId) && in.Text(&c.ComputerName) && in.Text(&c.Domain) && in.Text(&c.IpAddress) &&
              in.I32(&c.Type) && in.I32(&c.Processor) && in.F64(&c.TotalSize) && in.F64(&c.FreeSpace) &&
              in.F64(&c.LastDefragged) && in.F64(&c.NextRun));
  EXPECT_TRUE(in.U32(&count));
  for (std::uint32_t n = 0; n < count; ++n) {
    nq2utils::VolumeRow v;
    EXPECT_TRUE(in.Text(&v.volumeId) && in.Text(&v.computerId) && in.Text(&v.volumeName) && in.Text(&v.fileSystem) &&
                in.U32(&v.clusterSize) && in.F64(&v.clusterCount) && in.F64(&v.freeClusters) &&
                in.F64(&v.lastDefragged) && in.F64(&v.nextRun));
    report.volumes.push_back(v);
  }
  for (int doubles : {11, 16, 7}) {
    EXPECT_TRUE(in.U32(&count));
    for (std::uint32_t n = 0; n < count; ++n) {
      EXPECT_TRUE(in.Text(&t));
      report.statisticsIds.push_back(t);
      skip(2, doubles);
    }
  }
  ConfigRow& g = report.config;
  EXPECT_TRUE(in.Text(&g.ConfigId) && in.Text(&g.ComputerId) && in.I32(&g.SchedulesFlags) &&
              in.I32(&g.ThrottlingFlags) && in.I32(&g.ProcessorPriority));
  EXPECT_TRUE(in.U32(&count));
  for (std::uint32_t n = 0; n < count; ++n) {
    ConsoleSchedule s;
    EXPECT_TRUE(in.Text(&s.Name) && in.I32(&s.Owner) && in.I32(&s.Disabled) && in.I32(&s.Kind) && in.Text(&s.Data));
    report.schedules.push_back(s);
  }
  EXPECT_TRUE(in.U32(&count));
  for (std::uint32_t n = 0; n < count; ++n) {
    ConsoleScheduleItem s;
    EXPECT_TRUE(in.Text(&s.ScheduleName) && in.I32(&s.Owner) && in.Text(&s.ItemName) && in.F64(&s.Start) && in.I32(&i));
    s.Period = static_cast<std::uint32_t>(i);
    skip(0, 0);
    EXPECT_TRUE(in.I32(&i) && in.I32(&i));
    report.items.push_back(s);
  }
  EXPECT_TRUE(in.U32(&count));
  for (std::uint32_t n = 0; n < count; ++n) {
    ConsoleScheduleRuns r;
    std::uint32_t times = 0;
    EXPECT_TRUE(in.Text(&r.ScheduleName) && in.Text(&r.ItemName) && in.U32(&times));
    for (std::uint32_t k = 0; k < times; ++k) {
      EXPECT_TRUE(in.F64(&d));
      r.RunTimes.push_back(d);
    }
    report.runs.push_back(r);
  }
  EXPECT_EQ(in.Left(), 0u);
  return report;
}

class ConsoleRequestsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    void* utilities = ::dlopen(BuildProgram("Nq2Utils.dll").c_str(), RTLD_NOW);
    ASSERT_NE(utilities, nullptr) << ::dlerror();
    auto register_server = reinterpret_cast<HRESULT (*)()>(::dlsym(utilities, "DllRegisterServer"));
    ASSERT_EQ(register_server ? register_server() : E_FAIL, S_OK);
    // The agent object as the service offers it: the handlers reach it
    // through COM activation.
    CComPtr<IClassFactory> factory;
    factory.Attach(MakeAgentOpFactory());
    ASSERT_EQ(CoRegisterClassObject(CLSID_NQ2Agent, factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &s_cookie), S_OK);
    // Two FAT drives of the engine.
    for (char letter : {'G', 'H'}) {
      const auto image = engineclient::Images() / (std::string(1, letter) + ".img");
      ASSERT_EQ(engineclient::Shell("mkfs.fat -C -F 16 -s 8 " + Q(image) + " 16384 >/dev/null && echo ok"), "ok\n");
      ASSERT_EQ(win::fs::AttachDrive(letter, image), 0u);
    }
  }
  static void TearDownTestSuite() { CoRevokeClassObject(s_cookie); }

  void SetUp() override {
    for (const char* table : {"Volumes", "StatsAnalyze", "StatsDefragOnline", "StatsDefragOffline", "DeliveredRows",
                              "DeliveredScheduleRuns", "Computers", "Configs"})
      engineclient::Sql(std::string("DELETE FROM ") + table + ";");
    ASSERT_EQ(CScheduleList::ChangeStore([](CScheduleList& list) {
                list.schedules.clear();
                list.runs.clear();
                return S_OK;
              }),
              S_OK);
  }
  static void Insert(const std::string& statement) {
    EXPECT_EQ(engineclient::Sql(statement + "; SELECT 'ok';"), "ok\n") << statement;
  }
  static CComPtr<INQ2Scheduler> Scheduler() {
    CComPtr<INQ2AgentOp> agent;
    CComPtr<INQ2SchedulerOp> scheduler;
    EXPECT_EQ(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_ALL), S_OK);
    if (agent) agent->get_SchedulerOp(&scheduler);
    return CComPtr<INQ2Scheduler>(scheduler);
  }
  static Report GetReport(const std::u16string& console, bool sent = true) {
    CCControlLogic logic;
    SerialBuffer reply;
    RpcReplyReceipt receipt;
    logic.dispatchWithReceipt(CRequest(ConsoleRequestCode::GetComputerReport, console).Bytes(), reply, receipt);
    if (receipt) receipt(sent);
    return Decode(reply);
  }

  static inline DWORD s_cookie = 0;
};

// The owner and item count of the schedule named exactly so; owner -1 when
// there is none.
std::pair<LONG, LONG> OwnerAndItems(INQ2Scheduler* scheduler, const std::u16string& wanted) {
  LONG count = 0, owner = -1, items = -1;
  scheduler->get_count(&count);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    scheduler->get_name(i, &name);
    if (name.str() != wanted) continue;
    scheduler->get_owner(i, &owner);
    scheduler->get_ItemCount(CComBSTR(wanted), &items);
  }
  return {owner, items};
}

TEST_F(ConsoleRequestsTest, TheConsoleChangesOnlyItsOwnSchedulesAndAFailedReplacementKeepsTheOld) {
  CComPtr<INQ2Scheduler> scheduler = Scheduler();
  ASSERT_TRUE(scheduler);
  ASSERT_EQ(scheduler->Create(CComBSTR(u"user"), 1, 401, CComBSTR(u"")), S_OK);
  ASSERT_EQ(scheduler->Create(CComBSTR(u"user2"), 1, 401, CComBSTR(u"")), S_OK);
  ASSERT_EQ(scheduler->AddItem(CComBSTR(u"user2"), CComBSTR(u"u"), 50000, 0, 0, 0), S_OK);

  // The record of the format's own example: abc does not exist.
  const std::vector<BYTE> delete_abc = {0x14, 0x27, 0, 0, 2, 0,    0, 0,    0x50, 0,    0x43,
                                        0,    3,    0, 0, 0, 0x61, 0, 0x62, 0,    0x63, 0};
  EXPECT_EQ(Send(CRequest(ConsoleRequestCode::DeleteSchedule, u"PC").Text(u"abc")),
            (std::vector<BYTE>{0x24, 0x4e, 0, 0, 0x57, 0, 0x07, 0x80}));
  {
    CCControlLogic logic;
    SerialBuffer reply;
    logic.dispatch(delete_abc, reply);
    EXPECT_EQ(reply, (std::vector<BYTE>{0x24, 0x4e, 0, 0, 0x57, 0, 0x07, 0x80}));
  }

  // A schedule the user made is not the console's to delete, disable, run
  // or rename away.
  for (ConsoleRequestCode code :
       {ConsoleRequestCode::DeleteSchedule, ConsoleRequestCode::DisableSchedule, ConsoleRequestCode::RunScheduleNow})
    EXPECT_EQ(ResultOf(Send(Named(code, u"user"))), E_INVALIDARG) << static_cast<std::uint32_t>(code);
  EXPECT_EQ(ResultOf(Send(CRequest(ConsoleRequestCode::RenameSchedule, u"PC").Text(u"user").Text(u"mine"))),
            E_INVALIDARG);
  EXPECT_EQ(OwnerAndItems(scheduler, u"user"), std::make_pair(LONG{1}, LONG{0}));
  // A replacement that cannot be made puts the user's schedule back as it
  // was, its owner and items included.
  EXPECT_EQ(ResultOf(Send(PutSchedule(u"user2", 505, {{u"x", 50000, 0}}))), E_INVALIDARG);
  EXPECT_EQ(OwnerAndItems(scheduler, u"user2"), std::make_pair(LONG{1}, LONG{1}));
  // PutSchedule replaces it whoever made it: the new one is the console's.
  EXPECT_EQ(ResultOf(Send(PutSchedule(u"user", 401, {}))), S_OK);
  EXPECT_EQ(OwnerAndItems(scheduler, u"user"), std::make_pair(LONG{4}, LONG{0}));
  ASSERT_EQ(scheduler->Delete(CComBSTR(u"user")), S_OK);
  ASSERT_EQ(scheduler->Create(CComBSTR(u"user"), 1, 401, CComBSTR(u"")), S_OK);

  // The console's own: items stored by name, a later one of a name winning.
  EXPECT_EQ(ResultOf(Send(PutSchedule(u"con", 401, {{u"b", 50000, 0}, {u"a", 50000, 3600}, {u"b", 50001, 0}}))), 0);
  CComBSTR first;
  LONG items = 0;
  DATE start = 0;
  ASSERT_EQ(scheduler->get_ItemCount(CComBSTR(u"con"), &items), S_OK);
  EXPECT_EQ(items, 2);
  ASSERT_EQ(scheduler->get_ItemStart(CComBSTR(u"con"), CComBSTR(u"b"), &start), S_OK);
  EXPECT_EQ(start, 50001);

  // A replacement that cannot be made (a QuietWatch schedule takes no
  // items) leaves the old schedule as it was.
  EXPECT_EQ(ResultOf(Send(PutSchedule(u"con", 505, {{u"x", 50000, 0}}))), E_INVALIDARG);
  LONG index = -1, count = 0, kind = 0;
  ASSERT_EQ(scheduler->get_count(&count), S_OK);
  for (LONG i = 0; i < count; ++i) {
    CComBSTR name;
    scheduler->get_name(i, &name);
    if (name.str() == u"con") index = i;
  }
  ASSERT_GE(index, 0);
  ASSERT_EQ(scheduler->get_Type(index, &kind), S_OK);
  EXPECT_EQ(kind, 401);
  ASSERT_EQ(scheduler->get_ItemCount(CComBSTR(u"con"), &items), S_OK);
  EXPECT_EQ(items, 2);

  // Disabling twice: the second is the scheduler's "already so".
  EXPECT_EQ(ResultOf(Send(Named(ConsoleRequestCode::DisableSchedule, u"con"))), S_OK);
  EXPECT_EQ(ResultOf(Send(Named(ConsoleRequestCode::DisableSchedule, u"con"))), S_FALSE);
  EXPECT_EQ(ResultOf(Send(Named(ConsoleRequestCode::EnableSchedule, u"con"))), S_OK);
  // Another letter case passes the owner test, then the scheduler's exact
  // look-up refuses it.
  EXPECT_EQ(ResultOf(Send(Named(ConsoleRequestCode::DeleteSchedule, u"CON"))), E_INVALIDARG);
  auto rename = [](const std::u16string& from, const std::u16string& to) {
    return ResultOf(Send(CRequest(ConsoleRequestCode::RenameSchedule, u"PC").Text(from).Text(to)));
  };
  EXPECT_EQ(rename(u"con", u"con2"), S_OK);
  // Onto an existing name only the old name's owner counts: the scheduler
  // replaces whatever has the new name, the user's schedule too.
  ASSERT_EQ(ResultOf(Send(PutSchedule(u"other", 401, {{u"x", 50000, 0}}))), 0);
  EXPECT_EQ(rename(u"con2", u"user"), S_OK);
  EXPECT_EQ(OwnerAndItems(scheduler, u"user"), std::make_pair(LONG{4}, LONG{2}));
  EXPECT_EQ(rename(u"user", u"con2"), S_OK);
  EXPECT_EQ(rename(u"other", u"con2"), S_OK);
  ASSERT_EQ(scheduler->get_ItemCount(CComBSTR(u"con2"), &items), S_OK);
  EXPECT_EQ(items, 1) << "the renamed schedule's one item";
  EXPECT_EQ(scheduler->get_ItemCount(CComBSTR(u"other"), &items), E_INVALIDARG);
  EXPECT_EQ(Send(Named(ConsoleRequestCode::DeleteSchedule, u"con2")),
            (std::vector<BYTE>{0x24, 0x4e, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(scheduler->get_ItemCount(CComBSTR(u"con2"), &items), E_INVALIDARG);
}

// Consoles served at once, each putting and deleting schedules of its own
// names while the others change the list: no request is refused because
// another console's change moved the schedules around, and none is lost.
TEST_F(ConsoleRequestsTest, ConcurrentConsolesEachSeeTheOthersChangesAndNoneIsRefused) {
  CComPtr<INQ2Scheduler> scheduler = Scheduler();
  ASSERT_TRUE(scheduler);
  ASSERT_EQ(scheduler->Create(CComBSTR(u"user"), 1, 401, CComBSTR(u"")), S_OK);
  constexpr int kConsoles = 4;
  constexpr int kRounds = 80;
  std::vector<std::vector<std::string>> failures(kConsoles);
  std::vector<std::thread> consoles;
  for (int c = 0; c < kConsoles; ++c) {
    consoles.emplace_back([c, &failures] {
      const std::u16string prefix = u"console" + win::FromUtf8(std::to_string(c)) + u"-";
      for (int round = 0; round < kRounds; ++round) {
        // Names that sort before, between and after the other consoles'.
        const std::u16string name = (round % 2 ? u"a" : u"z") + prefix + win::FromUtf8(std::to_string(round));
        const std::int32_t put = ResultOf(Send(PutSchedule(name, 401, {{u"i", 50000, 0}})));
        const std::int32_t deleted = ResultOf(Send(Named(ConsoleRequestCode::DeleteSchedule, name)));
        if (put != S_OK || deleted != S_OK)
          failures[c].push_back(win::ToUtf8(name) + ": put " + std::to_string(put) + ", delete " +
                                std::to_string(deleted));
      }
    });
  }
  for (std::thread& console : consoles) console.join();
  for (int c = 0; c < kConsoles; ++c) EXPECT_TRUE(failures[c].empty()) << ::testing::PrintToString(failures[c]);
  CScheduleList left;
  ASSERT_EQ(left.Load(), S_OK);
  std::vector<std::u16string> names;
  for (const auto& [name, schedule] : left.schedules) names.push_back(name);
  EXPECT_EQ(names, std::vector<std::u16string>{u"user"});
}

// A log database that takes connections and never answers (a server's
// socket nobody reads) neither keeps the console from answering nor goes
// untold: its failure is written once to the event log, and the agent's
// log writer goes on.
TEST_F(ConsoleRequestsTest, ASilentLogDatabaseNeitherStallsTheConsoleNorGoesUntold) {
  const std::string driver = CALVORIX_POSTGRES_ODBC_DRIVER;
  if (driver.find("NOTFOUND") != std::string::npos) GTEST_SKIP() << "no PostgreSQL ODBC driver";
  char folder_template[] = "/tmp/cvx-silent-db-XXXXXX";
  ASSERT_NE(::mkdtemp(folder_template), nullptr);
  const std::string folder = folder_template, socket_path = folder + "/.s.PGSQL.5432";
  const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(server, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(server, 64), 0);  // connections complete in the backlog; none is ever read

  auto told = [] {
    size_t count = 0;
    for (const auto& entry : win::eventlog::ReadLog(u"Application"))
      if (entry.source == u"Nq2Agent" && !entry.strings.empty() &&
          entry.strings[0].find(u"cannot be written to the log database") != std::u16string::npos)
        ++count;
    return count;
  };
  const size_t told_before = told();
  const std::u16string connection = u"ADO:DRIVER=" + win::FromUtf8(driver) + u";Servername=" + win::FromUtf8(folder) +
                                    u";Port=5432;Database=logs;Username=calvorix";
  std::vector<BYTE> settings = {15, 0, 0, 0, 3, 0, 0, 0, 2, 0, 0, 0, 0, 0};
  const DWORD count = static_cast<DWORD>((connection.size() + 1) * 2);
  for (int i = 0; i < 4; ++i) settings.push_back(static_cast<BYTE>(count >> (8 * i)));
  for (char16_t unit : connection + u'\0') settings.push_back(BYTE(unit)), settings.push_back(BYTE(unit >> 8));
  const std::u16string product = u"Software\\Ostrel\\Calvorix\\2.0";
  ASSERT_EQ(win::registry::SetBinary(HKEY_LOCAL_MACHINE, product, u"LogSettings", settings.data(), settings.size()),
            ERROR_SUCCESS);

  // Each change is logged; every request is answered all the same.
  EXPECT_EQ(ResultOf(Send(PutSchedule(u"silent", 401, {{u"i", 50000, 0}}))), S_OK);
  EXPECT_EQ(ResultOf(Send(PutSchedule(u"silent", 401, {{u"j", 50000, 0}}))), S_OK);
  EXPECT_EQ(ResultOf(Send(Named(ConsoleRequestCode::DisableSchedule, u"silent"))), S_OK);
  // The writer gives the database up and tells it, once.
  const auto limit = std::chrono::steady_clock::now() + std::chrono::minutes(4);
  while (told() == told_before && std::chrono::steady_clock::now() < limit)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(told(), told_before + 1);
  EXPECT_EQ(ResultOf(Send(Named(ConsoleRequestCode::DeleteSchedule, u"silent"))), S_OK);
  // Nothing is left waiting: every entry queued so far gets written.
  FlushAgentEventLog();
  EXPECT_EQ(told(), told_before + 1);

  ASSERT_EQ(win::registry::DeleteValue(HKEY_LOCAL_MACHINE, product, u"LogSettings"), ERROR_SUCCESS);
  ::close(server);
  ::unlink(socket_path.c_str());
  ::rmdir(folder.c_str());
}

TEST_F(ConsoleRequestsTest, AReportDeliversEachRowOnceToEachConsoleAndOnlyOnceItWasSent) {
  Insert("INSERT INTO Computers(ComputerId, ComputerName, Domain, Type) VALUES('localhost', 'HOST', '', 1)");
  Insert(
      "INSERT INTO StatsAnalyze(StatsAnalyzeId, ComputerId, VolumeId, StatsDate) VALUES('a1', 'localhost', 'v', 1),"
      " ('a2', 'other', 'w', 2)");
  Insert("INSERT INTO StatsDefragOnline(StatsDefragOnlineId, VolumeId) VALUES('o1', 'v')");
  Insert("INSERT INTO StatsDefragOffline(StatsDefragOfflineId, VolumeId) VALUES('f1', 'v')");
  ASSERT_EQ(ResultOf(Send(PutSchedule(u"con", 401, {{u"i", 50000, 0}}))), 0);
  ASSERT_EQ(CScheduleList::ChangeStore([](CScheduleList& list) {
              list.AddRun(u"con", u"i", 45000.5);
              list.AddRun(u"con", u"i", 45001.5);
              return S_OK;
            }),
            S_OK);

  const std::vector<std::u16string> all = {u"a1", u"a2", u"o1", u"f1"};
  // Not sent (the connection dropped): nothing is booked.
  Report report = GetReport(u"PC", false);
  ASSERT_EQ(report.result, 0);
  EXPECT_EQ(report.computer.Domain, u"WORKGROUP");
  EXPECT_EQ(report.computer.ComputerName, u"HOST");
  EXPECT_EQ(report.config.ComputerId, u"localhost") << "made from the agent's settings";
  EXPECT_EQ(report.statisticsIds, all);
  ASSERT_EQ(report.runs.size(), 1u);
  EXPECT_EQ(report.runs[0].RunTimes, (std::vector<double>{45000.5, 45001.5}));
  ASSERT_EQ(report.schedules.size(), 1u);
  EXPECT_EQ(report.schedules[0].Owner, 4);
  ASSERT_EQ(report.items.size(), 1u);

  report = GetReport(u"PC");
  EXPECT_EQ(report.statisticsIds, all);
  EXPECT_EQ(report.runs.size(), 1u);
  // Sent: the same console in another letter case gets none of them again,
  // but still the schedules; another console gets them all.
  report = GetReport(u"pc");
  ASSERT_EQ(report.result, 0);
  EXPECT_TRUE(report.statisticsIds.empty());
  EXPECT_TRUE(report.runs.empty());
  EXPECT_EQ(report.schedules.size(), 1u);
  EXPECT_EQ(GetReport(u"Other").statisticsIds, all);
  EXPECT_EQ(engineclient::Sql("SELECT COUNT(*) FROM DeliveredRows;"), "8\n");

  // A run after the delivery is new to the console.
  ASSERT_EQ(CScheduleList::ChangeStore([](CScheduleList& list) {
              list.AddRun(u"con", u"i", 45002.5);
              return S_OK;
            }),
            S_OK);
  report = GetReport(u"PC");
  ASSERT_EQ(report.runs.size(), 1u);
  EXPECT_EQ(report.runs[0].RunTimes, (std::vector<double>{45002.5}));

  // Two reports of one console at once carry each row once between them.
  Insert("INSERT INTO StatsAnalyze(StatsAnalyzeId) VALUES('a3')");
  Report one, two;
  std::thread other([&] { one = GetReport(u"PC"); });
  two = GetReport(u"pC");
  other.join();
  EXPECT_EQ(one.statisticsIds.size() + two.statisticsIds.size(), 1u);
}

TEST_F(ConsoleRequestsTest, RunTimesComeInHistoryOrderAndAFailedBookingKeepsTheEarlierOnes) {
  Insert("INSERT INTO Computers(ComputerId, ComputerName) VALUES('localhost', 'HOST')");
  Insert("INSERT INTO StatsAnalyze(StatsAnalyzeId) VALUES('a1'), ('a2'), ('a3')");
  ASSERT_EQ(ResultOf(Send(PutSchedule(u"con", 401, {{u"i", 50000, 0}}))), 0);
  ASSERT_EQ(CScheduleList::ChangeStore([](CScheduleList& list) {
              for (double when : {45001.5, 45000.5, 45001.5}) list.AddRun(u"con", u"i", when);
              return S_OK;
            }),
            S_OK);
  // The second row's booking fails: the first stays booked.
  Insert(
      "CREATE TRIGGER RefuseA2 BEFORE INSERT ON DeliveredRows WHEN NEW.RowId = 'a2' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  Report report = GetReport(u"PC");
  ASSERT_EQ(report.runs.size(), 1u);
  EXPECT_EQ(report.runs[0].RunTimes, (std::vector<double>{45001.5, 45000.5, 45001.5}));
  EXPECT_EQ(report.statisticsIds, (std::vector<std::u16string>{u"a1", u"a2", u"a3"}));
  Insert("DROP TRIGGER RefuseA2");
  EXPECT_EQ(engineclient::Sql("SELECT RowId FROM DeliveredRows;"), "a1\n");
  report = GetReport(u"PC");
  EXPECT_EQ(report.statisticsIds, (std::vector<std::u16string>{u"a2", u"a3"}));
  EXPECT_TRUE(GetReport(u"PC").statisticsIds.empty());
}

TEST_F(ConsoleRequestsTest, AReportAboveTheRecordLimitLeavesRowsForTheNextOneAndLosesNone) {
  Insert("INSERT INTO Computers(ComputerId, ComputerName) VALUES('localhost', 'HOST')");
  // 20,000 rows of about 300 bytes each: more than one record may carry.
  Insert(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
      "INSERT INTO StatsAnalyze(StatsAnalyzeId, ComputerId, VolumeId) SELECT printf('%036d', i), "
      "'localhost', 'vvvvvvvv-vvvv-vvvv-vvvv-vvvvvvvvvvvv' FROM n");
  std::set<std::u16string> delivered;
  size_t reports = 0;
  for (;;) {
    CCControlLogic logic;
    SerialBuffer reply;
    RpcReplyReceipt receipt;
    logic.dispatchWithReceipt(CRequest(ConsoleRequestCode::GetComputerReport, u"PC").Bytes(), reply, receipt);
    ASSERT_LE(reply.size(), 4u << 20);
    if (receipt) receipt(true);
    const Report report = Decode(reply);
    ASSERT_EQ(report.result, 0);
    if (report.statisticsIds.empty()) break;
    for (const auto& id : report.statisticsIds) EXPECT_TRUE(delivered.insert(id).second) << "delivered twice";
    ASSERT_LT(++reports, 5u);
  }
  EXPECT_GE(reports, 2u);
  EXPECT_EQ(delivered.size(), 20000u);
}

TEST_F(ConsoleRequestsTest, VolumeUpkeepDeletesOnlyWhatHasSurelyVanished) {
  // Every delete is written down in order.
  Insert("CREATE TABLE IF NOT EXISTS DeleteLog(Seq INTEGER PRIMARY KEY, Tab TEXT, Id TEXT)");
  Insert("DELETE FROM DeleteLog");
  for (const char* table : {"StatsAnalyze", "StatsDefragOffline", "StatsDefragOnline", "Volumes"})
    Insert(std::string("CREATE TRIGGER IF NOT EXISTS Log") + table + " AFTER DELETE ON " + table +
           " BEGIN INSERT INTO DeleteLog(Tab, Id) VALUES('" + table + "', old.VolumeId); END");
  auto fill = [] {
    Insert("DELETE FROM Volumes");
    Insert(
        "INSERT INTO Volumes(VolumeId, ComputerId, VolumeName) VALUES('vg', 'localhost', 'g:\\'),"
        " ('vh', 'localhost', 'H:\\'), ('gone', 'localhost', 'Q:\\'), ('far', 'other', 'Z:\\')");
    for (const char* table : {"StatsAnalyze", "StatsDefragOnline", "StatsDefragOffline"})
      Insert(std::string("INSERT INTO ") + table + "(" + table + "Id, VolumeId) VALUES('" + table + "-gone', 'gone')," +
             " ('" + table + "-vg', 'vg')");
  };
  fill();
  EngineVolumeNames names;
  ASSERT_EQ(GetEngineVolumeNames(names), S_OK);
  ASSERT_TRUE(names.complete);
  ASSERT_TRUE(names.names.count(u"G:\\"));

  // A drive that could not be read, or no drive at all: nothing goes.
  EngineVolumeNames partial = names;
  partial.complete = false;
  std::vector<nq2utils::VolumeRow> kept;
  EXPECT_EQ(ReconcileVolumeRows(partial, kept), S_FALSE);
  EXPECT_EQ(ReconcileVolumeRows(EngineVolumeNames{}, kept), S_FALSE);
  EXPECT_EQ(engineclient::Sql("SELECT COUNT(*) FROM Volumes; SELECT COUNT(*) FROM DeleteLog;"), "4\n0\n");

  // All read: the vanished volume goes with its statistics, in order, the
  // name in another case is kept, another computer's row is not looked at.
  kept.clear();
  ASSERT_EQ(ReconcileVolumeRows(names, kept), names.names.size() == 2 ? S_OK : S_FALSE);
  EXPECT_EQ(engineclient::Sql("SELECT Tab || ' ' || Id FROM DeleteLog ORDER BY Seq;"),
            "StatsAnalyze gone\nStatsDefragOffline gone\nStatsDefragOnline gone\nVolumes gone\n");
  EXPECT_EQ(engineclient::Sql("SELECT VolumeId FROM Volumes ORDER BY VolumeId;"), "far\nvg\nvh\n");
  EXPECT_EQ(engineclient::Sql("SELECT COUNT(*) FROM StatsAnalyze;"), "1\n");
  std::set<std::u16string> kept_ids;
  for (const nq2utils::VolumeRow& row : kept) kept_ids.insert(row.volumeId);
  EXPECT_EQ(kept_ids, (std::set<std::u16string>{u"vg", u"vh"}));

  // The report: stored rows when they cover every drive, else rows made
  // from the engine with fresh identities.
  Report report = GetReport(u"PC");
  ASSERT_EQ(report.result, 0);
  if (names.names.size() == 2) {
    EXPECT_EQ(report.volumes.size(), 2u);
  } else {
    EXPECT_EQ(report.volumes.size(), names.names.size());
    for (const nq2utils::VolumeRow& row : report.volumes) {
      EXPECT_EQ(row.computerId, u"localhost");
      EXPECT_EQ(row.volumeId.size(), 36u);
      EXPECT_GT(row.clusterCount, 0);
    }
  }
  for (const char* table : {"StatsAnalyze", "StatsDefragOffline", "StatsDefragOnline", "Volumes"})
    Insert(std::string("DROP TRIGGER Log") + table);
}

TEST_F(ConsoleRequestsTest, ConfigurationReachesEveryDriveByItsPrefix) {
  // Beside the FAT drives a drive over a host folder, which has no volume
  // the boot-time pass could work on.
  const std::filesystem::path folder = engineclient::Images() / "folder-k";
  std::filesystem::create_directories(folder);
  ASSERT_EQ(win::fs::AttachDrive('K', folder), 0u);
  CRequest request(ConsoleRequestCode::ApplyConfiguration, u"PC");
  for (int field = 1; field <= 15; ++field) {
    if (field == 6)
      request.NoValue(8);
    else if (field >= 7 && field <= 10)
      request.NoValue(4);  // an empty text
    else if (field == 13)
      request.NoValue(1);
    else
      request.NoValue(4);
  }
  request.NoValue(4).NoValue(4);
  request.U8(0).U8(0);  // ZeroFreeSpacePackingFactor: false
  request.NoValue(4);
  request.U8(0).U32(2);                                                         // OfflineDefragFlags 2
  request.U8(0).U8(1);                                                          // BootTimeDefrag
  request.U8(0).U32(3).Text(u"g:\\keep").Text(u"H:\\other").Text(u"G:\\also");  // ExcludedFilesReplace
  request.U8(0).U32(1).Text(u"g:\\ignored");                                    // ExcludedFilesAdd
  // Applied everywhere, but the boot-time pass is not scheduled on every
  // drive: S_FALSE.
  EXPECT_EQ(Send(request), (std::vector<BYTE>{0x22, 0x4e, 0, 0, 1, 0, 0, 0}));

  CComPtr<IDriveManager> manager;
  ASSERT_EQ(manager.CoCreateInstance(CLSID_DriveManager, nullptr, CLSCTX_LOCAL_SERVER), S_OK);
  // The folder drive took the other settings and saved them, without the
  // pass or the flag that would schedule it again at each service start.
  {
    CComPtr<IDrive> k;
    ASSERT_EQ(manager->GetDrive(CComBSTR(engineclient::VolumeOf('K')), &k), S_OK);
    ULONG flags = 0;
    EXPECT_EQ(k->get_OfflineDefragFlags(&flags), S_OK);
    EXPECT_EQ(flags, 2u);
    VARIANT_BOOL scheduled = VARIANT_TRUE;
    EXPECT_EQ(manager->GetBootTimeDefragStatus(k, &scheduled), S_OK);
    EXPECT_EQ(scheduled, VARIANT_FALSE);
  }
  ASSERT_EQ(win::fs::DetachDrive('K'), 0u);
  auto excluded = [&](char letter) {
    CComPtr<IDrive> drive;
    EXPECT_EQ(manager->GetDrive(CComBSTR(engineclient::VolumeOf(letter)), &drive), S_OK);
    VARIANT names;
    VariantInit(&names);
    std::vector<std::u16string> list;
    if (drive && SUCCEEDED(drive->get_ExcludedFilesAndDirs(&names))) VariantToStringList(names, list);
    VariantClear(&names);
    ULONG flags = 0;
    if (drive) drive->get_OfflineDefragFlags(&flags);
    VARIANT_BOOL scheduled = VARIANT_FALSE;
    if (drive) manager->GetBootTimeDefragStatus(drive, &scheduled);
    EXPECT_EQ(flags, 10u) << letter;
    EXPECT_EQ(scheduled, VARIANT_TRUE) << letter;
    return list;
  };
  EXPECT_EQ(excluded('G'), (std::vector<std::u16string>{u"g:\\keep", u"G:\\also"}));
  EXPECT_EQ(excluded('H'), (std::vector<std::u16string>{u"H:\\other"}));

  // Adding: an entry differing only in case is another entry.
  CRequest add(ConsoleRequestCode::ApplyConfiguration, u"PC");
  for (int field = 1; field <= 22; ++field) {
    if (field == 6)
      add.NoValue(8);
    else if ((field >= 7 && field <= 10) || field == 22)
      add.NoValue(4);
    else if (field == 13 || field == 18 || field == 21)
      add.NoValue(1);
    else
      add.NoValue(4);
  }
  add.U8(0).U32(2).Text(u"G:\\KEEP").Text(u"g:\\keep");
  // BootTimeDefrag false is given nowhere: the drives stay scheduled.
  EXPECT_EQ(ResultOf(Send(add)), 0);
  EXPECT_EQ(excluded('G'), (std::vector<std::u16string>{u"g:\\keep", u"G:\\also", u"G:\\KEEP"}));
}

TEST_F(ConsoleRequestsTest, DriveRequestsReachTheEngine) {
  const std::vector<BYTE> status = Send(CRequest(ConsoleRequestCode::GetDriveStatus, u"PC"));
  CByteReader in(status.data(), status.size());
  std::uint32_t code = 0, count = 0;
  std::int32_t result = -1;
  ASSERT_TRUE(in.U32(&code) && in.I32(&result) && in.U32(&count));
  EXPECT_EQ(code, 20010u);
  EXPECT_EQ(result, 0);
  bool listed = false;
  for (std::uint32_t n = 0; n < count; ++n) {
    std::u16string name;
    std::int32_t state = -1;
    ASSERT_TRUE(in.Text(&name) && in.I32(&state));
    listed = listed || name == u"G:\\";
  }
  EXPECT_TRUE(listed);

  auto defrag = [](const std::u16string& drive) {
    return ResultOf(Send(std::move(CRequest(ConsoleRequestCode::StartDefragOnline, u"PC").Text(drive).U32(1))));
  };
  auto stop = [](const std::u16string& drive) {
    return ResultOf(Send(std::move(CRequest(ConsoleRequestCode::StopDrive, u"PC").Text(drive))));
  };
  EXPECT_EQ(stop(u"h"), S_FALSE) << "an idle drive";
  EXPECT_EQ(defrag(u"q:"), E_INVALIDARG);
  EXPECT_EQ(stop(u"Q:\\"), E_INVALIDARG);
  EXPECT_EQ(defrag(u"g"), S_OK);
  const std::int32_t stopped = stop(u"G:");
  EXPECT_TRUE(stopped == S_OK || stopped == S_FALSE) << stopped;
  EXPECT_EQ(Send(CRequest(ConsoleRequestCode::StopAllDrives, u"PC")),
            (std::vector<BYTE>{0x2d, 0x4e, 0, 0, 0, 0, 0, 0}));
  // Not a request: no response at all.
  EXPECT_TRUE(Send(CRequest(10014, u"PC")).empty());
  EXPECT_TRUE(Send(CRequest(20002, u"PC")).empty());
}

}  // namespace
