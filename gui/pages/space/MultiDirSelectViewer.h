// CMultiDirSelectViewer: the "Directories to Scan" tab of the selective
// duplicate scan: a folder tree on the left, the chosen folders on the
// right, moved across with "Add ->", "<- Remove" and "Clear All". The list
// (in the settings it is handed, in the order shown) and its column layout
// are kept by the dialog's choice (LoadSettings, SaveSettings).
#pragma once

#include <QItemSelection>
#include <QPushButton>
#include <QStringList>
#include <QTableWidget>
#include <QWidget>

#include "gui/foundation/Translation.h"
#include "gui/panels/FolderTreeView.h"

class QSettings;

class CMultiDirSelectViewer : public QWidget, public CTranslatable {
  Q_OBJECT

 public:
  // `settings` keep the chosen folders between openings; the tree offers
  // the drives `driveNames` lists.
  CMultiDirSelectViewer(QSettings& settings, CDriveProxyFilter::DriveNames driveNames, QWidget* parent = nullptr,
                        Qt::WindowFlags flags = {});

  // The chosen folders, top to bottom.
  QStringList SelectedDirectories() const;
  void LoadSettings();
  void SaveSettings() const;

  CFolderTreeView* Tree() const { return m_tree; }
  QTableWidget* Table() const { return m_table; }
  QPushButton* AddButton() const { return m_add; }
  QPushButton* RemoveButton() const { return m_remove; }
  QPushButton* ClearButton() const { return m_clear; }

 signals:
  void HasItems(bool hasItems);

 public slots:
  void OnAdd();
  void OnRemove();
  void OnClear();
  void OnTreeSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void OnTableSelectionChanged(const QItemSelection& selected, const QItemSelection& deselected);
  void ResizeTreeColumns();

 private:
  void InsertRow(int row, const QString& path);
  void EnableAddByRule();

  QSettings& m_settings;
  CFolderTreeView* m_tree = nullptr;
  QTableWidget* m_table = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
  QPushButton* m_clear = nullptr;
};
