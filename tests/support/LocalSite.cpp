// The local servers of LocalSite.h.
#include "tests/support/include/LocalSite.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/include/BuildTree.h"
#include "tests/support/include/TestSupport.h"

// Runs throwaway HTTP, HTTPS, FTP and proxy servers as child processes on the loopback address,
// and makes the certificates a TLS test needs. Each site's constructor takes a port from
// TestServerPort, puts it on the server's command line or in its configuration, and passes the
// same number to Start. Start blocks until that port accepts a connection, so a constructor
// returns with either m_ready set or the attempt given up. The base destructor ends the child.
// CTestAuthority starts no server: it runs openssl in its folder and leaves the files there.
extern char** environ;

namespace {

constexpr char kPython[] = "/usr/bin/python3";

std::string SiteScript() { return SourceFile("tests/support/LocalSite.py"); }

// Probes with a full TCP connect and closes at once without sending anything, so the server sees
// one empty connection before the test's first.
bool Answers(unsigned short port) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  if (s < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool connected = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  ::close(s);
  return connected;
}

}  // namespace

LocalServerProcess::~LocalServerProcess() {
  // Only a positive pid may reach kill: 0 would signal the test's own process group and -1 every
  // process it may signal. The waitpid afterwards leaves no zombie.
  if (m_pid > 0) {
    ::kill(m_pid, SIGTERM);
    int status = 0;
    ::waitpid(m_pid, &status, 0);
  }
}

void LocalServerProcess::Start(const std::vector<std::string>& argv, unsigned short port) {
  m_port = port;
  // With port 0 nothing is spawned and m_ready is left as it was.
  if (port == 0) return;
  std::vector<char*> args;
  // posix_spawn wants non-const pointers but does not write through them. They point into argv's
  // strings, which outlive the call.
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // The servers' request logs would bury the test's own output.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  const int spawned = ::posix_spawn(&m_pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    m_pid = -1;
    return;
  }
  // Ready once the port answers; a server that died or never listens gives
  // up after a bound far above any start-up on a loaded machine.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    if (Answers(port)) {
      m_ready = true;
      return;
    }
    int status = 0;
    // WNOHANG returns 0 while the child runs. Once it returns the pid, the child is reaped and the
    // number may be reused, so m_pid becomes -1 to keep the destructor from signalling it. On a
    // timeout m_pid stays, and the destructor still ends the child.
    if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
      m_pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

LocalHttpSite::LocalHttpSite(const std::filesystem::path& root, bool content_length) {
  const unsigned short port = TestServerPort();
  std::vector<std::string> argv{kPython, SiteScript(), "http", "--root", root.string(), "--port", std::to_string(port)};
  if (!content_length) argv.push_back("--no-length");
  Start(argv, port);
}

LocalHttpsSite::LocalHttpsSite(const std::filesystem::path& root, const std::filesystem::path& certificate,
                               const std::filesystem::path& key) {
  const unsigned short port = TestServerPort();
  Start({kPython, SiteScript(), "http", "--root", root.string(), "--port", std::to_string(port), "--tls-cert",
         certificate.string(), "--tls-key", key.string()},
        port);
}

CTestAuthority::CTestAuthority(const std::filesystem::path& folder) : m_folder(folder) {
  std::filesystem::create_directories(folder);
  // The order matters: each Server call signs with the key its Authority call wrote, and the first
  // failure skips the rest. Only "ca" is exported as DER, so a client given Der() accepts
  // "trusted" and rejects "untrusted".
  m_ready = Authority("ca") && Authority("stranger") && Server("trusted", "ca") && Server("untrusted", "stranger") &&
            Run("openssl x509 -in ca.pem -outform DER -out ca.der");
}

std::string CTestAuthority::Der() const {
  std::ifstream in(m_folder / "ca.der", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool CTestAuthority::Run(const std::string& command) const {
  // The cd happens in the child shell, so relative file names land in m_folder and the test's own
  // working directory is unchanged.
  return std::system(("cd '" + m_folder.string() + "' && " + command + " >/dev/null 2>&1").c_str()) == 0;
}

bool CTestAuthority::Authority(const std::string& name) const {
  // -nodes leaves the key unencrypted, so openssl never stops to ask for a passphrase.
  return Run("openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=" + name + " -keyout " + name + ".key -out " +
             name + ".pem -addext basicConstraints=critical,CA:TRUE -addext keyUsage=keyCertSign");
}

bool CTestAuthority::Server(const std::string& name, const std::string& issuer) const {
  return Run("openssl req -newkey rsa:2048 -nodes -subj /CN=127.0.0.1 -keyout " + name + ".key -out " + name +
             ".csr") &&
         Run("printf 'subjectAltName=IP:127.0.0.1\\n' > " + name + ".ext && openssl x509 -req -in " + name +
             ".csr -CA " + issuer + ".pem -CAkey " + issuer + ".key -CAcreateserial -days 2 -extfile " + name +
             ".ext -out " + name + ".pem");
}

LocalFtpSite::LocalFtpSite(const std::filesystem::path& root, const std::string& user, const std::string& password) {
  const unsigned short port = TestServerPort();
  Start({kPython, SiteScript(), "ftp", "--root", root.string(), "--port", std::to_string(port), "--user", user,
         "--password", password},
        port);
}

LocalProxy::LocalProxy(const std::filesystem::path& folder) : m_log(folder / "proxy.log") {
  const unsigned short port = TestServerPort();
  const auto config = folder / "proxy.conf";
  // The temporary stream closes at the end of this statement, so the configuration is on disk
  // before the proxy starts.
  std::ofstream(config) << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\n"
                        << "LogFile \"" << m_log.string() << "\"\nLogLevel Info\nMaxClients 10\n";
  // -d keeps tinyproxy in the foreground. As a daemon it would fork away, and m_pid would no
  // longer name the running proxy.
  Start({"/usr/bin/tinyproxy", "-d", "-c", config.string()}, port);
}

std::string LocalProxy::Log() const {
  std::ifstream in(m_log);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
