// The elevation worker Nq2ElevationWorker.exe: runs, with the
// administrator's rights, the self-diagnostics repairs named on its command
// line and writes their outcome into the results file beside itself, which
// the main program reads once the worker has ended.
//   Nq2ElevationWorker.exe ID...
// Each argument is one entry identifier in decimal. The worker shows
// nothing, asks nothing and always ends with exit code 0; without an
// argument it writes no results file.
#include <QCoreApplication>
#include <QStringList>

#include "common/translation/TranslationTable.h"
#include "gui/support/SupportEngine.h"
#include "win/com.h"
#include "win/sysinfo.h"

namespace {

// English users (the low six bits of the language 9) need no translation.
constexpr LANGID kPrimaryLanguageMask = 0x3F;
constexpr LANGID kEnglish = 9;

void RunRepairsOf(const QList<SupportEntryId>& ids) {
  CSupportEngine engine;
  const CSupportEngine::EntryList run = engine.EntriesFromIds(ids);
  QString log;
  bool restart_needed = false;
  CSupportEngine::EntryList failed;
  for (CSupportEngine::CEntry* entry : run) {
    bool restart = false;
    if (entry->Fix(log, restart))
      restart_needed = restart_needed || restart;
    else
      failed.append(entry);
  }
  engine.WriteResults(restart_needed, failed, log);
}

void LoadTranslation() {
  if ((GetUserDefaultLangID() & kPrimaryLanguageMask) == kEnglish) return;
  // A missing or damaged file leaves every text in English.
  LoadTranslationFile(GetTranslator(), TranslationFilePath());
}

void RunRepairs(const QList<SupportEntryId>& ids) {
  // A repair checks its outcome through COM, as the scan does.
  const bool com = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
  RunRepairsOf(ids);
  if (com) CoUninitialize();
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  const QStringList arguments = QCoreApplication::arguments();
  if (arguments.size() < 2) return 0;
  LoadTranslation();
  QList<SupportEntryId> ids;
  for (qsizetype i = 1; i < arguments.size(); ++i) ids.append(ParseId(arguments[i].toStdU16String()));
  RunRepairs(ids);
  return 0;
}
