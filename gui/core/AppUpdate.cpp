// The update launcher: the update program, started from the engine's
// folder, checks for updates on its own.
#include <QMessageBox>

#include "gui/core/App.h"
#include "gui/core/UpdateLauncher.h"
#include "gui/foundation/Win32ErrorText.h"

void CApp::CheckForUpdates() {
  const DWORD error = StartUpdateProgram();
  if (error == ERROR_SUCCESS) return;
  // The system's error text is shown as it is, never read as markup.
  QMessageBox box(QMessageBox::Warning, QString::fromStdU16String(Translate("Unable to check for updates")),
                  QString::fromStdU16String(Translate("%1")).arg(Win32ErrorText(error)), QMessageBox::Ok, m_mainWindow);
  box.setTextFormat(Qt::PlainText);
  box.exec();
}
