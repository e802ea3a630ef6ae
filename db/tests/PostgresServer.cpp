/*
 * Runs a private PostgreSQL server by calling the server's own command line programs as child
 * processes. Create finds the programs, picks an account when run as root, makes a temporary
 * folder and then runs initdb and Start; Start, Stop and ConnectionText rely on the paths and
 * account it leaves in the members. The cluster, its log and its socket share that one folder.
 * m_running follows pg_ctl's results and tells the destructor whether to stop the server before
 * deleting the folder.
 */
#include "db/tests/PostgresServer.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

#include "tests/support/include/TestSupport.h"

namespace {

// The newest server version installed the Debian way
// (/usr/lib/postgresql/<version>/bin).
std::filesystem::path FindServerPrograms() {
  std::filesystem::path best;
  int best_version = -1;
  std::error_code error;
  // With the error code a missing folder gives an empty loop instead of an exception, and so an
  // empty result.
  for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
    const std::filesystem::path bin = entry.path() / "bin";
    if (!std::filesystem::exists(bin / "pg_ctl") || !std::filesystem::exists(bin / "initdb")) continue;
    // Compared as numbers, since as text "9" would sort after "15".
    const int version = std::atoi(entry.path().filename().c_str());
    if (version > best_version) best_version = version, best = bin;
  }
  return best;
}

std::string ReadWhole(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

CPostgresServer::~CPostgresServer() {
  // The server still uses the files, so it has to stop before they are removed.
  if (m_running) Stop();
  if (!m_folder.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
}

// Returns the program's exit status, 126 or 127 when the child could not enter the folder or start
// the program, and -1 when the fork or wait failed or a signal ended the child.
int CPostgresServer::RunServerProgram(const std::string& program,
                                      const std::initializer_list<std::string>& args) const {
  // Everything the child needs is made before the fork: it only changes
  // its account and folder and execs.
  const std::string path = (m_bin / program).string();
  std::vector<std::string> words{path};
  words.insert(words.end(), args);
  // These point into the strings of `words`, which must not change from here on.
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::string locale = "LC_ALL=C", search = "PATH=/usr/bin:/bin";
  char* envp[] = {locale.data(), search.data(), nullptr};
  const std::string folder = m_folder.string();
  auto body = [&]() -> int {
    // The account may not enter the folder the test was started in.
    if (::chdir(folder.c_str()) != 0) return 126;
    ::execve(path.c_str(), argv.data(), envp);
    return 127;
  };
  if (m_uid) return RunAs(OtherAccount{*m_uid, *m_gid}, body);
  const pid_t pid = ::fork();
  if (pid < 0) return -1;
  // _exit skips the exit handlers and the stdio buffers copied from the parent, which would
  // otherwise be written twice.
  if (pid == 0) ::_exit(body());
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string CPostgresServer::Create() {
  m_bin = FindServerPrograms();
  if (m_bin.empty()) return "no PostgreSQL server programs under /usr/lib/postgresql";
  if (::geteuid() == 0) {
    const std::optional<OtherAccount> account = UnprivilegedAccount();
    if (!account) return "the server refuses root and there is no ordinary account to run it as";
    m_uid = account->uid;
    m_gid = account->gid;
  }
  char name[] = "/tmp/cvx-postgres-XXXXXX";
  if (::mkdtemp(name) == nullptr) return "cannot make the server's folder";
  m_folder = name;
  // mkdtemp gives the folder to root with mode 0700, so the other account could not even enter it.
  if (m_uid && ::chown(name, *m_uid, *m_gid) != 0) return "cannot give the server's folder to its account";
  // The -U name must equal the Username in ConnectionText, and no password is asked for.
  const int made = RunServerProgram("initdb", {"-D", (m_folder / "data").string(), "-A", "trust", "-U", "calvorix",
                                               "-E", "UTF8", "--locale=C", "--no-sync"});
  if (made != 0) return "initdb failed with status " + std::to_string(made);
  if (!Start()) return "the server did not start: " + ReadWhole(m_folder / "server.log");
  return "";
}

bool CPostgresServer::Start() {
  // Only the socket in the test's folder: no port of the machine is taken.
  const std::string options = "-k " + m_folder.string() + " -c listen_addresses= -c fsync=off";
  // With -w pg_ctl waits until the server is ready, at most 120 seconds, so clients may connect as
  // soon as this returns true.
  m_running = RunServerProgram("pg_ctl", {"-D", (m_folder / "data").string(), "-l", (m_folder / "server.log").string(),
                                          "-o", options, "-w", "-t", "120", "start"}) == 0;
  return m_running;
}

bool CPostgresServer::Stop() {
  const bool stopped = RunServerProgram("pg_ctl", {"-D", (m_folder / "data").string(), "-m", "immediate", "-w", "-t",
                                                   "120", "stop"}) == 0;
  // After a failed stop the flag stays set, and the destructor tries again.
  if (stopped) m_running = false;
  return stopped;
}

std::string CPostgresServer::ConnectionText(const std::string& driver, const std::string& database) const {
  return "DRIVER=" + driver + ";Servername=" + m_folder.string() + ";Port=5432;Database=" + database +
         ";Username=calvorix";
}
