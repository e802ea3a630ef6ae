// Answers the next file dialog to open as a user saving a file would: it
// notes the folder the dialog opened in and saves under a plain name there.
#pragma once

#include <QDir>
#include <QFileDialog>
#include <QString>

#include "gui/testsupport/NextModal.h"

class CSaveDialogAnswer {
 public:
  explicit CSaveDialogAnswer(const QString& name) {
    OnNextModal([this, name](QWidget* modal) {
      auto* dialog = qobject_cast<QFileDialog*>(modal);
      if (!dialog) {
        modal->close();
        return;
      }
      openedIn = dialog->directory().absolutePath();
      dialog->selectFile(name);
      QMetaObject::invokeMethod(dialog, "accept");
    });
  }

  // The dialog's folder when it opened; empty until a file dialog came.
  QString openedIn;
};
