// Shared pieces of the database library's tests: a fresh prefix and folder
// per test, connections freed by guards, and the writer helper process.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kvdb/KvDb.h"
#include "tests/support/include/TestSupport.h"

namespace kvdb_test {

struct ConnectionDestroyer {
  void operator()(kvdb::IDbConnection* connection) const;
};
struct ReaderDestroyer {
  void operator()(kvdb::IDbReader* reader) const;
};
using Connection = std::unique_ptr<kvdb::IDbConnection, ConnectionDestroyer>;
using Reader = std::unique_ptr<kvdb::IDbReader, ReaderDestroyer>;

// The CDbError an operation throws; fails the test when none comes.
template <typename Operation>
kvdb::CDbError ErrorOf(Operation&& operation) {
  try {
    operation();
  } catch (const kvdb::CDbError& error) {
    return error;
  }
  ADD_FAILURE() << "no CDbError";
  return kvdb::CDbError(0, u"");
}

// A fresh prefix (CALVORIX_PREFIX) and a scratch folder, removed afterwards.
class DbTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The database file of the test, as the suite would name it.
  std::u16string DbPath() const;
  std::u16string PathIn(const std::string& name) const;
  Connection Open(const std::u16string& path);
  Connection Open() { return Open(DbPath()); }
  // The first column of the first row (as a 64-bit integer / text).
  std::int64_t QueryInt(kvdb::IDbConnection& connection, const std::u16string& sql);
  std::u16string QueryString(kvdb::IDbConnection& connection, const std::u16string& sql);

  std::optional<TestPrefix> m_prefix;
  std::filesystem::path m_folder;  // beside the prefix (m_folder / "prefix")
};

// A started helper process (db_test_writer) and, for "hold", the pipe on
// which it reports that it holds the writer lock.
struct HelperProcess {
  pid_t pid = -1;
  int output_fd = -1;
};
HelperProcess StartHelper(const std::vector<std::string>& args);
// Reads the helper's output until the line arrives; false after the time-out.
bool WaitForLine(HelperProcess& helper, const std::string& line, int timeout_ms);
// Waits for the helper to end; its exit code, or -1 when it had to be
// killed after the time-out (or died of a signal).
int WaitForExit(HelperProcess& helper, int timeout_ms);
void Kill(HelperProcess& helper);

}  // namespace kvdb_test
