// A second process for the database library's tests. Commands:
//   insert <database> <writer> <count> <batch>: adds <count> rows to the
//     table Logs through its own connection, <batch> rows per transaction
//     (1: one Execute each, no transaction); exit code 0 when every row went
//     in, 1 after a database error (printed).
//   hold <database>: begins a transaction, adds one row, prints "holding"
//     and waits, holding the writer lock, until it is killed.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "kvdb/KvDb.h"
#include "win/text.h"

namespace {

std::u16string LogInsert(const std::u16string& source, int event_id) {
  kvdb::CSqlBuilder builder(
      u"INSERT INTO Logs (LogId, ComputerId, LogTime, Source, EventType, EventId, Message) "
      u"VALUES(%1%, %2%, %3%, %4%, %5%, %6%, %7%);");
  builder.SetParam(1, kvdb::CreateNewIdentity());
  builder.SetParam(2, std::u16string(u"localhost"));
  builder.SetParam(3, kvdb::CDateTime::GetGurrentUtc().AsOledate());
  builder.SetParam(4, source);
  builder.SetParam(5, 4);
  builder.SetParam(6, event_id);
  builder.SetParam(7, std::u16string(u"row of a test writer"));
  return builder.CreateSql();
}

int Insert(const std::u16string& path, const std::string& writer, int count, int batch) {
  kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + path);
  const std::u16string source = u"writer " + win::FromUtf8(writer);
  for (int row = 0; row < count;) {
    const int end = std::min(count, row + batch);
    if (batch > 1) connection->GetTransaction()->Begin();
    for (; row < end; ++row) connection->GetCommand()->Execute(LogInsert(source, row));
    if (batch > 1) connection->GetTransaction()->Commit();
  }
  connection->Destroy();
  return 0;
}

int Hold(const std::u16string& path) {
  kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + path);
  connection->GetTransaction()->Begin();
  connection->GetCommand()->Execute(LogInsert(u"holder", 0));
  std::printf("holding\n");
  std::fflush(stdout);
  for (;;) ::pause();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  try {
    if (command == "insert" && argc == 6)
      return Insert(win::FromUtf8(argv[2]), argv[3], std::atoi(argv[4]), std::max(1, std::atoi(argv[5])));
    if (command == "hold" && argc == 3) return Hold(win::FromUtf8(argv[2]));
  } catch (const kvdb::CDbError& error) {
    std::fprintf(stderr, "db_test_writer: %s (error %u)\n", win::ToUtf8(error.Description()).c_str(), error.Error());
    return 1;
  }
  std::fprintf(stderr, "usage: db_test_writer insert <database> <writer> <count> <batch> | hold <database>\n");
  return 2;
}
