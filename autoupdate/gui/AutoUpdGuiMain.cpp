// RunAutoUpdGui (see AutoUpdGuiMain.h).
#include "autoupdate/gui/AutoUpdGuiMain.h"

#include <QApplication>

#include "autoupdate/gui/AutoUpdGui.h"
#include "autoupdate/gui/UpdateOptions.h"
#include "autoupdate/gui/UpdateWorker.h"

int RunAutoUpdGui(const QStringList& arguments) {
  MyUpdateOptions options;
  if (!options.ParseArguments(arguments)) return -1;
  if (!options.Prepare()) return -1;
  // The name the window system and screen readers give the program's
  // windows and the program itself, rather than its file name.
  QGuiApplication::setApplicationName(AutoUpdCaption());
  QGuiApplication::setApplicationDisplayName(AutoUpdCaption());
  MyAutoUpdGui window(options.GreySkin());
  window.ConnectWorker(options);
  MyArgsProcessingThread thread;
  thread.SetOptions(&options);
  thread.start(QThread::InheritPriority);
  const int result = QApplication::exec();
  // The loop may end while the run still waits for an answer or moves
  // bytes (the window was closed): it is told to stop before it goes.
  options.Worker().DownloadAnswer(false);
  QMetaObject::invokeMethod(&options.Worker(), &CUpdateWorker::Canceled, Qt::DirectConnection);
  thread.wait();
  return result;
}
