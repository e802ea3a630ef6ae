// A session's D-Bus and its accessibility bus, as on a desktop, for tests
// that read a window as a screen reader does (scripts/page over AT-SPI):
// Start sets XDG_RUNTIME_DIR and DBUS_SESSION_BUS_ADDRESS for this process
// and those it starts; both buses end with the object.
#pragma once

#include <sys/types.h>
#include <QString>
#include <vector>

class CSessionBuses {
 public:
  ~CSessionBuses();

  // The buses, with their runtime folder under `folder`.
  bool Start(const QString& folder);

 private:
  std::vector<pid_t> m_started, m_waited;
};
