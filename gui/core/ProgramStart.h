// The main program's command-line switches: "/terminate" (end the running
// instance), "/startrun" (started with the session: only when run-on-start
// is on) and "/tray" (start hidden in the tray). A switch counts when one
// whole argument equals it, in any letter case.
#pragma once

#include <QStringList>

struct StartSwitches {
  bool terminate = false;
  bool startRun = false;
  bool tray = false;
};

StartSwitches ParseStartSwitches(const QStringList& arguments);
