// CFileLightTree: the space explorer's tree of drives, folders and files in
// which the user picks what to scan; only the drives the optimisation pages
// know are shown (CDriveProxyFilter).
#pragma once

#include <QAction>
#include <QList>

#include "common/translation/Translatable.h"
#include "gui/foundation/TreeView.h"
#include "gui/panels/DriveProxyFilter.h"
#include "gui/panels/TreePaneModel.h"
#include "win/types.h"

class CFileLiteInterface;

class CFileLightTree : public CTreeView, public CTranslatable {
  Q_OBJECT

 public:
  explicit CFileLightTree(QWidget* parent = nullptr, CDriveProxyFilter::DriveNames driveNames = {});
  ~CFileLightTree() override;

  // As wide as its columns need (the rows now shown included), so that the
  // explorer's splitter leaves room for all of them: the dates in the last
  // column are never cut by the tree's edge.
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

  QString DefaultFolder();
  CTreePaneModel* Model() const { return m_model; }
  CDriveProxyFilter* Proxy() const { return m_proxy; }
  bool Busy() const { return m_busy; }
  // The context menu's entries for the entry at a point of the viewport
  // (none when there is no entry there).
  QList<QAction*> ContextActions(const QPoint& point);
  // The message for a failed deletion of path with this system error.
  static QString DeleteFailureText(DWORD error, bool writable, const QString& path);
  // The extension list asked before a file is offered to open, the one
  // the explorer's controller holds (none: no file is offered); loading
  // starts here.
  void SetFileLiteInterface(CFileLiteInterface* extensions);

 signals:
  void DirSelected(const QString& path);
  void FileSelected(const QString& path);
  // The user asked to analyse the current folder (the controller passes it
  // on to every view).
  void AnalyzeRequested();

 public slots:
  void SetCurrentDir(const QString& path);
  void SelectFile(const QString& path);
  void Update(const QString& path);
  void ResizeTreeColumns();
  void HandleDoubleClicked(const QModelIndex& index);
  void UpdateFromModel();
  void Refresh();
  void OnBusy(bool busy) { m_busy = busy; }

 protected:
  // The columns are fitted again once the style sheet has reached the tree.
  void showEvent(QShowEvent* event) override;
  void selectionChanged(const QItemSelection& selected, const QItemSelection& deselected) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  QString Tr(const char* text) const { return QString::fromStdU16String(Translate(text)); }
  void BuildModels();
  // The model's index of a path on a shown drive; invalid otherwise.
  QModelIndex ShownIndex(const QString& path) const;
  void SetSignalWiring(bool on);
  void ExploreFolder();
  void AnalyzeFolder();
  void OpenFile();
  void DeleteEntry();

  CTreePaneModel* m_model = nullptr;
  CDriveProxyFilter* m_proxy = nullptr;
  bool m_busy = false;
  CDriveProxyFilter::DriveNames m_driveNames;
  QModelIndex m_contextIndex;  // of the model
  CFileLiteInterface* m_extensions = nullptr;
};
