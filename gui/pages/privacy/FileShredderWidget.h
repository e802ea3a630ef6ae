// CFileShredderWidget: the privacy pane's "File Shredder" tab. The user
// picks files in a tree of the drives the optimisation model knows (the
// machine's own drive view, image drives included), collects them in a
// deletion list and starts the shredder through the
// controller, which takes the list the page published in the erase-traces
// model. The page follows the run (progress bar, every row "Deleting") and
// applies the shredder's results when it ends.
#pragma once

#include <QFrame>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTableView>
#include <QTreeView>

#include "gui/foundation/AccLabel.h"
#include "gui/foundation/ProgressBar.h"
#include "gui/foundation/Translation.h"
#include "gui/pages/privacy/ProtectWidget.h"

class CClickHereWidget;
class CDriveProxyFilter;
class CShredderResultsModel;
class CTreePaneModel;

// The deletion table: "Open" and "Open containing folder" in its context
// menu, for the selected row.
class CShredderTable : public QTableView {
  Q_OBJECT

 public:
  using QTableView::QTableView;

 signals:
  void Open();
  void Explore();

 public slots:
  void OnOpen() { emit Open(); }
  void OnExplore() { emit Explore(); }

 protected:
  void contextMenuEvent(QContextMenuEvent* event) override;
};

class CFileShredderWidget : public QFrame, public CTranslatable {
  Q_OBJECT

 public:
  explicit CFileShredderWidget(const CProtectWidgetParts& parts, QWidget* parent = nullptr, Qt::WindowFlags flags = {});
  ~CFileShredderWidget() override;

  void InitTree();
  void SetTreeEnabled(bool enable) { m_tree->setEnabled(enable); }
  void OnShredStarted();
  void UpdateShredderState(bool no_publish);
  void OnShredStopped();
  void OnShredCompleted();
  // Lists the files among `paths` (full paths; folders and missing files
  // are skipped), then publishes the list.
  void AddPaths(const QStringList& paths);
  void PublishShredList();

  QTreeView* Tree() const { return m_tree; }
  CTreePaneModel* TreeModel() const { return m_treeModel; }
  CDriveProxyFilter* DriveFilter() const { return m_driveFilter; }
  CShredderTable* Table() const { return m_table; }
  CShredderResultsModel* ListModel() const { return m_list; }
  CProgressBar* Progress() const { return m_progress; }
  CAccLabel* StatusLabel() const { return m_status; }
  QPushButton* AddButton() const { return m_add; }
  QPushButton* RemoveButton() const { return m_remove; }
  QPushButton* ClearButton() const { return m_clear; }
  QPushButton* OpenButton() const { return m_open; }
  QPushButton* DeleteButton() const { return m_delete; }

 public slots:
  void OnAdd();
  void OnRemove();
  void OnRemoveAll();
  void OnDeleterSelectionChanged();
  void OnFileOpen();
  void OnFolderExplore();
  void UpdateAllButtons();
  void OnDoClean();
  void OnNeedRefreshShredderModel();

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }
  QStringList SelectedTreeFiles() const;
  QString SelectedPath() const;
  void SaveSettings();
  void RestoreSettings();
  // Lists the drives and folders again and shows the known drives.
  void RefreshTree();

  CProtectWidgetParts m_parts;
  QTreeView* m_tree = nullptr;
  CTreePaneModel* m_treeModel = nullptr;
  CDriveProxyFilter* m_driveFilter = nullptr;
  CShredderTable* m_table = nullptr;
  CShredderResultsModel* m_list = nullptr;
  CProgressBar* m_progress = nullptr;
  CAccLabel* m_status = nullptr;
  QStackedWidget* m_strip = nullptr;
  QSplitter* m_splitter = nullptr;
  CClickHereWidget* m_learnMore = nullptr;
  QPushButton* m_add = nullptr;
  QPushButton* m_remove = nullptr;
  QPushButton* m_clear = nullptr;
  QPushButton* m_open = nullptr;
  QPushButton* m_explore = nullptr;
  QPushButton* m_delete = nullptr;
};
