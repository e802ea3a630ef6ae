// Real servers on 127.0.0.1 for the tests of the Internet client and the
// update run: an HTTP server over a folder (Python's http.server, or a
// handler that sends no Content-Length), an FTP server with one login
// (pyftpdlib), and an HTTP proxy (tinyproxy) that logs what it forwards.
// Each is a child process on a port of TestServerPort(), ready when the
// constructor returns (it waits for the port to answer, with a generous
// bound) and ended by the destructor.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

class LocalServerProcess {
 public:
  LocalServerProcess() = default;
  ~LocalServerProcess();
  LocalServerProcess(const LocalServerProcess&) = delete;
  LocalServerProcess& operator=(const LocalServerProcess&) = delete;

  unsigned short port() const { return m_port; }
  // False when the server could not be started or never answered.
  bool ready() const { return m_ready; }

 protected:
  void Start(const std::vector<std::string>& argv, unsigned short port);

 private:
  pid_t m_pid = -1;
  unsigned short m_port = 0;
  bool m_ready = false;
};

// /moved/<path> answers 302 to /<path>.
class LocalHttpSite : public LocalServerProcess {
 public:
  explicit LocalHttpSite(const std::filesystem::path& root, bool content_length = true);
};

// The same over https, with the server's certificate and key (PEM files).
class LocalHttpsSite : public LocalServerProcess {
 public:
  LocalHttpsSite(const std::filesystem::path& root, const std::filesystem::path& certificate,
                 const std::filesystem::path& key);
};

class LocalFtpSite : public LocalServerProcess {
 public:
  LocalFtpSite(const std::filesystem::path& root, const std::string& user, const std::string& password);
};

// A test authority ("ca") and two server certificates for 127.0.0.1 made
// with openssl in `folder`: "trusted", signed by the authority, and
// "untrusted", signed by another that nobody trusts. Der() is the
// authority's certificate for a machine's trusted roots.
class CTestAuthority {
 public:
  explicit CTestAuthority(const std::filesystem::path& folder);
  bool Ready() const { return m_ready; }
  std::filesystem::path Pem(const std::string& name) const { return m_folder / (name + ".pem"); }
  std::filesystem::path Key(const std::string& name) const { return m_folder / (name + ".key"); }
  std::string Der() const;

 private:
  bool Run(const std::string& command) const;
  bool Authority(const std::string& name) const;
  bool Server(const std::string& name, const std::string& issuer) const;

  std::filesystem::path m_folder;
  bool m_ready = false;
};

// tinyproxy with its log at `folder`/proxy.log.
class LocalProxy : public LocalServerProcess {
 public:
  explicit LocalProxy(const std::filesystem::path& folder);
  std::string Log() const;

 private:
  std::filesystem::path m_log;
};
