// Shared pieces of the database library's tests.
#include "db/tests/DbTestSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "win/text.h"

// Gives the database tests their prefix, guarded connections and readers, and control over a
// helper process. StartHelper launches the program with its output on a pipe, WaitForLine reads
// that pipe until an expected line comes, and WaitForExit or Kill reaps the process and closes the
// pipe. A HelperProcess carries the process id and the descriptor between these calls, with -1 for
// whatever is not held.
extern char** environ;

namespace kvdb_test {

void ConnectionDestroyer::operator()(kvdb::IDbConnection* connection) const {
  try {
    // This runs inside a unique_ptr's destructor, where an escaping exception would end the
    // program, so a database error becomes a test failure.
    connection->Destroy();
  } catch (const kvdb::CDbError& error) {
    ADD_FAILURE() << "Destroy failed: " << win::ToUtf8(error.Description());
  }
}

void ReaderDestroyer::operator()(kvdb::IDbReader* reader) const { reader->Destroy(); }

void DbTest::SetUp() {
  m_prefix.emplace("kvdb-test", "prefix");
  m_folder = m_prefix->root();
}

void DbTest::TearDown() { m_prefix.reset(); }

std::u16string DbTest::DbPath() const { return PathIn("kv_local.db"); }
std::u16string DbTest::PathIn(const std::string& name) const { return win::FromUtf8((m_folder / name).string()); }

Connection DbTest::Open(const std::u16string& path) {
  kvdb::IDbConnection* connection = kvdb::GetDbManager()->OpenConnection(u"SQLITE:" + path);
  EXPECT_NE(connection, nullptr);
  return Connection(connection);
}

std::int64_t DbTest::QueryInt(kvdb::IDbConnection& connection, const std::u16string& sql) {
  Reader reader(connection.GetCommand()->ExecuteQuery(sql));
  EXPECT_TRUE(reader->Next()) << win::ToUtf8(sql);
  return reader->GetInt64(0);
}

std::u16string DbTest::QueryString(kvdb::IDbConnection& connection, const std::u16string& sql) {
  Reader reader(connection.GetCommand()->ExecuteQuery(sql));
  EXPECT_TRUE(reader->Next()) << win::ToUtf8(sql);
  return reader->GetString(0);
}

// ---- helper processes ----

namespace {

std::string HelperPath() {
  // Built beside the test program.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "db_test_writer").string();
}

}  // namespace

HelperProcess StartHelper(const std::vector<std::string>& args) {
  HelperProcess helper;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return helper;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The pipe's own descriptors close at exec, but the duplicate made as standard output stays open
  // in the helper.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  const std::string program = HelperPath();
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  if (::posix_spawn(&helper.pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) helper.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  helper.output_fd = pipe_fds[0];
  return helper;
}

bool WaitForLine(HelperProcess& helper, const std::string& line, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  std::string seen;
  // The search covers the text gathered so far, since one read may bring "hold" and the next "ing"
  // with the line end.
  while (seen.find(line + "\n") == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{helper.output_fd, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return false;
    char buffer[256];
    const ssize_t got = ::read(helper.output_fd, buffer, sizeof buffer);
    // Zero means the helper has ended: StartHelper closed the parent's copy of the write end, so
    // the wait stops before the time-out.
    if (got <= 0) return false;
    seen.append(buffer, static_cast<std::size_t>(got));
  }
  return true;
}

int WaitForExit(HelperProcess& helper, int timeout_ms) {
  if (helper.pid <= 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  int status = 0;
  for (;;) {
    // WNOHANG returns at once, so the deadline can be checked every 10 ms.
    const pid_t done = ::waitpid(helper.pid, &status, WNOHANG);
    if (done == helper.pid) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      Kill(helper);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The process is reaped and its id may be reused; -1 keeps a later Kill from signalling a
  // stranger.
  helper.pid = -1;
  if (helper.output_fd >= 0) ::close(helper.output_fd);
  helper.output_fd = -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Can be called again or after WaitForExit, because both fields are reset to -1 and tested first.
void Kill(HelperProcess& helper) {
  if (helper.pid > 0) {
    ::kill(helper.pid, SIGKILL);
    ::waitpid(helper.pid, nullptr, 0);
    helper.pid = -1;
  }
  if (helper.output_fd >= 0) ::close(helper.output_fd);
  helper.output_fd = -1;
}

}  // namespace kvdb_test
