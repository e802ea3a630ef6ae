/*
 * Looks up each switch on its own in the argument list, so order, repeats and unknown arguments do
 * not matter.
 */
#include "gui/core/ProgramStart.h"

StartSwitches ParseStartSwitches(const QStringList& arguments) {
  StartSwitches switches;
  switches.terminate = arguments.contains(u"/terminate"_qs, Qt::CaseInsensitive);
  switches.startRun = arguments.contains(u"/startrun"_qs, Qt::CaseInsensitive);
  switches.tray = arguments.contains(u"/tray"_qs, Qt::CaseInsensitive);
  return switches;
}
