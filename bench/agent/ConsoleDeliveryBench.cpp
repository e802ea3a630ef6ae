// Delivery of statistics rows to a remote console, in a fresh machine of its
// own with a real kv_local.db holding N analysis rows (100,000 by default):
// the agent's delivery (reading the rows not yet delivered to the console,
// then booking every one of them in DeliveredRows) beside a plain SQLite
// insert of the same bookings with one prepared statement in one
// transaction; and the next report's read, which finds every row booked.
// The sides run in turns, several rounds each; printed: rows per second,
// the medians and the ratio.
//
//   console_delivery_bench [rows (100000)] [rounds (3)]
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "agent/data/ConsoleDelivery.h"
#include "bench/common/BenchRounds.h"
#include "common/localdb/LocalDatabase.h"
#include "kvdb/LocalSchema.h"
#include "kvdb/SqlBuilder.h"
#include "win/fs.h"
#include "win/registry.h"
#include "win/text.h"

namespace {

// Builds a throwaway machine in a temporary folder, fills its StatsAnalyze table and times three
// lambdas against that one database. main stores the database's host path in g_database before any
// helper runs, and each helper opens and closes its own connection to it. The sides depend on each
// other: the second expects the bookings another side has left, and the third books the row ids
// that the first one collected. One sticky flag gathers the failures and decides the exit code.
std::string g_database;

bool Run(sqlite3* db, const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

// After the first failure ok stays false, so the remaining rows and the COMMIT are skipped, and
// closing the connection rolls the open transaction back. The table is left either with all the
// rows or with none.
bool FillStatistics(int rows) {
  sqlite3* db = nullptr;
  if (sqlite3_open(g_database.c_str(), &db) != SQLITE_OK) return false;
  bool ok = Run(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  // With no column list, the fourteen values must match the table's columns in number and order.
  // Only the first, the row's identity, changes from row to row.
  ok = ok && sqlite3_prepare_v2(db,
                                "INSERT INTO StatsAnalyze VALUES(?, 'localhost', 'volume', 46000.5, 1e9, 1000, 10, "
                                "1e8, 5, 2.5, 0, 0, 1.5, 90)",
                                -1, &insert, nullptr) == SQLITE_OK;
  for (int i = 0; ok && i < rows; ++i) {
    const std::string id = win::ToUtf8(kvdb::CreateNewIdentity());
    // SQLITE_TRANSIENT makes SQLite copy the text, because the binding outlives id, which dies at
    // the end of each turn.
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    // SQLite refuses new bindings on a stepped statement until it is reset.
    sqlite3_reset(insert);
  }
  // Finalize comes before close, since sqlite3_close fails with SQLITE_BUSY while a statement is
  // still open. A null statement is accepted.
  sqlite3_finalize(insert);
  ok = ok && Run(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

// Called outside the timed lambdas, so the cost of the deletion is not measured.
void ClearBookings() {
  sqlite3* db = nullptr;
  if (sqlite3_open(g_database.c_str(), &db) == SQLITE_OK) Run(db, "DELETE FROM DeliveredRows");
  sqlite3_close(db);
}

// The same bookings as the delivery writes, the plain way.
bool PlainBookings(const std::vector<std::string>& row_ids) {
  sqlite3* db = nullptr;
  if (sqlite3_open(g_database.c_str(), &db) != SQLITE_OK) return false;
  sqlite3_stmt* insert = nullptr;
  bool ok = Run(db, "BEGIN") &&
            sqlite3_prepare_v2(db, "INSERT INTO DeliveredRows(DeliveredRowId, RowId, TargetComputer) VALUES(?, ?, ?)",
                               -1, &insert, nullptr) == SQLITE_OK;
  for (const std::string& row : row_ids) {
    if (!ok) break;
    const std::string id = win::ToUtf8(kvdb::CreateNewIdentity());
    sqlite3_bind_text(insert, 1, id.c_str(), -1, SQLITE_TRANSIENT);
    // SQLITE_STATIC avoids a copy here: row belongs to row_ids, which outlives the statement.
    sqlite3_bind_text(insert, 2, row.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 3, "CONSOLE", -1, SQLITE_STATIC);
    ok = sqlite3_step(insert) == SQLITE_DONE;
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  ok = ok && Run(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int rows = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;

  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/cvx-delivery-bench-XXXXXX";
  // mkdtemp replaces the X's in place, so from here on pattern names the real folder.
  if (!mkdtemp(pattern.data())) return 1;
  setenv("CALVORIX_PREFIX", pattern.c_str(), 1);
  std::filesystem::path host;
  // SQLite needs a path of the host system, so HostPathOf translates the local database's path.
  bool ready = win::registry::InitializeMachine() == 0 && win::fs::InitializeDrives() == 0 &&
               !nq2utils::GetProductDataFolder().empty() && win::fs::HostPathOf(nq2utils::GetLocalDbPath(), &host) == 0;
  if (ready) {
    g_database = host.string();
    std::filesystem::create_directories(host.parent_path());
    try {
      kvdb::EnsureLocalSchema(nq2utils::GetLocalDbPath());
    } catch (const kvdb::CDbError&) {
      ready = false;
    }
  }
  if (!ready || !FillStatistics(rows)) {
    std::fprintf(stderr, "could not set up the machine in %s (database %s)\n", pattern.c_str(), g_database.c_str());
    std::filesystem::remove_all(pattern);
    return 1;
  }

  std::printf("%d analysis rows delivered to one console, %d rounds\n", rows, rounds);
  benchcommon::PrintLoad();
  std::vector<std::string> ids;
  bool failed = false;
  const auto samples = benchcommon::Alternate(
      rounds, {[&] {
                 ClearBookings();
                 return benchcommon::Time([&] {
                   std::vector<StatsAnalyzeRow> read;
                   std::vector<std::u16string> read_ids;
                   // The || chain books the rows only after a successful read of exactly the
                   // expected number.
                   failed |= FAILED(ReadUndeliveredAnalyzeRows(u"Console", read, read_ids)) ||
                             read.size() != static_cast<size_t>(rows) ||
                             FAILED(MarkRowsDelivered(u"Console", read_ids));
                   // Filled on the first pass only and kept for the plain insert.
                   if (ids.empty())
                     for (const std::u16string& id : read_ids) ids.push_back(win::ToUtf8(id));
                 });
               },
               [&] {
                 return benchcommon::Time([&] {
                   std::vector<StatsAnalyzeRow> read;
                   std::vector<std::u16string> read_ids;
                   // The name differs in case from the delivery's "Console", so an empty result
                   // also shows that the bookings match regardless of case.
                   failed |= FAILED(ReadUndeliveredAnalyzeRows(u"console", read, read_ids)) || !read.empty();
                 });
               },
               [&] {
                 ClearBookings();
                 return benchcommon::Time([&] { failed |= !PlainBookings(ids); });
               }});
  if (failed) std::printf("a delivery failed or read the wrong rows\n");
  benchcommon::PrintSamples("delivery (read and book):", samples[0], "s");
  benchcommon::PrintSamples("next report's read (all booked):", samples[1], "s");
  benchcommon::PrintSamples("plain insert, one transaction:", samples[2], "s");
  std::printf("delivery:      %10.0f rows/s\n", rows / benchcommon::Median(samples[0]));
  std::printf("plain insert:  %10.0f rows/s\n", rows / benchcommon::Median(samples[2]));
  // This divides times, not rates: medians of 3 s and 1.5 s give 2.00, meaning delivery takes
  // twice as long.
  std::printf("ratio delivery / plain insert: %6.2f\n",
              benchcommon::Median(samples[0]) / benchcommon::Median(samples[2]));
  benchcommon::PrintLoad();
  std::filesystem::remove_all(pattern);
  return failed ? 1 : 0;
}
