// Runs repairs as the main program's self-diagnostics do (those that need
// the administrator's rights through the elevation worker) as the account
// that starts it, and prints the outcome: the failed identifiers, the
// restart flag and the log.
//   support_engine_probe FOLDER ID...
#include <cstdio>

#include "gui/support/SupportEngine.h"
#include "win/com.h"
#include "win/text.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  CSupportEngine engine(win::FromUtf8(argv[1]));
  QList<SupportEntryId> ids;
  for (int i = 2; i < argc; ++i) ids.append(ParseId(win::FromUtf8(argv[i])));
  // A repair checks its outcome through COM, as the page's does.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool restart = false;
  CSupportEngine::EntryList failed;
  QString log;
  engine.Repair(engine.EntriesFromIds(ids), restart, failed, log);
  std::printf("%s|%d|%s\n", win::ToUtf8(JoinIds(engine.IdsFromEntries(failed))).c_str(), restart ? 1 : 0,
              log.toUtf8().constData());
  return 0;
}
