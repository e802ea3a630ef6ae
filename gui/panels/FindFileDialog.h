// CFindFileDialog: "Find File", a small file picker over the platform's
// FindFirstFileW, for drives the host's file dialogs cannot browse (image
// drives). Paths are Windows paths with backslashes. One folder is listed
// at a time, folders first; a folder is entered by a double click, ".."
// goes up, a file is chosen by a double click or "Open". The path field
// may also be typed into.
#pragma once

#include <QDialog>
#include <QString>

#include "common/translation/Translatable.h"

class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

class CFindFileDialog : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  CFindFileDialog(const QString& title, const QString& folder, QWidget* parent = nullptr);

  // The chosen file's full path, as shown in the path field.
  QString SelectedPath() const;
  // Lists `folder` ("C:\" or "C:\Dir"); false when it cannot be listed.
  bool ShowFolder(const QString& folder);
  const QString& Folder() const { return m_folder; }
  QListWidget* Entries() const { return m_entries; }
  QPushButton* OpenButton() const { return m_open; }

  // Runs the dialog; the chosen path, or an empty text when cancelled.
  static QString GetOpenFileName(QWidget* parent, const QString& title, const QString& folder);

 private:
  void Activate(QListWidgetItem* item);
  void Choose();

  QString m_folder;
  QListWidget* m_entries;
  QLineEdit* m_path;
  QPushButton* m_open;
  QPushButton* m_cancel;
};

// `folder` and `name` joined with one backslash.
QString JoinWindowsPath(const QString& folder, const QString& name);
