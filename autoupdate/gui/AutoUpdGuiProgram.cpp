// Nq2AutoUpdGui.exe: the update program started by the main program and
// by the agent's scheduled update task.
#include <QApplication>
#include <QStringList>

#include "AutoUpdGuiMain.h"
#include "TranslationTable.h"
#include "win/com.h"

int main(int argc, char** argv) {
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  LoadProgramTranslation();
  QApplication app(argc, argv);
  QStringList arguments;
  for (int i = 0; i < argc; ++i) arguments << QString::fromLocal8Bit(argv[i]);
  const int result = RunAutoUpdGui(arguments);
  CoUninitialize();
  return result;
}
