// CDirectoryViewer: the modal window "Defragment Selected Files": the tree
// of the current drive's fragmented files on the left, the table of up to
// 20 chosen files on the right, newest first. GetSelectedFiles runs it and
// gives the chosen paths when the user pressed Defragment.
#pragma once

#include <QDialog>
#include <QItemSelection>

#include <list>
#include <string>

#include "gui/foundation/Translation.h"
#include "gui/pages/drive/FragmentCountWorker.h"

class QPushButton;
class QRadioButton;
class QSettings;
class QTableWidget;
class CAccLabel;
class CDefragTreeView;
class CFragDirModel;
class CFragmentedFilesProxy;

class CDirectoryViewer : public QDialog, public CTranslatable {
  Q_OBJECT

 public:
  static constexpr int kMaxFiles = 20;

  // `root_path`: the current drive's display name (C:\), empty when there
  // is no current drive. `settings`: the application's settings with its
  // version group open, where the window keeps its geometry.
  CDirectoryViewer(const QString& root_path, CFragmentCountWorker::Counter counter, QSettings& settings,
                   QWidget* parent = nullptr);
  ~CDirectoryViewer() override;

  // Runs the window; the chosen paths, newest first, when accepted.
  void GetSelectedFiles(std::list<std::u16string>& files);
  // The chosen paths as the table holds them (column 2), from the top.
  std::list<std::u16string> ChosenPaths() const;

  CDefragTreeView* Tree() const { return m_tree; }
  QTableWidget* Table() const { return m_table; }
  CFragDirModel* Files() const { return m_files; }
  CFragmentedFilesProxy* Proxy() const { return m_proxy; }
  QPushButton* AddButton() const { return m_add; }
  QPushButton* RemoveButton() const { return m_remove; }
  QPushButton* ClearButton() const { return m_clear; }
  QPushButton* DefragmentButton() const { return m_defragment; }
  QRadioButton* ShowAllButton() const { return m_showAll; }
  QRadioButton* FragmentedOnlyButton() const { return m_fragmentedOnly; }
  CAccLabel* DriveLabel() const { return m_driveLabel; }

 public slots:
  void OnAdd();
  void OnRemove();
  void OnClear();
  void OnTreeSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void OnTableSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void ResizeTreeColumns();
  void UpdateDriveLabel(bool all_files);
  void SaveSettings();
  void LoadSettings();
  void Accept();
  void Reject();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void FitButtonColumn();
  // Whether the tree's current item is a file that can be added.
  bool CurrentIsAddable() const;

  CFragDirModel* m_files;
  CFragmentedFilesProxy* m_proxy;
  QTableWidget* m_table;
  CDefragTreeView* m_tree;
  CAccLabel* m_driveLabel;
  QPushButton* m_add;
  QPushButton* m_remove;
  QPushButton* m_clear;
  QPushButton* m_defragment;
  QRadioButton* m_fragmentedOnly;
  QRadioButton* m_showAll;
  QString m_rootPath;
  QSettings& m_settings;
};

// The drives' root paths the platform lists, "A:\" to "Z:\", with `extra`
// (a volume GUID path) after them when it is not among them.
QStringList DriveRootPaths(const QString& extra);
