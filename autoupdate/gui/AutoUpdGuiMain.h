// The update program's run after its application object exists: the
// arguments, the preparation, the window, the argument thread and the
// event loop; the program's exit code (-1 when the run never started).
#pragma once

#include <QStringList>

int RunAutoUpdGui(const QStringList& arguments);
