// A page of the agent's log: 600 entries unpacked from the agent's answer
// tree with five value reads each (every read a round trip to the agent),
// beside the same answer fetched once in serialized form and read from a
// tree in this process (how the program's agent client reads a page), and the same rows read once straight from the
// database file with SQLite, the independent baseline. Against the real agent service of a test machine, over rows
// seeded into its local database.
//
//   agent_log_paging_bench [entries] [rounds]     (600 entries, 5 rounds)
#include <sqlite3.h>
#include <QApplication>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Nq2Agent.h"
#include "bench/common/BenchRounds.h"
#include "gui/clients/AgentHistory.h"
#include "gui/testsupport/GuiTestMachine.h"
#include "win/atl.h"
#include "win/com.h"

using win::atl::CComBSTR;
using win::atl::CComPtr;

namespace {

bool Seed(const std::string& database, int entries) {
  const std::string sql =
      "INSERT OR IGNORE INTO Computers(ComputerId, ComputerName) VALUES('bench', 'BENCH');"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(entries) +
      ") INSERT INTO Logs(LogId, ComputerId, LogTime, Source, EventType, EventId, Message) "
      "SELECT 'bench' || i, 'bench', 40000 + i / 1000.0, 'Bench', 4, i, 'Entry number ' || i FROM n;";
  const std::string command = "sqlite3 -cmd '.timeout 10000' '" + database + "' \"" + sql + "\"";
  return std::system(command.c_str()) == 0;
}

// The page as the agent's query selects it, read with SQLite alone; the
// number of rows read.
int ReadWithSqlite(const std::string& database, int entries) {
  sqlite3* db = nullptr;
  int rows = 0;
  if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 10000);
    sqlite3_stmt* statement = nullptr;
    const std::string sql =
        "SELECT Computers.ComputerName, Logs.LogTime, Logs.Source, Logs.EventType, Logs.EventId, Logs.Message "
        "FROM Computers INNER JOIN Logs ON Computers.ComputerId = Logs.ComputerId "
        "WHERE Logs.LogTime <= 2958465.0 AND Logs.LogTime >= 0.0 ORDER BY Logs.LogTime, Logs.rowid LIMIT 0," +
        std::to_string(entries);
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK) {
      std::vector<AgentLogEntry> page;
      while (sqlite3_step(statement) == SQLITE_ROW) {
        AgentLogEntry entry;
        entry.LogTime = sqlite3_column_double(statement, 1);
        const auto* source = static_cast<const char16_t*>(sqlite3_column_text16(statement, 2));
        entry.Source = source ? source : u"";
        entry.EventType = sqlite3_column_int(statement, 3);
        entry.EventId = sqlite3_column_int(statement, 4);
        const auto* message = static_cast<const char16_t*>(sqlite3_column_text16(statement, 5));
        entry.Message = message ? message : u"";
        page.push_back(std::move(entry));
      }
      rows = static_cast<int>(page.size());
    }
    sqlite3_finalize(statement);
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  const int entries = argc > 1 ? std::atoi(argv[1]) : 600;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  // No screen is needed: the application object only carries the event loop.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  CGuiTestMachine machine("logbench");
  if (const std::string failed = machine.Start(); !failed.empty()) {
    std::fprintf(stderr, "test machine: %s\n", failed.c_str());
    return 1;
  }
  if (!Seed(machine.DatabasePath(), entries)) {
    std::fprintf(stderr, "seeding the log failed\n");
    return 1;
  }
  CComPtr<INQ2AgentOp> agent;
  if (FAILED(agent.CoCreateInstance(CLSID_NQ2Agent, nullptr, CLSCTX_LOCAL_SERVER))) {
    std::fprintf(stderr, "no agent\n");
    return 1;
  }
  auto read_page = [&](CComPtr<INQ2AbstractData>& tree) {
    return agent->ReadLocalDbLog(0.0, 2958465.0, entries, 0, &tree);
  };
  int read = 0;
  auto by_values = [&] {
    return benchcommon::Time([&] {
      CComPtr<INQ2AbstractData> tree;
      std::vector<AgentLogEntry> page;
      int total = 0;
      if (SUCCEEDED(read_page(tree))) UnpackLog(tree, page, total);
      read = static_cast<int>(page.size());
    });
  };
  auto batched = [&] {
    return benchcommon::Time([&] {
      CComPtr<INQ2AbstractData> tree, local;
      CComBSTR text;
      std::vector<AgentLogEntry> page;
      int total = 0;
      if (SUCCEEDED(read_page(tree)) && SUCCEEDED(tree->GetSerializedData(&text)) &&
          SUCCEEDED(local.CoCreateInstance(CLSID_NQ2AbstractData, nullptr, CLSCTX_INPROC_SERVER)) &&
          SUCCEEDED(local->LoadFromSerializedData(text)))
        UnpackLog(local, page, total);
    });
  };
  int read_directly = 0;
  auto with_sqlite = [&] {
    return benchcommon::Time([&] { read_directly = ReadWithSqlite(machine.DatabasePath(), entries); });
  };
  const auto samples = benchcommon::Alternate(rounds, {by_values, batched, with_sqlite});
  std::printf("log page of %d entries (%d read)\n", entries, read);
  benchcommon::PrintSamples("five value reads per entry", samples[0], "ms", 1000);
  benchcommon::PrintSamples("one serialized read", samples[1], "ms", 1000);
  benchcommon::PrintSamples("one read with sqlite3 (baseline)", samples[2], "ms", 1000);
  std::printf("rows read with sqlite3: %d\n", read_directly);
  std::printf("ratio value reads / serialized read: %.2f\n",
              benchcommon::Median(samples[0]) / benchcommon::Median(samples[1]));
  std::printf("ratio value reads / sqlite3: %.2f\n", benchcommon::Median(samples[0]) / benchcommon::Median(samples[2]));
  std::printf("ratio serialized read / sqlite3: %.2f\n",
              benchcommon::Median(samples[1]) / benchcommon::Median(samples[2]));
  benchcommon::PrintLoad();
  return 0;
}
