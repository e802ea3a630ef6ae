/*
 * Starts a session bus, then the accessibility launcher on it, and ends both in the destructor.
 * Start works in that order because the launcher finds the bus through the environment set just
 * before.
 */
#include "gui/testsupport/SessionBuses.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <QDir>
#include <QFile>
#include <cstdlib>
#include <fstream>
#include <string>

extern char** environ;

CSessionBuses::~CSessionBuses() {
  for (pid_t pid : m_started) ::kill(pid, SIGTERM);
  // Only the launcher is waited for: the bus daemon forked itself away and is not this process's
  // child.
  for (pid_t pid : m_waited) ::waitpid(pid, nullptr, 0);
}

bool CSessionBuses::Start(const QString& folder) {
  const QString runtime = folder + QStringLiteral("/runtime");
  if (!QDir().mkpath(runtime)) return false;
  QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
  ::setenv("XDG_RUNTIME_DIR", runtime.toUtf8().constData(), 1);
  const std::string address_file = (folder + QStringLiteral("/bus-address")).toStdString();
  const std::string pid_file = (folder + QStringLiteral("/bus-pid")).toStdString();
  // Descriptors 3 and 4 carry the daemon's address and process id into files, read back below.
  const std::string start = "dbus-daemon --session --fork --print-address=3 --print-pid=4 3>'" + address_file +
                            "' 4>'" + pid_file + "' </dev/null >/dev/null 2>&1";
  if (std::system(start.c_str()) != 0) return false;
  std::ifstream address_in(address_file), pid_in(pid_file);
  std::string address;
  pid_t bus = 0;
  // A pid of 0 or less would make the destructor's kill signal a whole group of processes.
  if (!std::getline(address_in, address) || !(pid_in >> bus) || bus <= 0) return false;
  // Noted before the launcher starts, so the bus is ended even if that fails.
  m_started.push_back(bus);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
  char launcher_path[] = "/usr/libexec/at-spi-bus-launcher";
  char immediately[] = "--launch-immediately";
  char* argv[] = {launcher_path, immediately, nullptr};
  pid_t launcher = -1;
  if (::posix_spawn(&launcher, launcher_path, nullptr, nullptr, argv, environ) != 0) return false;
  m_started.push_back(launcher);
  m_waited.push_back(launcher);
  return true;
}
