// A PostgreSQL server of a test's own: a database cluster made with initdb
// in a fresh folder, served by pg_ctl on a Unix socket in that folder only
// (no TCP), run as an ordinary account because the server refuses root,
// stopped and removed with the object.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

class CPostgresServer {
 public:
  CPostgresServer() = default;
  ~CPostgresServer();
  CPostgresServer(const CPostgresServer&) = delete;
  CPostgresServer& operator=(const CPostgresServer&) = delete;

  // Makes the cluster and starts the server. Empty on success, else why the
  // server cannot run here (no server programs, no ordinary account to run
  // them as, initdb or the start failed: the log's text).
  std::string Create();
  // Starts and stops the server of the cluster made by Create (the stop
  // "immediate": the server goes away under its clients). False when
  // pg_ctl failed.
  bool Start();
  bool Stop();

  // The ODBC connection text for `database` through `driver` (a path):
  // the socket folder as the server, the cluster's superuser.
  std::string ConnectionText(const std::string& driver, const std::string& database = "postgres") const;

 private:
  int RunServerProgram(const std::string& program, const std::initializer_list<std::string>& args) const;

  std::filesystem::path m_folder;
  std::filesystem::path m_bin;
  std::optional<uid_t> m_uid;
  std::optional<gid_t> m_gid;
  bool m_running = false;
};
