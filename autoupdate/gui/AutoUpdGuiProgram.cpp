// Nq2AutoUpdGui.exe: the update program started by the main program and
// by the agent's scheduled update task.
#include <QApplication>
#include <QStringList>

#include "autoupdate/common/UserDesktop.h"
#include "autoupdate/gui/AutoUpdGuiMain.h"
#include "autoupdate/gui/MessageBoxes.h"
#include "common/translation/TranslationTable.h"
#include "win/com.h"

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  LoadProgramTranslation();
  // Without a display (a scheduled run in a service's session) the program
  // runs without a window rather than fail to open one.
  const bool seen = WindowsSeenByAUser();
  SetProgramSeen(seen);
  if (!seen && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const int result = RunAutoUpdGui(arguments);
  CoUninitialize();
  return result;
}
