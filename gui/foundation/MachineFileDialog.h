// The program's one open, save and folder dialog. It is Qt's own dialog
// (never a desktop's through a portal, which would leave the program
// waiting on another process), shown as the machine sees its files: the
// folder it looks in and its places are the machine's paths (the user's
// documents as "C:\Users\NAME\Documents", each drive as "C:\"), it never
// walks out of the machine's drives into the host's folders, a name typed
// as the machine writes it ("D:\Reports\a", "\Temp\b", "sub\c") is taken,
// and a name without an extension gets the chosen filter's. It starts where
// it is told, else in the user's documents.
#pragma once

#include <QFileDialog>
#include <QHash>
#include <QString>
#include <QStringList>

class QComboBox;
class QListWidget;
class QListWidgetItem;
class QShowEvent;
class QSplitter;

class CMachineFileDialog : public QFileDialog {
  Q_OBJECT

 public:
  enum class EKind { Open, Save, Folder };

  // `start` is a machine path ("C:\…") or a host path on one of the
  // machine's drives; empty or elsewhere: the user's documents.
  CMachineFileDialog(QWidget* parent, EKind kind, const QString& title, const QString& start = {},
                     const QString& filters = {});

  // What the user chose: the host path to open or write, and the same
  // place as the machine names it; empty when nothing was chosen.
  QString ChosenHostPath() const;
  QString ChosenMachinePath() const;
  // The folder shown, as the machine names it.
  QString MachineFolder() const;
  // The extension a plain name gets under `filter` when it is not the
  // filter's first pattern's (FilterExtension).
  void SetFilterExtension(const QString& filter, const QString& extension);

  // The usual one-call forms; they answer the host path to open or write
  // (empty when cancelled) and, when asked, the machine's name of it.
  static QString GetSaveFileName(QWidget* parent, const QString& title, const QString& start, const QString& filters,
                                 QString* selectedFilter = nullptr, QString* machinePath = nullptr);
  static QString GetOpenFileName(QWidget* parent, const QString& title, const QString& start, const QString& filters,
                                 QString* machinePath = nullptr);
  static QString GetExistingDirectory(QWidget* parent, const QString& title, const QString& start,
                                      QString* machinePath = nullptr);

  // A file's size and type as the machine's dialogs write them: "12 KB"
  // (whole kilobytes, rounded up), and the name the machine's classes give
  // the extension, else "TXT File" ("File folder" for a folder).
  static QString SizeText(qint64 bytes);
  static QString TypeName(const QString& fileName, bool folder);

  // The extension a filter such as "HTML Format (*.htm *.html)" gives a
  // name without one: its first pattern's ("htm"); empty for "*" or "*.*".
  static QString FilterExtension(const QString& filter);
  // A name typed into the dialog as the machine reads it, against the
  // folder shown (a machine path): drive-absolute, rooted at the folder's
  // drive or relative to the folder. Empty for what names no place.
  static QString ResolveTypedName(const QString& typed, const QString& machineFolder);

 public slots:
  void accept() override;

 private slots:
  void OnDirectoryEntered(const QString& hostFolder);
  void OnLookInChosen(int index);
  void OnPlaceChosen(QListWidgetItem* item);
  void OnFilterSelected(const QString& filter);

 private:
  void showEvent(QShowEvent* event) override;
  void ReplaceLookInAndPlaces();
  void FillPlaces();
  void ShowFolder(const QString& hostFolder);

  QComboBox* m_lookIn = nullptr;
  QListWidget* m_places = nullptr;
  QSplitter* m_placesSplitter = nullptr;
  bool m_placesShown = false;
  QString m_hostFolder;                  // the last folder of the machine shown
  QHash<QString, QString> m_extensions;  // SetFilterExtension's
};
